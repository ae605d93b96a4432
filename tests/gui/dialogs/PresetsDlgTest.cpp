// The presets chooser: what it lists for a drum row and a melodic row, sorting by name, which
// line it highlights at opening, and the line it hands back however it is closed.

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "DialogTestSupport.h"
#include "gui/dialogs/PresetLines.h"
#include "gui/dialogs/Presets.h"
#include "soundfont/Sf2File.h"
#include "support/TestSupport.h"

using namespace velotone;

class PresetsDlgTest : public QObject {
    Q_OBJECT

    test::TTempDir Dir;
    test::TLogCapture Log;
    test::TRecordingMessageSink Sink;

    std::unique_ptr<TSf2Riff> Font(std::initializer_list<std::tuple<const char*, int, int>> Presets)
    {
        // The static counter gives every font of the run its own file, f1.sf2, f2.sf2 and so on,
        // so a new font never overwrites one an earlier test still holds open.
        static int n = 0;
        const auto path = Dir / ("f" + std::to_string(++n) + ".sf2");
        test::WritePresetsFont(path, Presets);
        // Value() is taken unchecked: the fixture font is expected to open.
        return TSf2Riff::Open(path.string(), false).Value();
    }

    static QStringList Listed(TPresetsDlg& D)
    {
        QStringList lines;
        for (const std::string& l : D.Lines())
            lines << QString::fromStdString(l);
        return lines;
    }

    // Shows the chooser as the override table does and returns it ready for the test.
    static void Open(
        TPresetsDlg& D, const TSf2Riff* File, bool Drums, int Bank, int Preset, const char* Heading)
    {
        // The dialog's fields are set before show(); the tests read the list and the highlight
        // only after showing.
        D.SoundFontFile = File;
        D.DrumsOnly = Drums;
        // Bank 128, the drum bank, still fits the uint8_t.
        D.Bank = static_cast<uint8_t>(Bank);
        D.Preset = static_cast<uint8_t>(Preset);
        D.SetHeadingText(Heading);
        D.show();
        QVERIFY(QTest::qWaitForWindowExposed(&D));
    }

private slots:
    void aDrumRowListsDrumsAndSortingListsEverythingByName()
    {
        auto file = Font({ { "Piano", 0, 0 }, { "Strings", 0, 48 }, { "Standard", 128, 0 },
            { "Room", 128, 8 }, { "Brush", 128, 40 } });
        TPresetsDlg d;
        Open(d, file.get(), true, 128, 8, "008=Room 2");
        // With DrumsOnly only the three bank-128 presets appear, in bank:program order, and the
        // heading text is prefixed with "Select preset for: ".
        QCOMPARE(Listed(d), QStringList({ "128:000 = Standard", "128:008 = Room", "128:040 = Brush" }));
        QCOMPARE(d.SelectedLine(), std::string("128:008 = Room"));
        QCOMPARE(d.findChild<QLabel*>("Heading")->text(), QString("Select preset for: 008=Room 2"));
        QCOMPARE(test::ControlsWithoutAccessibleName(&d), QStringList());

        auto* sort = d.findChild<QCheckBox*>("cbSortByName");
        QVERIFY(sort->isEnabled());
        QTest::mouseClick(sort, Qt::LeftButton);
        // By name the banks mix: Brush, Piano, Room, Standard, Strings, each keeping its own
        // bank:program prefix.
        QCOMPARE(Listed(d),
            QStringList({ "128:040 = Brush", "000:000 = Piano", "128:008 = Room", "128:000 = Standard",
                "000:048 = Strings" }));
        QCOMPARE(d.SelectedIndex(), -1); // nothing stays highlighted
        QTest::mouseClick(sort, Qt::LeftButton);
        QCOMPARE(Listed(d).size(), 5); // still every preset, by number
        QCOMPARE(Listed(d).front(), QString("000:000 = Piano"));
    }

    void sortingNeedsMoreThanTwoLines()
    {
        auto two = Font({ { "Organ", 0, 16 }, { "Flute", 0, 73 } });
        TPresetsDlg d;
        auto* sort = d.findChild<QCheckBox*>("cbSortByName");
        // Checked before opening, yet with two lines the box ends disabled and cleared, and the
        // list stays by number with Flute, 000:073, at row 1.
        sort->setChecked(true);
        Open(d, two.get(), false, 0, 73, "073=Flute");
        QVERIFY(!sort->isEnabled());
        QVERIFY(!sort->isChecked());
        QCOMPARE(Listed(d), QStringList({ "000:016 = Organ", "000:073 = Flute" }));
        QCOMPARE(d.SelectedIndex(), 1);
    }

