// CheckForNewVersion against a small HTTP server on 127.0.0.1: the offer, the silent cases, the
// verified download, the refused downloads, the installer start and leaving the program.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <sodium.h>

#include <fstream>

#include "TestHttpServer.h"
#include "app/UpdateSettings.h"
#include "app/VersionCheck.h"
#include "app/VersionNumbers.h"
#include "common/Settings.h"
#include "settings/IniFile.h"
#include "settings/SettingsWrite.h"
#include "support/TestSupport.h"

using namespace velotone;
using namespace velotone::test;
using namespace std::chrono;

namespace {

// The Today hook returns this date, so the Last version check value can be compared exactly.
constexpr year_month_day FixedToday = 2024y / March / 5d;
// The offer shown when the server names 1.031 and the running version is 1.030.
const QString Offer1031
    = "There is a new version (1.031) of Velotone available.\nDo you want to download it now?";

// Returns an empty array when the file cannot be opened, so a missing file differs from any
// non-empty content.
QByteArray ReadAll(const QString& FileName)
{
    QFile f(FileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The test's own signing pair. Its public half goes into the settings file as "Public key", so
// only what it signs verifies, and its secret is wiped when the pair is destroyed.
struct TKeyPair {
    TPublicKey Public {};
    unsigned char Secret[crypto_sign_SECRETKEYBYTES] {};
    TKeyPair() { crypto_sign_keypair(Public.data(), Secret); }
    ~TKeyPair() { sodium_memzero(Secret, sizeof Secret); }
    // Returns a detached signature of exactly crypto_sign_BYTES bytes over Data.
    QByteArray Sign(const QByteArray& Data) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
            reinterpret_cast<const unsigned char*>(Data.constData()),
            static_cast<unsigned long long>(Data.size()), Secret);
        return sig;
    }
};

} // namespace

class VersionCheckTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once. It calls init before each test function and cleanup after
    // it, and each _data function fills the rows of the function with the same name.
    void initTestCase();
    void init();
    void cleanup();

    void offerFollowsTheOfferedVersion_data();
    void offerFollowsTheOfferedVersion();
    void unreachableServerIsSilent_data();
    void unreachableServerIsSilent();
    void lastVersionCheckIsWrittenAsToday();
    void verifiedInstallerIsStartedAndTheProgramEnds();
    void badInstallerGivesDownloadErrorAndLeavesNoFile_data();
    void badInstallerGivesDownloadErrorAndLeavesNoFile();
    void failedDownloadKeepsTheFileTheUserChoseToReplace();
    void cancelAtTheSuccessMessageKeepsTheVerifiedFile();
    void cancelledSaveDialogDownloadsNothing();
    void installerThatCannotStartIsReportedAndTheProgramStays();
    void checkCannotBeReentered();
    void exitDuringADownloadWaitsForTheCancelledCheck();
    void withoutPerUserFolderTheVersionFileGoesToATemporaryFolder();

private:
    void WriteIni(const QString& Server, const std::string& KeyHex);
    std::unique_ptr<TVersionChecker> MakeChecker(TVersionCheckTimes Times = {});
    // The installer, a shell script that records its arguments and folder in a marker file, with
    // "<!" at the start of its second 2048-byte chunk; and its signature by the test's key.
    void ServeInstaller(const QByteArray& Body);
    QByteArray InstallerScript() const;
    QStringList MessageTexts() const;
    // Where the downloaded version file would lie in the per-user folder. The tests check that it
    // does not stay there.
    QString VersionFileInUserFolder() const
    {
        return Dir->Path().c_str() + QString("/user/VelotoneVersion.txt");
    }

    // Key is built with the test object and shared by all test functions. The members after it are
    // rebuilt in init.
    TKeyPair Key;
    std::unique_ptr<TTempDir> Dir;
    std::unique_ptr<TSettings> S;
    std::unique_ptr<TTestHttpServer> Server;
    std::unique_ptr<TRecordingMessageSink> Sink;
    std::unique_ptr<TVersionChecker> Checker;
    // Desktop is where the save dialog starts, Dest is the dialog's default answer, and Marker is
    // the file the installer script writes when it runs.
    QString Desktop, Dest, Marker;
    // The ChooseSaveFile hook returns this value, and an empty string acts as a cancelled dialog.
    QString SaveAnswer;
    QList<TSaveFileRequest> SaveRequests;
    int ExitCalls = 0;
    // Runs inside the save dialog hook while the check waits for the user, which lets a test act
    // in the middle of a check.
    std::function<void()> InSaveDialog;
};

