// The override table dialog over a live table: the grid, assigning a file and a preset, the
// volume cell, clearing, saving, exporting, importing and cancelling.

#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "DialogTestSupport.h"
#include "common/Settings.h"
#include "gui/dialogs/Presets.h"
#include "gui/dialogs/Sf2Override.h"
#include "settings/IniFile.h"
#include "settings/OverrideFile.h"
#include "settings/OverrideTable.h"
#include "support/TestSupport.h"

using namespace velotone;

// Each slot runs against a fresh table and form built in init, while the temporary folder, the
// three font files and the settings paths are made once in initTestCase and shared by every test.
class Sf2OverrideTest : public QObject {
    Q_OBJECT

    test::TTempDir Dir;
    test::TLogCapture Log;
    // Sink records each message the form reports, so tests can count them and check their text and
    // kind.
    test::TRecordingMessageSink Sink;
    TSettings S;
    // Passed to the form as its file chooser setup; the tests check that its Title is put back
    // after a pick and that its InitialDir is left empty after a pick that began in the default
    // SoundFont's folder.
    TFileDialogSetup SoundFontFileDialog;
    std::unique_ptr<TOverrideTable> Table;
    // The form holds a reference to *Table, which is why cleanup destroys Form before Table.
    std::unique_ptr<TSf2OverrideForm> Form;
    // Paths of the three fonts written in initTestCase: Strings holds three melodic presets and
    // one drum kit, Drums holds two kits and one melodic preset, Single holds only Organ at
    // 000:000.
    std::string Strings, Drums, Single;

    QTableWidget& Grid() { return Form->Grid(); }
    // The tests rely on every one of the 144 rows having an item in all four columns, since the
    // item is read without a check.
    QString Cell(int Row, int Column) { return Grid().item(Row, Column)->text(); }
    void Press(const char* Button)
    {
        // Buttons are found by object name, such as btnSF2File, btnOK, btnImport or btnCancel.
        QTest::mouseClick(Form->findChild<QPushButton*>(Button), Qt::LeftButton);
    }
    // Reads the whole settings file so a test can compare its text before and after an action.
    std::string IniText() { return test::ReadTextFile(S.IniFileName); }

private slots:
    void initTestCase()
    {
        // Each preset is given as name, bank and preset number; Room at bank 128 preset 8 is a
        // drum kit.
        Strings = (Dir / "strings.sf2").string();
        test::WritePresetsFont(Strings,
            { { "Piano", 0, 0 }, { "Violin", 0, 40 }, { "Slow Strings", 0, 49 }, { "Room", 128, 8 } });
        Drums = (Dir / "drums.sf2").string();
        test::WritePresetsFont(Drums, { { "Standard", 128, 0 }, { "Power", 128, 16 }, { "Bass", 0, 33 } });
        Single = (Dir / "single.sf2").string();
        test::WritePresetsFont(Single, { { "Organ", 0, 0 } });
        S.IniFileName = (Dir / "Velotone.ini").string();
        S.UserDataDir = Dir.Path().string() + "/";
    }