    void findPresetFallsBackToBankZeroButNotForDrums_data()
    {
        QTest::addColumn<int>("bank");
        QTest::addColumn<int>("program");
        QTest::addColumn<int>("found");
        // The font lists as row 0 Piano 000:000, 1 Honky 000:003, 2 Tine 000:005, 3 Odd 008:004, 4
        // Standard 128:000; bank 8 program 3 has no preset, so Honky in bank 0 is found at row 1,
        // while bank 128 program 40 stays -1.
        QTest::newRow("exact") << 8 << 4 << 3;
        QTest::newRow("bank 8 falls back to bank 0") << 8 << 3 << 1;
        QTest::newRow("bank 127 falls back") << 127 << 0 << 0;
        QTest::newRow("bank 0 has no fallback") << 0 << 4 << -1;
        QTest::newRow("bank 128 has no fallback") << 128 << 40 << -1;
        QTest::newRow("bank 128 exact") << 128 << 0 << 4;
    }
    void findPresetFallsBackToBankZeroButNotForDrums()
    {
        QFETCH(int, bank);
        QFETCH(int, program);
        QFETCH(int, found);
        auto file = Font({ { "Piano", 0, 0 }, { "Honky", 0, 3 }, { "Tine", 0, 5 }, { "Odd", 8, 4 },
            { "Standard", 128, 0 } });
        TPresetsDlg d;
        // Opened with DrumsOnly false, the melodic list still includes the bank-128 preset, which
        // is why row 4 exists.
        Open(d, file.get(), false, bank, program, "x");
        QCOMPARE(d.SelectedIndex(), found);
        // FindPreset gives the same row as the highlight chosen at opening.
        QCOMPARE(d.FindPreset(bank, program), found);
    }

    void namesDifferingOnlyInCaseAreListedOnce()
    {
        auto file = Font({ { "piano", 1, 0 }, { "Piano", 0, 7 }, { "Organ", 0, 16 } });
        const std::vector<std::string> sorted = SortedPresetLines(file.get(), false);
        // The by-name list keeps "Piano" at 000:007 and drops the bank-1 "piano", placing it after
        // Organ.
        QCOMPARE(
            PresetLinesByName(sorted), (std::vector<std::string> { "000:016 = Organ", "000:007 = Piano" }));

        // Two presets at the same place whose names differ only in case give one line.
        auto same = Font({ { "Bass", 0, 33 }, { "BASS", 0, 33 }, { "Lead", 0, 80 } });
        QCOMPARE(SortedPresetLines(same.get(), false),
            (std::vector<std::string> { "000:033 = Bass", "000:080 = Lead" }));
    }

    void closingHandsBackTheHighlightedLine_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << "escape";
        QTest::newRow("&Close") << "close";
        QTest::newRow("double-click") << "double";
    }
    void closingHandsBackTheHighlightedLine()
    {
        QFETCH(QString, how);
        auto file = Font({ { "Piano", 0, 0 }, { "Strings", 0, 48 }, { "Choir", 0, 52 } });
        TPresetsDlg d;
        Open(d, file.get(), false, 0, 0, "000=Acoustic Grand");
        auto* list = d.findChild<QListWidget*>("ListBox");
        const QRect second = list->visualItemRect(list->item(2));
        // Row 2 is Choir, 000:052; the click moves the highlight there from Piano, highlighted at
        // opening.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(d.SelectedIndex(), 2);
        if (how == "escape")
            QTest::keyClick(&d, Qt::Key_Escape);
        else if (how == "close")
            QTest::mouseClick(d.findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        else
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QVERIFY(!d.isVisible());
        // Escape and Close reject and double-click accepts, yet every way leaves SelectedLine on
        // the highlighted row, so the caller can read it whatever the result.
        QCOMPARE(d.result(), how == "double" ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(d.SelectedLine(), std::string("000:052 = Choir"));
    }

    void lineParts()
    {
        const std::string line = "128:025 = A preset name that is longer than twenty-five";
        QCOMPARE(PresetLineBank(line), 128);
        QCOMPARE(PresetLineProgram(line), 25);
        // The name is cut to 25 characters.
        QCOMPARE(PresetLineName(line), std::string("A preset name that is lon"));
        // A bank field that is not digits reads as 0, and a line without " = " has an empty name.
        QCOMPARE(PresetLineBank("abc:xyz = q"), 0);
        QCOMPARE(PresetLineName("000:001"), std::string());
    }
};

// QTEST_MAIN supplies main, creating the application the widgets need and running every private
// slot.
QTEST_MAIN(PresetsDlgTest)
#include "PresetsDlgTest.moc"