void VersionCheckTest::initTestCase()
{
    // The tests sign and hash with libsodium, and a negative result means it could not be
    // initialised.
    QVERIFY(sodium_init() >= 0);
    // Requests to 127.0.0.1 must not go through a proxy of the machine running the tests.
    for (const char* name :
        { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        qunsetenv(name);
}

void VersionCheckTest::init()
{
    // Every test function gets a new temporary folder, with "user" as the per-user folder and
    // "Desktop" for the save dialog.
    Dir = std::make_unique<TTempDir>();
    const QString root = QString::fromStdString(Dir->Path().string());
    QDir(root).mkpath("user");
    QDir(root).mkpath("Desktop");
    Desktop = root + "/Desktop";
    Dest = Desktop + "/VelotoneSetup.run";
    Marker = root + "/installer-ran";
    S = std::make_unique<TSettings>();
    S->IniFileName = (Dir->Path() / "Velotone.ini").string();
    S->UserDataDir = (Dir->Path() / "user").string() + "/";
    // The offered versions are compared against this running version.
    S->ProgramVersion = "1.030";
    Server = std::make_unique<TTestHttpServer>();
    Sink = std::make_unique<TRecordingMessageSink>();
    Sink->Answer = TMsgButton::Ok;
    SaveAnswer = Dest;
    SaveRequests.clear();
    ExitCalls = 0;
    InSaveDialog = {};
    // Each test starts with a settings file that points at this test's server and key. Tests that
    // need another server or key rewrite it.
    WriteIni(Server->BaseUrl(), PublicKeyHex(Key.Public));
}

void VersionCheckTest::cleanup()
{
    // The checker is destroyed first, before the server it talks to and the folder that holds its
    // files.
    Checker.reset();
    Sink.reset();
    Server.reset();
    Dir.reset();
}

void VersionCheckTest::WriteIni(const QString& ServerUrl, const std::string& KeyHex)
{
    std::ofstream out(S->IniFileName, std::ios::binary | std::ios::trunc);
    // Last version check starts far before FixedToday, so finding FixedToday later shows that the
    // check wrote it.
    out << "[Options]\nRunning=1\n[Files]\nLast version check=2020-01-01\n[Update]\nServer="
        << ServerUrl.toStdString() << "\nPublic key=" << KeyHex << "\n";
}

std::unique_ptr<TVersionChecker> VersionCheckTest::MakeChecker(TVersionCheckTimes Times)
{
    TVersionCheckHooks hooks;
    // The hooks stand in for the program: ExitProgram only counts, and ChooseSaveFile records the
    // request and answers SaveAnswer. The desktop folder and today's date are fixed.
    hooks.ExitProgram = [this] { ++ExitCalls; };
    hooks.ChooseSaveFile = [this](const TSaveFileRequest& Request) {
        SaveRequests.append(Request);
        if (InSaveDialog)
            InSaveDialog();
        return SaveAnswer;
    };
    hooks.DesktopFolder = [this] { return Desktop; };
    hooks.Today = [] { return FixedToday; };
    return std::make_unique<TVersionChecker>(*S, std::move(hooks), Times);
}

QByteArray VersionCheckTest::InstallerScript() const
{
    // The script writes the argument count and its working folder to a temporary name, then
    // renames it. This way Marker never appears half written while the test polls for it.
    QByteArray script = "#!/bin/sh\n"
                        "echo \"$# $PWD\" > '"
        + Marker.toUtf8() + ".tmp' && mv '" + Marker.toUtf8() + ".tmp' '" + Marker.toUtf8() + "'\nexit 0\n#";
    // The line already opened with '#', so the 'x' filler stays inside a shell comment. It also
    // puts the "<!" at exactly byte 2048.
    script += QByteArray(2048 - script.size(), 'x');
    // This comes after the script's exit line, so the shell never reaches it. A check that looked
    // for "<!" beyond the start of the body would wrongly refuse this installer.
    script += "<!-- not an HTML page: the test only looks at the body's first bytes -->\n";
    script += QByteArray(1000, '#') + "\n";
    return script;
}

void VersionCheckTest::ServeInstaller(const QByteArray& Body)
{
    // The version file offers 1.031 with a CRLF ending, and the signature is made over the exact
    // installer body served.
    Server->Set("/VelotoneVersion.txt", { .Body = "1.031\r\n" });
    Server->Set("/VelotoneSetup.run", { .Body = Body });
    Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(Body) });
}