    void init()
    {
        // Every test starts from this settings text; the save test checks that the Running key
        // survives, and the import test that the text is still exactly this.
        test::WriteTextFile(S.IniFileName, "[Options]\nRunning=1\n");
        Sink.Clear();
        Table = std::make_unique<TOverrideTable>();
        Form = std::make_unique<TSf2OverrideForm>(*Table, S, SoundFontFileDialog);
        Form->show();
        // Mouse clicks and cell editors only work once the form is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    }

    void cleanup()
    {
        Form.reset();
        Table.reset();
    }

    void theGridHasA144RowsWithTheirLabelsAndWidths()
    {
        QCOMPARE(Form->windowTitle(), QString("Default SoundFont Override"));
        // Rows 0 to 127 are the melodic programs and rows 128 to 143 the 16 drum kits; kit numbers
        // are not consecutive, as row 143 is kit 127.
        QCOMPARE(Grid().rowCount(), 144);
        QCOMPARE(Cell(0, 0), QString("000=Acoustic Grand"));
        QCOMPARE(Cell(77, 0), QString("077=Skakuhachi"));
        QCOMPARE(Cell(128, 0), QString("000=Standard 1"));
        QCOMPARE(Cell(143, 0), QString("127=CM 64/32"));
        const int widths[] = { 120, 300, 120, 55 };
        for (int c = 0; c < 4; ++c)
            QCOMPARE(Grid().columnWidth(c), widths[c]);
        QCOMPARE(Grid().rowHeight(5), 16);
        QCOMPARE(Form->findChild<QPushButton*>("btnVolume")->accessibleName(),
            QString::fromUtf8("Volume dB Offset (±20)"));
        QCOMPARE(
            Form->findChild<QPushButton*>("btnSF2File")->toolTip(), QString("Press to select a SoundFont"));
    }

    void aFileWithTheRowsPresetIsTakenAtOnce()
    {
        // Program 40 exists in Strings as Violin at 000:040, so the file is taken without asking
        // for a preset.
        Grid().setCurrentCell(40, 1);
        QString title;
        test::ChooseFile(Strings, &title);
        Press("btnSF2File");
        QCOMPARE(title, QString("Assign sound source file to program/preset"));
        // The entry's first field is 1 here, where the row's own preset was found, and 0 in the
        // later test where a preset is picked in the chooser.
        QCOMPARE(Table->Row(40), (ROverrideRow { "strings.sf2", "Violin", "0", Strings, { 1, 0, 40 } }));
        QCOMPARE(Cell(40, 1), QString("strings.sf2"));
        QCOMPARE(Cell(40, 2), QString("Violin"));
        QCOMPARE(Cell(40, 3), QString("0"));
        QVERIFY(SoundFontFileDialog.Title != "Assign sound source file to program/preset"); // restored
        // The engine's lookup sees it at once, before any save.
        uint8_t bank = 0, preset = 40;
        float volume = 0;
        TOverridePathBuffer path;
        // The lookup takes the bank and preset and returns the assigned path in the buffer.
        QCOMPARE(std::string(Table->GetDefSfOverrideFilename(bank, preset, volume, path)), Strings);
        QCOMPARE(Sink.Count(), size_t(0));
    }

    void aSinglePresetFileAnswersEveryRow()
    {
        // Single holds only Organ, yet the row keeps bank 128 and preset 16 in its entry while its
        // preset cell shows Organ.
        Grid().setCurrentCell(128 + 4, 1); // 016=Power
        test::ChooseFile(Single);
        Press("btnSF2File");
        QCOMPARE(Table->Row(132).OverrideEntry, (ROverrideEntry { 1, 128, 16 }));
        QCOMPARE(Cell(132, 2), QString("Organ"));
    }

    void otherwiseThePresetsChooserOpens()
    {
        // Row 2 (Electric Grand): no 000:002 in the file, so the chooser opens.
        Grid().setCurrentCell(2, 1);
        test::ChooseFile(Strings);
        QStringList listed;
        QString heading;
        test::WhenModal<TPresetsDlg>([&](TPresetsDlg* d) {
            for (const std::string& l : d->Lines())
                listed << QString::fromStdString(l);
            heading = d->findChild<QLabel*>("Heading")->text();
            d->SelectLine(2);
            QTest::keyClick(d, Qt::Key_Escape);
        });
        Press("btnSF2File");
        QCOMPARE(listed.size(), 4);
        QCOMPARE(heading, QString("Select preset for: 002=Electric Grand"));
        QCOMPARE(Table->Row(2).PresetName, std::string("Slow Strings"));
        QCOMPARE(Table->Row(2).OverrideEntry, (ROverrideEntry { 0, 0, 49 }));
        QCOMPARE(Table->Row(2).VolumeText, std::string("0"));

        // Closed without touching the list: the first line when nothing was highlighted (a drum
        // row with no kit 8 in this file lists only the drum presets).
        Grid().setCurrentCell(131, 1); // 008=Room 2
        test::ChooseFile(Drums);
        // Drums has no 128:008, so the chooser shows only its two kits; Escape with nothing
        // highlighted takes the first, Standard.
        test::WhenModal<TPresetsDlg>([](TPresetsDlg* d) { QTest::keyClick(d, Qt::Key_Escape); });
        Press("btnSF2File");
        QCOMPARE(Table->Row(131).PresetName, std::string("Standard"));
        QCOMPARE(Table->Row(131).OverrideEntry, (ROverrideEntry { 0, 128, 0 }));
    }

    void thePresetColumnNeedsAFile()
    {
        // Without a file the grid does not move to the preset column: the column stays.
        Grid().setCurrentCell(7, 1);
        // Without a file, both a move to the preset column and a move to the name column are
        // turned back to column 1.
        Grid().setCurrentCell(7, 2);
        QCOMPARE(Grid().currentColumn(), 1);
        Grid().setCurrentCell(7, 0);
        QCOMPARE(Grid().currentColumn(), 1);

        // A row whose file has gone since: "Please define the sound source file at first!".
        const std::string gone = (Dir / "gone.sf2").string();
        // gone.sf2 is never written, so the row has a path with no file behind it; the cursor may
        // reach the preset column, but the preset button only reports an information message.
        Table->SetRow(9, { "gone.sf2", "Gone", "0", gone, { 1, 0, 9 } });
        Form->RefreshGrid();
        Grid().setCurrentCell(9, 2);
        QCOMPARE(Grid().currentColumn(), 2);
        Press("btnPreset");
        QCOMPARE(Sink.Texts(), std::vector<std::string> { "Please define the sound source file at first!" });
        QCOMPARE(Sink.Messages()[0].Kind, TMsgKind::Information);
    }

    // A click on any cell of a row, the program's name too, chooses that row; the file chooser then
    // starts in the default SoundFont's folder.
    void aClickOnAnyCellChoosesItsRow()
    {
        // The default SoundFont decides the folder where the file chooser starts.
        S.DefaultSoundFont = Strings;
        Grid().setCurrentCell(0, 1);
        for (int column : { 0, 1, 2, 3 }) {
            const int row = 10 + column;
            // Rows 10 to 13 may lie outside the visible area, so each is scrolled into view before
            // the click at its centre.
            Grid().scrollToItem(Grid().item(row, column));
            QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {},
                Grid().visualItemRect(Grid().item(row, column)).center());
            QCOMPARE(Grid().currentRow(), row);
            QCOMPARE(Grid().currentColumn(), 1); // no file yet: its file
        }
        QString folder;
        // The real file dialog is driven here instead of ChooseFile so that its starting directory
        // can be read.
        test::WhenModal<QFileDialog>([this, &folder](QFileDialog* d) {
            folder = d->directory().absolutePath();
            d->selectFile(QPath(Single));
            static_cast<QDialog*>(d)->accept();
        });
        Press("btnSF2File");
        QCOMPARE(folder, QString::fromStdString(Dir.Path().string()));
        QCOMPARE(Table->Row(13).Path, Single);
        // Only row 13, the last one clicked, receives the file; the earlier current row 0 stays
        // empty.
        QCOMPARE(Table->Row(0), ROverrideRow {});
        QCOMPARE(SoundFontFileDialog.InitialDir, std::string());
    }

