// The setup dialog's tests and the test tone's share one binary.

#include <QApplication>

int RunSetupFormTests(int argc, char** argv);
int RunTestToneTests(int argc, char** argv);

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failed = RunSetupFormTests(argc, argv);
    failed |= RunTestToneTests(argc, argv);
    return failed;
}