QStringList VersionCheckTest::MessageTexts() const
{
    QStringList texts;
    for (const auto& t : Sink->Texts())
        texts << QString::fromStdString(t);
    return texts;
}

void VersionCheckTest::offerFollowsTheOfferedVersion_data()
{
    // Each row serves the version file with a status and a body, and says whether the offer
    // appears. Only a 200 answer whose first line is a newer version is offered.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offered");
    QTest::newRow("1.031 is newer than 1.030") << 200 << QByteArray("1.031") << true;
    QTest::newRow("only the first line counts") << 200 << QByteArray("1.031\r\n2.500\r\n") << true;
    QTest::newRow("1.030 is this version") << 200 << QByteArray("1.030\n") << false;
    QTest::newRow("1.1 reads as 11") << 200 << QByteArray("1.1") << false;
    QTest::newRow("no point") << 200 << QByteArray("2") << false;
    QTest::newRow("not a number") << 200 << QByteArray("new!") << false;
    QTest::newRow("empty file") << 200 << QByteArray() << false;
    QTest::newRow("HTML page") << 200 << QByteArray("<!DOCTYPE html>\n<html>1.031</html>") << false;
    QTest::newRow("missing file") << 404 << QByteArray("1.031") << false;
    QTest::newRow("server error") << 500 << QByteArray("1.031") << false;
}

void VersionCheckTest::offerFollowsTheOfferedVersion()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, offered);
    Server->Set("/VelotoneVersion.txt", { .Status = status, .Body = body });
    // Answering No to an offer ends the check before any download.
    Sink->Answer = TMsgButton::No;
    Checker = MakeChecker();

    // CheckForNewVersion returns true only when an installer was started and the program is to
    // end, so every row here expects false.
    QVERIFY(!Checker->CheckForNewVersion());

    if (offered) {
        QCOMPARE(MessageTexts(), QStringList { Offer1031 });
        QCOMPARE(Sink->Messages()[0].Kind, TMsgKind::Confirmation);
        QCOMPARE(Sink->Messages()[0].Buttons, unsigned(MbYes | MbNo));
    } else {
        QCOMPARE(MessageTexts(), QStringList {});
    }
    QVERIFY(SaveRequests.isEmpty()); // "No" ends the check
    QVERIFY(!QFile::exists(VersionFileInUserFolder()));
    // The per-user folder stays empty, so the downloaded version file is gone whatever the
    // outcome.
    QCOMPARE(QDir(QString::fromStdString(S->UserDataDir)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList {});
    QCOMPARE(ExitCalls, 0);
    QCOMPARE(Server->CountOf("/VelotoneSetup.run"), 0);
    // The check date is written for every row: offered or not, and on 404 or 500 too.
    QVERIFY(ReadLastVersionCheck(TIniFile(S->IniFileName)) == FixedToday);
    // Every request bypasses caches and asks for the file as stored.
    QVERIFY(Server->CountOf("/VelotoneVersion.txt") >= 1);
    for (const auto& r : Server->Requests()) {
        QCOMPARE(r.Headers.value("cache-control"), QByteArray("no-cache"));
        QCOMPARE(r.Headers.value("pragma"), QByteArray("no-cache"));
        QCOMPARE(r.Headers.value("accept-encoding"), QByteArray("identity")); // byte counts are the file's
        QCOMPARE(r.Headers.value("user-agent"), QByteArray("update_check_tests")); // the program's file name
    }
}

void VersionCheckTest::unreachableServerIsSilent_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("answers");
    // A server listens and closes at once, which leaves a local port where nothing listens.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedUrl = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    QTest::newRow("nothing listens on the port") << closedUrl << true;
    // The empty server stands for the test's own server, which the test function sets to never
    // answer.
    QTest::newRow("server never answers") << QString() << false;
    QTest::newRow("not a web address") << QString("ftp://127.0.0.1/") << true;
}