    void aPathTheEntryLineCannotHoldIsRefused()
    {
        // Saved entries use the pipe to split their fields, as in path|Piano|000:000|-20, so a
        // path containing one is refused with a single message that says it cannot be stored.
        const std::string bar = (Dir / "a|b.sf2").string();
        test::WritePresetsFont(bar, { { "Piano", 0, 0 } });
        Grid().setCurrentCell(0, 1);
        test::ChooseFile(bar);
        Press("btnSF2File");
        QCOMPARE(Table->Row(0), ROverrideRow {});
        QCOMPARE(Sink.Count(), size_t(1));
        QVERIFY(Sink.Texts()[0].find("cannot store") != std::string::npos);
    }

    void theVolumeCellIsClampedWhenSelectedAndSaved()
    {
        // 25 lies above +20, abc is no number and -33 lies below -20; only the rows that are
        // selected or saved are clamped.
        Table->SetRow(5, { "strings.sf2", "Piano", "25", Strings, { 1, 0, 0 } });
        Table->SetRow(6, { "strings.sf2", "Piano", "abc", Strings, { 1, 0, 0 } });
        Table->SetRow(7, { "strings.sf2", "Piano", "-33", Strings, { 1, 0, 0 } });
        Form->RefreshGrid();
        Grid().setCurrentCell(5, 3);
        QCOMPARE(Cell(5, 3), QString("20"));
        QCOMPARE(Table->Row(5).VolumeText, std::string("20"));

        // Typed in place: clamped as it is typed; a text that is no number stays (it plays as 0 dB).
        Grid().setCurrentCell(6, 3);
        QCOMPARE(Cell(6, 3), QString("abc"));
        for (const auto& [typed, kept] :
            { std::pair { "25", "20" }, { "-21", "-20" }, { "x", "x" }, { "-7", "-7" } }) {
            Grid().editItem(Grid().item(6, 3));
            QWidget* editor = Grid().indexWidget(Grid().model()->index(6, 3));
            QVERIFY(editor);
            // Ctrl+A selects the old text so the typed text replaces it: 25 becomes 20, -21
            // becomes -20, x stays, -7 stays.
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, typed);
            // What Return does in the editor (the offscreen window does not take keyboard focus).
            emit Grid().itemDelegate()->commitData(editor);
            emit Grid().itemDelegate()->closeEditor(editor);
            QCOMPARE(Cell(6, 3), QString(kept));
            QCOMPARE(Table->Row(6).VolumeText, std::string(kept));
        }