void VersionCheckTest::unreachableServerIsSilent()
{
    QFETCH(QString, server);
    QFETCH(bool, answers);
    if (!answers) {
        Server->Set("/VelotoneVersion.txt", { .NoAnswer = true });
        server = Server->BaseUrl();
    }
    WriteIni(server, PublicKeyHex(Key.Public));
    // ReachableWaitMs bounds the wait for an answer, and 300 ms keeps the row with no answer
    // short.
    Checker = MakeChecker({ .ReachableWaitMs = 300 });

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts(), QStringList {});
    QCOMPARE(ExitCalls, 0);
    QVERIFY(!Checker->Running());
    QVERIFY(ReadLastVersionCheck(TIniFile(S->IniFileName)) == FixedToday);
    // Only the server that never answers gets the request. The closed port and the ftp address
    // never reach the test server.
    QCOMPARE(Server->CountOf("/VelotoneVersion.txt"), answers ? 0 : 1);
}

void VersionCheckTest::lastVersionCheckIsWrittenAsToday()
{
    // Without a Today hook the local date is written.
    TVersionCheckHooks hooks;
    hooks.ExitProgram = [this] { ++ExitCalls; };
    // Nothing serves the check here, so the check only writes the date.
    WriteIni("http://127.0.0.1:1", PublicKeyHex(Key.Public));
    TVersionChecker checker(*S, std::move(hooks), { .ReachableWaitMs = 300 });
    // The date is taken before and after the check, so a run that crosses midnight still passes.
    const year_month_day before = LocalToday();
    QVERIFY(!checker.CheckForNewVersion());
    const auto written = ReadLastVersionCheck(TIniFile(S->IniFileName));
    QVERIFY(written == before || written == LocalToday());
    // A week later the start-up rule runs the check again, not before.
    QVERIFY(!VersionCheckDue(written, sys_days(*written) + days(6)));
    QVERIFY(VersionCheckDue(written, sys_days(*written) + days(7)));
}

void VersionCheckTest::verifiedInstallerIsStartedAndTheProgramEnds()
{
    const QByteArray script = InstallerScript();
    // The "<!" must sit at offset 2048 in the script, as ServeInstaller's description says.
    QCOMPARE(script.mid(2048, 2), QByteArray("<!"));
    ServeInstaller(script);
    bool formShown = false;
    TTestResponse installer { .Body = script };
    // Runs when the installer request arrives, while the download is under way. It records whether
    // the visible Downloading window with its label is kept on top.
    installer.OnRequest = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* label = w->findChild<QLabel*>();
            if (w->isVisible() && w->windowTitle() == "Downloading" && label
                && label->text() == "Downloading file ... please wait ....")
                formShown = (w->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
        }
    };
    Server->Set("/VelotoneSetup.run", installer);
    Checker = MakeChecker();

    // true means the installer was verified and started, and the exit hook was called.
    QVERIFY(Checker->CheckForNewVersion());

    QCOMPARE(ExitCalls, 1);
    QVERIFY(!Checker->Running());
    QVERIFY(formShown);
    QCOMPARE(MessageTexts(),
        (QStringList { Offer1031,
            "Downloaded the file 'VelotoneSetup.run' successfully to the folder you have chosen.\n"
            "Press OK to exit Velotone now and let the installer install the new version.\n"
            "Press Cancel to continue working with Velotone. You can install the update\n"
            "yourself later by running the setup program 'VelotoneSetup.run'." }));
    QCOMPARE(Sink->Messages()[1].Kind, TMsgKind::Information);
    QCOMPARE(Sink->Messages()[1].Buttons, unsigned(MbOk | MbCancel));
    QCOMPARE(SaveRequests.size(), 1);
    QCOMPARE(SaveRequests[0].Title, QString("Select where to save the file"));
    QCOMPARE(SaveRequests[0].Filter, QString("*.run"));
    QCOMPARE(SaveRequests[0].Folder, Desktop);
    QCOMPARE(SaveRequests[0].FileName, QString("VelotoneSetup.run"));

    QCOMPARE(ReadAll(Dest), script);
    // After OK the saved installer is executable by its owner, and no ".part" file is left beside
    // it.
    QVERIFY(QFile::permissions(Dest) & QFileDevice::ExeOwner);
    QVERIFY(!QFile::exists(Dest + ".part"));
    // The installer runs as a separate process, so the test polls for its marker for up to 20
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Marker), 20000);
    // No arguments, started in its own folder.
    QCOMPARE(ReadAll(Marker).trimmed(), ("0 " + Desktop).toUtf8());
    QVERIFY(ReadLastVersionCheck(TIniFile(S->IniFileName)) == FixedToday);
}

void VersionCheckTest::badInstallerGivesDownloadErrorAndLeavesNoFile_data()
{
    QTest::addColumn<QString>("fault");
    // Each fault is one way the download or its checks can fail. All must end in the same error,
    // with an empty desktop folder and no installer run.
    for (const char* fault : { "tampered", "no signature", "short signature", "another key's signature",
             "signature is an error page", "HTML page", "server error", "body cut short", "download stalls",
             "empty installer", "unknown key setting" })
        QTest::newRow(fault) << QString(fault);
}

void VersionCheckTest::badInstallerGivesDownloadErrorAndLeavesNoFile()
{
    QFETCH(QString, fault);
    const QByteArray script = InstallerScript();
    ServeInstaller(script);
    TVersionCheckTimes times;
    if (fault == "tampered") {
        QByteArray changed = script;
        // One byte of the script changes after it was signed, so the served signature no longer
        // matches.
        changed[100] = 'Y';
        Server->Set("/VelotoneSetup.run", { .Body = changed });
    } else if (fault == "no signature") {
        Server->Set("/VelotoneSetup.run.sig", { .Status = 404, .Body = "" });
    } else if (fault == "short signature") {
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(script).left(63) });
    } else if (fault == "another key's signature") {
        TKeyPair other;
        Server->Set("/VelotoneSetup.run.sig", { .Body = other.Sign(script) });
    } else if (fault == "signature is an error page") {
        // The right signature bytes, served with status 500, must still be refused.
        Server->Set("/VelotoneSetup.run.sig", { .Status = 500, .Body = Key.Sign(script) });
    } else if (fault == "HTML page") {
        // An HTML page is refused even when it is correctly signed.
        const QByteArray page = "<!DOCTYPE html><html><body>Moved</body></html>";
        Server->Set("/VelotoneSetup.run", { .Body = page });
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(page) });
    } else if (fault == "server error") {
        Server->Set("/VelotoneSetup.run", { .Status = 500, .Body = script });
    } else if (fault == "body cut short") {
        // Only 1500 bytes are sent, then the connection closes while Content-Length names the full
        // size.
        Server->Set("/VelotoneSetup.run", { .Body = script, .SendBytes = 1500 });
    } else if (fault == "download stalls") {
        // The same partial body, but the connection stays open, so only the stall timeout ends the
        // download.
        Server->Set("/VelotoneSetup.run", { .Body = script, .SendBytes = 1500, .Stall = true });
        times.StallTimeoutMs = 1500; // generous: the other transfers of this check must not trip it
    } else if (fault == "empty installer") {
        Server->Set("/VelotoneSetup.run", { .Body = "" });
        // An empty installer is refused even with a valid signature of its empty content.
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign("") });
    } else if (fault == "unknown key setting") {
        // A "Public key" that cannot be read leaves the release key, which did not sign this.
        WriteIni(Server->BaseUrl(), "not a key");
    }
    Checker = MakeChecker(times);

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts(), (QStringList { Offer1031, "Error in file download" }));
    QCOMPARE(Sink->Messages()[1].Kind, TMsgKind::Plain);
    // Hidden entries are listed too, so a leftover partial file would also fail the comparison.
    QCOMPARE(QDir(Desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList {});
    QCOMPARE(ExitCalls, 0);
    QVERIFY(!QFile::exists(Marker));
}

void VersionCheckTest::failedDownloadKeepsTheFileTheUserChoseToReplace()
{
    // A file already exists at the chosen name, and the failed download must leave its contents as
    // they were.
    QVERIFY(QFile(Dest).open(QIODevice::WriteOnly));
    QFile old(Dest);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the previous installer");
    old.close();
    ServeInstaller(InstallerScript());
    // Without a signature, verification fails after the installer has downloaded.
    Server->Set("/VelotoneSetup.run.sig", { .Status = 404 });
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts().value(1), QString("Error in file download"));
    QCOMPARE(ReadAll(Dest), QByteArray("the previous installer"));
}

void VersionCheckTest::cancelAtTheSuccessMessageKeepsTheVerifiedFile()
{
    const QByteArray script = InstallerScript();
    ServeInstaller(script);
    Sink->Answer = TMsgButton::Cancel; // the offer has no Cancel and gets its first button, Yes
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts().size(), 2);
    QCOMPARE(ReadAll(Dest), script);
    // Cancel keeps the verified installer, but it is neither made executable nor started.
    QVERIFY(!(QFile::permissions(Dest) & QFileDevice::ExeOwner));
    QCOMPARE(ExitCalls, 0);
    QVERIFY(!QFile::exists(Marker));
}