        // Row 7 was never selected, so it still holds -33 until the save clamps it to -20; each
        // entry is written as path, preset name, bank:preset and volume.
        Press("btnOK"); // Save and Close
        QVERIFY(!Form->isVisible());
        const TIniFile ini(S.IniFileName);
        QCOMPARE(ini.ReadString("Bank 0 Override", "7", ""), Strings + "|Piano|000:000|-20");
        QCOMPARE(ini.ReadString("Bank 0 Override", "6", ""), Strings + "|Piano|000:000|-7");
        QCOMPARE(Cell(7, 3), QString("-20"));
        // Saving rewrites only the override section and keeps the other sections of the settings
        // file.
        QCOMPARE(ini.ReadString("Options", "Running", ""), std::string("1"));
    }

    void cancelKeepsEditsForThisRunAndWritesNothing()
    {
        Grid().setCurrentCell(40, 1);
        test::ChooseFile(Strings);
        Press("btnSF2File");
        const std::string before = IniText();
        // Cancel keeps the new assignment in the live table for this run, yet writes nothing to
        // the settings file.
        Press("btnCancel");
        QVERIFY(!Form->isVisible());
        QCOMPARE(IniText(), before);
        QCOMPARE(Table->Row(40).Path, Strings);
    }

    void clearRowEmptiesItsCells()
    {
        Table->SetRow(3, { "strings.sf2", "Piano", "4", Strings, { 1, 0, 0 } });
        Form->RefreshGrid();
        // After clearing, the cursor goes back from the volume column to the file column.
        Grid().setCurrentCell(3, 3);
        Press("btnClearRow");
        QCOMPARE(Cell(3, 1), QString());
        QCOMPARE(Cell(3, 3), QString());
        QVERIFY(Table->Row(3).Path.empty());
        QCOMPARE(Grid().currentColumn(), 1);
    }

    void exportWritesAFileAndImportMergesIt()
    {
        for (int row : { 0, 40, 128 })
            Table->SetRow(row, { "strings.sf2", "Piano", "0", Strings, { 1, 0, 0 } });
        Form->RefreshGrid();
        const std::string exported = (Dir / "mine.txt").string();
        QString title;
        test::ChooseFile(exported, &title);
        Press("btnExport");
        QCOMPARE(title, QString("Save file"));
        QVERIFY(Form->isVisible()); // Export leaves the dialog open
        // The exported file uses the same section and entry format as the settings file.
        QCOMPARE(TIniFile(exported).ReadString("Bank 0 Override", "40", ""), Strings + "|Piano|000:000|0");

        // A file that defines only row 40: row 40 changes, the other 143 rows stay.
        const std::string one = (Dir / "one.txt").string();
        test::WriteTextFile(one, "[Bank 0 Override]\n40=" + Drums + "|Bass|000:033|-3\n");
        // A copy of all rows, so each row other than 40 can be compared after the import.
        const TOverrideTable::TRows before = Table->Rows();
        test::ChooseFile(one);
        Press("btnImport");
        for (int r = 0; r < OverrideRowCount; ++r) {
            if (r == 40)
                QCOMPARE(Table->Row(r), (ROverrideRow { "drums.sf2", "Bass", "-3", Drums, { 1, 0, 33 } }));
            else
                QVERIFY2(Table->Row(r) == before[static_cast<size_t>(r)], qPrintable(QString::number(r)));
        }
        QCOMPARE(Cell(40, 2), QString("Bass"));
        // The import changes only the table and the grid; the settings file is written only by
        // Save and Close.
        QCOMPARE(IniText(), std::string("[Options]\nRunning=1\n")); // nothing saved yet
    }
};

// QTEST_MAIN supplies main and the application object, and the moc include is needed because the
// Q_OBJECT class is declared in this source file.
QTEST_MAIN(Sf2OverrideTest)
#include "Sf2OverrideTest.moc"