void VersionCheckTest::cancelledSaveDialogDownloadsNothing()
{
    ServeInstaller(InstallerScript());
    SaveAnswer.clear();
    QVERIFY(QDir(Desktop).removeRecursively()); // no desktop folder: the dialog starts in the per-user folder
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts(), QStringList { Offer1031 });
    QCOMPARE(SaveRequests.size(), 1);
    // With no desktop folder, the dialog starts in the per-user folder.
    QCOMPARE(SaveRequests[0].Folder, QString::fromStdString(S->UserDataDir));
    // A cancelled dialog means the installer is never even requested.
    QCOMPARE(Server->CountOf("/VelotoneSetup.run"), 0);
    QCOMPARE(ExitCalls, 0);
}

void VersionCheckTest::installerThatCannotStartIsReportedAndTheProgramStays()
{
    // The installer is signed and verifies, but its interpreter does not exist, so starting it
    // fails.
    ServeInstaller("#!/nonexistent/interpreter\n");
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts().size(), 3);
    // A third message, an error naming the saved path, follows the offer and the success message.
    // The program does not exit and the file stays.
    QCOMPARE(MessageTexts()[2], "The installer '" + Dest + "' could not be started.");
    QCOMPARE(Sink->Messages()[2].Kind, TMsgKind::Error);
    QCOMPARE(ExitCalls, 0);
    QVERIFY(QFile::exists(Dest));
}

void VersionCheckTest::checkCannotBeReentered()
{
    ServeInstaller(InstallerScript());
    SaveAnswer.clear();
    Checker = MakeChecker();
    bool running = false;
    bool secondResult = true;
    // While the first check waits in the save dialog, Running is true and a second call must
    // return false without showing anything.
    InSaveDialog = [&] {
        running = Checker->Running();
        secondResult = Checker->CheckForNewVersion();
    };

    QVERIFY(!Checker->CheckForNewVersion());

    QVERIFY(running);
    QVERIFY(!secondResult);
    // Only one offer appears, so the second call ended before reaching the server.
    QCOMPARE(MessageTexts(), QStringList { Offer1031 });
    QCOMPARE(SaveRequests.size(), 1);
    QVERIFY(!Checker->Running());
}

void VersionCheckTest::exitDuringADownloadWaitsForTheCancelledCheck()
{
    const QByteArray script = InstallerScript();
    ServeInstaller(script);
    Checker = MakeChecker();
    int exitRequests = 0;
    bool runningAtExit = true;
    // Sends 1000 bytes and keeps the connection open, so the download is still running when the
    // exit is asked for.
    TTestResponse installer { .Body = script, .SendBytes = 1000, .Stall = true };
    installer.OnRequest = [&] {
        // Exit from the tray while the installer downloads.
        Checker->CancelAndThen([&] {
            ++exitRequests;
            runningAtExit = Checker->Running();
        });
        QCOMPARE(exitRequests, 0);
    };
    Server->Set("/VelotoneSetup.run", installer);

    QVERIFY(!Checker->CheckForNewVersion());

    // The continuation ran exactly once, after the check had stopped.
    QCOMPARE(exitRequests, 1);
    QVERIFY(!runningAtExit);
    QCOMPARE(MessageTexts(), QStringList { Offer1031 }); // no error: the user asked to leave
    QCOMPARE(QDir(Desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList {});
    QCOMPARE(ExitCalls, 0);

    // Without a check running, the exit goes ahead at once.
    Checker->CancelAndThen([&] { ++exitRequests; });
    QCOMPARE(exitRequests, 2);
}

void VersionCheckTest::withoutPerUserFolderTheVersionFileGoesToATemporaryFolder()
{
    // Without a per-user folder or a desktop, the version file goes to a temporary folder and the
    // save dialog starts in the home folder.
    S->UserDataDir.clear();
    QVERIFY(QDir(Desktop).removeRecursively());
    Server->Set("/VelotoneVersion.txt", { .Body = "1.031" });
    SaveAnswer.clear();
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts(), QStringList { Offer1031 });
    // value(0) gives an empty request if the dialog was never asked, so a missing request fails
    // the comparison instead of reading out of range.
    QCOMPARE(SaveRequests.value(0).Folder, QDir::homePath());
}

QTEST_MAIN(VersionCheckTest)
#include "VersionCheckTest.moc"
