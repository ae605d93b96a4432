// The setup dialog with a temporary settings file, fixture SoundFonts and a WAV file as the
// test tone's device: what OK writes and in which order, what Esc keeps, buffer size and
// latency in step, the volume factor, the default-SoundFont chooser, JACK, and the test tone.

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include <sndfile.h>

#include "DialogTestSupport.h"
#include "audio/file/WaveFileDevice.h"
#include "common/Settings.h"
#include "gui/dialogs/SetupForm.h"
#include "gui/dialogs/SetupLink.h"
#include "settings/IniFile.h"
#include "settings/SettingsRead.h"
#include "settings/SettingsTable.h"
#include "settings/SettingsWrite.h"
#include "soundfont/Sf2File.h"
#include "support/TestSupport.h"

using namespace velotone;

namespace {

// The program's side as the window provides it, over files: the default SoundFont is replaced
// for real (without an engine), the test tone plays into a WAV file at the audio rate.
class TFileLink final : public TSetupLink {
public:
    // Keeps the settings by reference: each Open makes a new link over the current S, which init
    // replaces before every test.
    TFileLink(TSettings& Settings, std::string Wav)
        : S(Settings)
        , WavPath(std::move(Wav))
    {
    }
    TDefaultFontChange ChangeDefaultSoundFont(const std::string& Path) override
    {
        Calls.push_back("change " + Path);
        // Records the call, then does the real replacement on the font held in Font and on S, with
        // nullptr where an engine would go.
        return ReplaceDefaultSoundFont(nullptr, Font, S, Path);
    }
    // Only recorded, so tests can see that the dialog asked for preloading.
    void PreloadDefaultSoundFont() override { Calls.push_back("preload"); }
    std::unique_ptr<TWaveOutDevice> CreateWaveOut(int Device) override
    {
        // Every device index writes to the same WAV file; only the recorded "wave N" shows which
        // one was chosen.
        Calls.push_back("wave " + std::to_string(Device));
        return std::make_unique<TWaveFileDevice>(WavPath, TFilePacing::RealTime);
    }
    std::unique_ptr<TWaveOutDevice> CreateCallbackWaveOut() override
    {
        Calls.push_back("callback wave");
        return std::make_unique<TWaveFileDevice>(WavPath, TFilePacing::RealTime);
    }
    std::vector<std::string> SelectCallbackDriver(int Index) override
    {
        Calls.push_back("driver " + std::to_string(Index));
        // A negative index turns the driver off and gives no ports; any other gives four, which
        // the dialog offers as two pairs (see jackIsChosenAndLoadedAtOnce).
        if (Index < 0)
            return {};
        return { "system:playback_1", "system:playback_2", "system:playback_3", "system:playback_4" };
    }
    RCallbackHostDetails CallbackDetails() override
    {
        // Server name, sample rate, period in frames, output ports: 256 frames at 48000 Hz is the
        // 5.3 ms the details message shows.
        return { "dlg44", 48000, 256, { "system:playback_1" } };
    }
    void MidiInputChosen(int Port) override { Calls.push_back("midi " + std::to_string(Port)); }
    // Keeps only the latest buffers-and-milliseconds pair, as the main window's bar would show it.
    void LatencyChanged(int Buffers, int Ms) override { Latency = { Buffers, Ms }; }
    // Counted only; tests check how many notices came, not for which channel.
    void ChannelPresetChanged(int) override { ++PresetNotices; }

    TSettings& S;
    std::string WavPath;
    std::unique_ptr<TSf2Riff> Font;
    // Calls in order, as "midi N", "wave N", "driver N", "change PATH", "preload" and "callback
    // wave".
    std::vector<std::string> Calls;
    std::pair<int, int> Latency { 0, 0 };
    int PresetNotices = 0;
};

} // namespace

class SetupFormTest : public QObject {
    Q_OBJECT

    test::TTempDir Dir;
    test::TLogCapture Log;
    test::TRecordingMessageSink Sink;
    std::unique_ptr<TSettings> S;
    TSetupDevices Devices;
    TFileDialogSetup SoundFontFileDialog;
    std::unique_ptr<TFileLink> Link;
    std::unique_ptr<TSetupForm> Form;
    std::string Piano, Organ;
    // Every test's file starts as this text, so comparing the file with StartIni plus more shows
    // exactly what was written, and StartIni alone shows nothing was.
    const std::string StartIni = "[Options]\nRunning=1\n";

    template <class T> T* Child(const char* Name)
    {
        T* w = Form->findChild<T*>(Name);
        // qFatal stops the run at once with the missing name, instead of a null dereference later.
        if (!w)
            qFatal("no control %s", Name);
        return w;
    }
    // Check and radio boxes answer clicks on their box and text, not on the rest of their width.
    void Click(const char* Name)
    {
        auto* b = Child<QAbstractButton>(Name);
        const bool box = qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b);
        // x = 6 at half height lands on the box of a check or radio button; other buttons are
        // clicked at their centre.
        QTest::mouseClick(b, Qt::LeftButton, {}, box ? QPoint(6, b->height() / 2) : b->rect().center());
    }
    void ClickRow(const char* List, int Row)
    {
        auto* l = Child<QListWidget>(List);
        // Clicks the centre of the row's rectangle in the viewport, which is where a list view
        // takes its mouse events.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(l->item(Row)).center());
    }
    std::string IniText() { return test::ReadTextFile(S->IniFileName); }
    void Open()
    {
        Link = std::make_unique<TFileLink>(*S, (Dir / "tone.wav").string());
        // A fresh link and form per call, built after init has replaced S; no overrides form is
        // given.
        Form = std::make_unique<TSetupForm>(*S, Devices, *Link, SoundFontFileDialog, nullptr);
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    }

private slots:
    void initTestCase()
    {
        // Built once for all tests: piano.sf2 with one melodic preset, organ.sf2 with one melodic
        // preset and a drum kit.
        Piano = (Dir / "piano.sf2").string();
        test::WritePresetsFont(Piano, { { "Piano", 0, 0 } });
        Organ = (Dir / "organ.sf2").string();
        test::WritePresetsFont(Organ, { { "Organ", 0, 0 }, { "Kit", 128, 0 } });
    }

    void init()
    {
        Sink.Clear();
        S = std::make_unique<TSettings>();
        S->IniFileName = (Dir / "Velotone.ini").string();
        // Each test starts from new settings, an ini file holding only StartIni, and Piano as
        // default.
        S->DefaultSoundFont = Piano;
        test::WriteTextFile(S->IniFileName, StartIni);
        // MIDI inputs, wave outputs, callback drivers; the empty last list means no JACK unless a
        // test fills it.
        Devices = { { "Velotone", "Keyboard" }, { "Default output (PulseAudio)", "USB speakers" }, {} };
    }

    void cleanup()
    {
        // The form is destroyed before the link it was built over.
        Form.reset();
        Link.reset();
    }

    void theControlsShowTheSettings()
    {
        S->OutputVolumeDb = 6;
        S->NumBuffers = 4;
        S->SmallBufferIndex = 0;
        S->MaxPolyphony = 170;
        S->BankSelectCC = 1;
        S->TurnOffOverlapping = false;
        S->MaxNoteLength = "500";
        S->Priority = TPriorityLevel::Realtime;
        S->RenderThreads = 2;
        S->MidiAutoConnect = false;
        S->AutoStart = true;
        S->MidiInputPort = 1;
        S->AudioOutputPort = 1;
        Open();
        QCOMPARE(Form->windowTitle(), QString("Setup and Options"));
        QCOMPARE(Child<QSlider>("tbOutputVolume")->value(), 6);
        // 6 dB gives 10^(6/20) ≈ 1.995, shown as "2.00 x".
        QCOMPARE(Child<QLabel>("laVolFactor")->text(), QString("2.00 x"));
        QCOMPARE(Child<QComboBox>("cbSmallBuf")->currentText(), QString("10"));
        QCOMPARE(Child<QSlider>("tbLatency")->value(), 4);
        // SmallBufferIndex 0 is 10 ms, so 4 buffers show 4 × 10 = 40 ms.
        QCOMPARE(Child<QLabel>("laLatency")->text(), QString("40 ms"));
        QCOMPARE(Link->Latency, std::make_pair(4, 40)); // the main window's bar follows
        // The polyphony slider moves in tens: 170 sits at 17, and the exact value is in the
        // tooltip.
        QCOMPARE(Child<QSlider>("tbMaxPolyphony")->value(), 17);
        QCOMPARE(Child<QSlider>("tbMaxPolyphony")->toolTip(), QString("170"));
        QVERIFY(Child<QRadioButton>("rgBankCC1")->isChecked());
        QVERIFY(!Child<QCheckBox>("cbOverlappingNotes")->isChecked());
        QCOMPARE(Child<QComboBox>("cbMaxNoteLength")->currentText(), QString("500"));
        // Realtime is the first priority button; rgPriority2 writes level 2 in
        // okWritesItsKeysInOrder.
        QVERIFY(Child<QRadioButton>("rgPriority0")->isChecked());
        QCOMPARE(Child<QComboBox>("cbRenderThreads")->currentText(), QString("2"));
        QVERIFY(Child<QComboBox>("cbRenderThreads")->toolTip().contains("large polyphony at small buffers"));
        QVERIFY(Child<QCheckBox>("cbStartup")->isChecked());
        QVERIFY(!Child<QCheckBox>("cbMidiAutoConnect")->isChecked());
        QCOMPARE(
            Child<QCheckBox>("cbMidiAutoConnect")->text(), QString("Connect MIDI keyboards automatically"));
        // ListBox1 lists MIDI inputs and ListBox3 wave outputs; both show the stored port 1.
        QCOMPARE(Child<QListWidget>("ListBox1")->currentRow(), 1);
        QCOMPARE(Child<QListWidget>("ListBox3")->currentRow(), 1);
        QCOMPARE(Child<QLabel>("laInifile")->text(), QString::fromStdString("Using " + S->IniFileName));
        QCOMPARE(Child<QLabel>("laDefaultSoundFont")->text(), QString::fromStdString(Piano));
        QVERIFY(!Child<QCheckBox>("cbUseASIO")->isEnabled()); // no JACK driver
        // The chooser's filter before any choice; after a default SoundFont is chosen it reads
        // "SoundFont|*.sf2".
        QCOMPARE(SoundFontFileDialog.Filter, std::string("SoundFont files|*.sf2|All files|*"));
        // A drop-down is named by its label (its value is its value), as a screen reader reads it.
        for (QComboBox* box : Form->findChildren<QComboBox*>()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box);
            QCOMPARE(a->role(), QAccessible::ComboBox);
            QCOMPARE(a->text(QAccessible::Name), box->accessibleName());
            QCOMPARE(a->text(QAccessible::Value), box->currentText());
        }
        QCOMPARE(QAccessible::queryAccessibleInterface(Child<QComboBox>("cbMaxNoteLength"))
                     ->text(QAccessible::Name),
            QString("Maximum note length"));
        // The main buttons answer to Alt and a letter.
        for (const char* button :
            { "btnOK", "btnTestPlayback", "btnDefaultSoundfont", "btnSf2Overrides", "btnGetVersion" })
            QVERIFY2(!Child<QPushButton>(button)->shortcut().isEmpty(), button);
        QCOMPARE(Child<QRadioButton>("rgBankCC0")->text(), QString("Controller 0 (bank MSB)"));
        QCOMPARE(Child<QRadioButton>("rgBankCC1")->text(), QString("Controller 32 (bank LSB)"));
        const QStringList unnamed = test::ControlsWithoutAccessibleName(Form.get());
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    }

    // The fourteen keys of the dialog, then our own "Render threads", "JACK auto connect" and
    // "Auto connect MIDI".
    void okWritesItsKeysInOrder()
    {
        Open();
        ClickRow("ListBox1", 1);
        QCOMPARE(S->MidiInputPort, 1); // taken at once
        QCOMPARE(Link->Calls.back(), std::string("midi 1"));
        ClickRow("ListBox3", 1);
        // Index 4 is 30 ms; the buffer count follows it, giving "Num buffers=3" in the file.
        Child<QSlider>("tbOutputVolume")->setValue(-3);
        Child<QComboBox>("cbSmallBuf")->setCurrentIndex(4);
        // Slider 17 is written as 170.
        Child<QSlider>("tbMaxPolyphony")->setValue(17);
        Click("rgBankCC1");
        Click("cbOverlappingNotes");
        Child<QComboBox>("cbMaxNoteLength")->setCurrentIndex(2);
        Click("rgPriority2");
        // Down moves render threads from 1 to 2.
        QTest::keyClick(Child<QComboBox>("cbRenderThreads"), Qt::Key_Down);
        QVERIFY(Child<QCheckBox>("cbMidiAutoConnect")->isChecked()); // on by default
        Click("cbMidiAutoConnect");
        Click("cbStartup");
        Click("btnOK");
        QVERIFY(!Form->isVisible());
        QCOMPARE(Form->result(), int(QDialog::Accepted));
        // OK appends to the existing [Options] section, so every key follows Running=1 with no new
        // header.
        QCOMPARE(IniText(),
            StartIni
                + "AudioOutputPort=1\nOutput volume adjustment=-3\nASIOOutputPort=-1\nUse ASIO=0\nStart "
                  "up=1\n"
                  "MidiInputPort0=1\nSmall Buffer Size=4\nPreload SF2=0\nMax polpyphony=170\nNum buffers=3\n"
                  "Bank selector=1\nTurn off overlapping notes=0\nMaximum note length=500\n"
                  "Thread priority level=2\nRender threads=2\nJACK auto connect=1\n"
                  "Auto connect MIDI=0\n");
        // After OK the in-memory settings hold the same values as the file.
        QCOMPARE(S->RenderThreads, 2);
        QVERIFY(!S->MidiAutoConnect);
        QCOMPARE(S->MaxPolyphony.load(), uint16_t(170));
        QVERIFY(S->AutoStart);
        QCOMPARE(S->BankSelectCC, uint8_t(1));
        QCOMPARE(S->AudioOutputPort, 1);
    }

    // Every key of the file set to a value other than its default, read as the program reads it at
    // start; OK without touching anything must write the file back unchanged.
    void everySettingRoundTripsThroughOk()
    {
        struct TRow {
            const char* Section;
            const char* Key;
            std::string Value;
        };
        // Grouped by section, in file order: the text built below must match what OK writes byte
        // for byte.
        const std::vector<TRow> rows = {
            { "Options", "Running", "1" },
            { "Options", "MidiInputPort0", "2" },
            { "Options", "ASIOOutputPort", "1" },
            { "Options", "Use ASIO", "1" },
            { "Options", "AudioOutputPort", "2" },
            { "Options", "Preload SF2", "1" },
            { "Options", "Output volume adjustment", "-5" },
            { "Options", "LVolLevel", "150" },
            { "Options", "RVolLevel", "150" },
            { "Options", "Start up", "1" },
            { "Options", "Form left", "10" },
            { "Options", "Form top", "20" },
            { "Options", "Max polpyphony", "170" },
            { "Options", "Num buffers", "9" },
            { "Options", "Small Buffer Size", "4" },
            { "Options", "Bank selector", "1" },
            { "Options", "Turn off overlapping notes", "0" },
            { "Options", "Maximum note length", "500" },
            { "Options", "Thread priority level", "2" },
            { "Options", "JACK auto connect", "0" },
            { "Options", "Render threads", "2" },
            { "Options", "Auto connect MIDI", "0" },
            { "Files", "Default SoundFont", Organ },
            { "Files", "Last version check", "2026-12-01" },
            { "Files", "Current version", "1.020" },
            { "Reveeerb", "Room size", "5" },
            { "Reveeerb", "Room width", "30" },
            { "Reveeerb", "Amount", "70" },
            { "Reveeerb", "State", "0" },
            { "Update", "Server", "http://mirror.example" },
            { "Bank 0 Override", "5", Piano + "|Piano|000:000|6" },
        };
        std::string text;
        std::string section;
        for (const TRow& r : rows) {
            // A header is written whenever the section changes, with a blank line before every
            // header but the first, so rows of one section must stay together.
            if (r.Section != section)
                text += (text.empty() ? "[" : "\n[") + (section = r.Section) + "]\n";
            text += std::string(r.Key) + "=" + r.Value + "\n";
        }
        // Every stored setting of the program is in the file, none at its default.
        for (const TSettingDesc& d : SettingsTable()) {
            // Each stored setting of the program's table must have a row, or the failure names its
            // key.
            const auto row = std::find_if(rows.begin(), rows.end(),
                [&](const TRow& r) { return d.Section == r.Section && d.Key == r.Key; });
            QVERIFY2(row != rows.end(), std::string(d.Key).c_str());
            // Running and text settings are not compared with the numeric default; every other
            // must differ from it, so a key OK reset to its default would show.
            if (d.Type != TSettingType::Text && d.Key != "Running")
                QVERIFY2(std::to_string(d.Default) != row->Value, std::string(d.Key).c_str());
        }
        test::WriteTextFile(S->IniFileName, text);
        // New settings read from the file as at start, so the dialog shows the stored values
        // rather than what init set.
        S = std::make_unique<TSettings>();
        S->IniFileName = (Dir / "Velotone.ini").string();
        // The same file object is loaded again after OK to read what was written.
        const TIniFile ini(S->IniFileName);
        ReadSetupData(ini, *S, {});
        ReadSetupDialogValues(ini, *S);
        // Three inputs, three outputs and two drivers keep the stored ports 2, 2 and 1 in range; a
        // stored driver beyond the list would be reset to 0.
        Devices = { { "Velotone", "Keyboard", "Pads" }, { "Default output", "USB speakers", "HDMI" },
            { "JACK", "Other" } };
        Open();
        Click("btnOK");
        QCOMPARE(Form->result(), int(QDialog::Accepted));
        const TIniDocument written = ini.Load();
        // Key by key first, for a message that names the key; the whole-text comparison then also
        // checks order and spacing.
        for (const TRow& r : rows)
            QVERIFY2(written.ReadString(r.Section, r.Key, "<absent>") == r.Value,
                (std::string(r.Key) + " became " + written.ReadString(r.Section, r.Key, "<absent>")).c_str());
        QCOMPARE(IniText(), text);
    }

    // The autostart question is answered after the dialog was made: it shows the answer.
    void theAutostartAnswerShowsInTheDialog()
    {
        Open();
        // The form is hidden, the answer is written to settings and file, and showing again must
        // pick it up.
        Form->hide();
        S->AutoStart = true;
        QVERIFY(WriteAutoStart(TIniFile(S->IniFileName), true));
        Form->show();
        QVERIFY(Child<QCheckBox>("cbStartup")->isChecked());
        Click("btnOK");
        QVERIFY(IniText().find("Start up=1\n") != std::string::npos);
    }

    void escapeWritesNothingAndKeepsWhatOnlyOkTakes()
    {
        Open();
        // Both kinds of control are changed here: those only OK takes and those that act at once.
        ClickRow("ListBox3", 1);
        Child<QSlider>("tbMaxPolyphony")->setValue(5);
        Click("rgBankCC1");
        Click("cbStartup");
        Click("cbOverlappingNotes");
        Click("rgPriority0");
        QTest::keyClick(Child<QComboBox>("cbRenderThreads"), Qt::Key_Down);
        QCOMPARE(Child<QComboBox>("cbRenderThreads")->currentText(), QString("2"));
        Click("cbMidiAutoConnect");
        Child<QComboBox>("cbSmallBuf")->setCurrentIndex(0);
        Child<QSlider>("tbOutputVolume")->setValue(12);
        QTest::keyClick(Form.get(), Qt::Key_Escape);
        QVERIFY(!Form->isVisible());
        // Escape writes nothing, not even for the controls that changed settings at once.
        QCOMPARE(IniText(), StartIni);
        QVERIFY(!S->AutoStart);
        QCOMPARE(S->RenderThreads, 1);
        QVERIFY(S->MidiAutoConnect);
        // 120 polyphony, bank CC 0, port 0, one render thread and MIDI auto connect on are what
        // init's fresh settings hold.
        QCOMPARE(S->MaxPolyphony.load(), uint16_t(120));
        QCOMPARE(S->BankSelectCC, uint8_t(0));
        QCOMPARE(S->AudioOutputPort, 0);
        // What the engine reads when it starts, and the volume, changed at once and stay.
        QVERIFY(!S->TurnOffOverlapping);
        QCOMPARE(S->Priority, TPriorityLevel::Realtime);
        QCOMPARE(S->BlockMs(), 10);
        // Index 0 is 10 ms; the buffer count followed it to 9.
        QCOMPARE(S->NumBuffers.load(), uint16_t(9));
        QCOMPARE(S->OutputVolumeDb, 12);
        // Opened again, it shows what is stored, not what Esc left.
        Form->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
        // Reopening reloads from the settings, so the render threads Escape left at 2 show 1
        // again.
        QCOMPARE(Child<QComboBox>("cbRenderThreads")->currentText(), QString("1"));
        QVERIFY(Child<QCheckBox>("cbMidiAutoConnect")->isChecked());
    }

    void bufferSizeAndLatencyStayInStep_data()
    {
        QTest::addColumn<int>("fromIndex");
        QTest::addColumn<int>("buffers");
        QTest::addColumn<int>("toIndex");
        QTest::addColumn<int>("expected");
        // The total latency is kept: 6 × 15 = 90 ms becomes 3 × 30; 18 × 10 = 180 becomes 6 × 30;
        // 1 × 30 becomes 3 × 10.
        QTest::newRow("6 x 15 ms to 30 ms") << 2 << 6 << 4 << 3;
        QTest::newRow("18 x 10 ms to 30 ms") << 0 << 18 << 4 << 6;
        QTest::newRow("1 x 30 ms to 10 ms") << 4 << 1 << 0 << 3;
        // 18 × 30 = 540 ms would need 54 buffers of 10 ms, so the count stops at 18; 10 ms over 12
        // ms buffers still keeps one.
        QTest::newRow("18 x 30 ms to 10 ms stops at 18") << 4 << 18 << 0 << 18;
        QTest::newRow("1 x 10 ms to 12 ms keeps 1") << 0 << 1 << 1 << 1;
    }
    void bufferSizeAndLatencyStayInStep()
    {
        QFETCH(int, fromIndex);
        QFETCH(int, buffers);
        QFETCH(int, toIndex);
        QFETCH(int, expected);
        S->SmallBufferIndex = fromIndex;
        S->NumBuffers = static_cast<uint16_t>(buffers);
        Open();
        Child<QComboBox>("cbSmallBuf")->setCurrentIndex(toIndex);
        // The label shows buffers × buffer size, e.g. 3 × 30 = "90 ms".
        const QString ms = QString("%1 ms").arg(expected * SmallBufferMs[toIndex]);
        QCOMPARE(Child<QSlider>("tbLatency")->value(), expected);
        // The buffer count reaches the settings at once, and the main window is told through
        // LatencyChanged.
        QCOMPARE(S->NumBuffers.load(), uint16_t(expected));
        QCOMPARE(Child<QLabel>("laLatency")->text(), ms);
        QCOMPARE(Link->Latency, std::make_pair(expected, expected * SmallBufferMs[toIndex]));
    }

    void outputVolumeShowsItsFactor_data()
    {
        QTest::addColumn<int>("db");
        QTest::addColumn<QString>("factor");
        // Factor = 10^(dB/20): +12 gives 3.98, -12 gives 0.251, +3 gives 1.413, each shown with
        // two decimals.
        QTest::newRow("+12 dB") << 12 << "3.98 x";
        QTest::newRow("-12 dB") << -12 << "0.25 x";
        QTest::newRow("+3 dB") << 3 << "1.41 x";
        QTest::newRow("0 dB") << 0 << "1.00 x";
    }
    void outputVolumeShowsItsFactor()
    {
        QFETCH(int, db);
        QFETCH(QString, factor);
        // Starting at 5 dB makes even 0 dB a change the slider reports; LVolLevel 50 halves the
        // left gain.
        S->OutputVolumeDb = 5;
        S->LVolLevel = 50;
        Open();
        Child<QSlider>("tbOutputVolume")->setValue(db);
        QCOMPARE(Child<QLabel>("laVolFactor")->text(), factor);
        QCOMPARE(S->OutputVolumeFactor, DbToFactor(db));
        // LGain = factor × LVolLevel / 100, so 0 dB gives 0.5.
        QCOMPARE(S->LGain.load(), DbToFactor(db) * 50.0f / 100.0f); // the engine's gain at once
    }

    void theChooserTakesOnlyUsableSoundFonts()
    {
        Open();
        // An incomplete group file (key 64 missing) is refused before anything is opened.
        std::string group = "[Bank 0]\n";
        // Keys 0 to 127 of bank 0 except 64, plus drum key 0 of bank 128.
        for (int k = 0; k < 128; ++k)
            if (k != 64)
                group += std::to_string(k) + "=" + Piano + "\n";
        group += "[Bank 128]\n0=" + Piano + "\n";
        const std::string groupFile = (Dir / "kit.sfgrp").string();
        test::WriteTextFile(groupFile, group);
        QString title;
        test::ChooseFile(groupFile, &title);
        Click("btnDefaultSoundfont");
        // ChooseFile captured the chooser's title while it was open.
        QCOMPARE(title, QString("Select default soundfont"));
        QCOMPARE(Sink.Texts(),
            std::vector<std::string> {
                "This group file does not contain definitions for all required midi "
                "programs.\nIt can not be accepted as the default \"SoundFont\". Please "
                "select another file." });
        // No replacement was asked for: either no link call at all, or the last one does not start
        // with "change".
        QVERIFY(Link->Calls.empty() || Link->Calls.back().rfind("change", 0) != 0);
        QCOMPARE(S->DefaultSoundFont, Piano);

        // The same file again: nothing is written and no channel is touched.
        Sink.Clear();
        // The link's current font is Piano, loaded, so choosing Piano again is the same file as
        // the default.
        Link->Font = TSf2Riff::Open(Piano, true).Value();
        test::ChooseFile(Piano);
        Click("btnDefaultSoundfont");
        QCOMPARE(IniText(), StartIni);
        QCOMPARE(Link->PresetNotices, 0);

        // A file without usable SoundFont data is not taken, not written.
        const std::string junk = (Dir / "junk.sf2").string();
        // Text that is not SoundFont data, so loading it fails.
        test::WriteTextFile(junk, "RIFF....sfbk but not really");
        test::ChooseFile(junk);
        Click("btnDefaultSoundfont");
        QCOMPARE(IniText(), StartIni);
        QCOMPARE(S->DefaultSoundFont, Piano);
        // The message begins with this sentence; the rest of it is not checked.
        QVERIFY(Sink.Texts().back().find("The default SoundFont was not changed") == 0);
        QCOMPARE(Child<QLabel>("laDefaultSoundFont")->text(), QString::fromStdString(Piano));

        // Another usable file: taken, written, every channel shown again.
        test::ChooseFile(Organ);
        Click("btnDefaultSoundfont");
        QCOMPARE(S->DefaultSoundFont, Organ);
        // The first write to [Files] adds that section after [Options], with a blank line before
        // it.
        QCOMPARE(IniText(), StartIni + "\n[Files]\nDefault SoundFont=" + Organ + "\n");
        // 16 notices, one per channel, as each channel's preset is shown again.
        QCOMPARE(Link->PresetNotices, 16);
        QCOMPARE(Child<QLabel>("laDefaultSoundFont")->text(), QString::fromStdString(Organ));
        QCOMPARE(SoundFontFileDialog.Filter, std::string("SoundFont|*.sf2"));
    }

    // The message names the file looked for, also the second time (the setting then reads "???"),
    // and says what happens next: the program stays and plays nothing.
    void cancellingWithoutAnyDefaultSaysSo()
    {
        const std::string nowhere = (Dir / "nowhere.sf2").string();
        S->DefaultSoundFont = nowhere;
        Open();
        const std::string text = "You need to assign at least one SoundFont in order to play anything!\n"
                                 "There is no SoundFont file at \""
            + nowhere + "\". Velotone plays nothing until you choose one (\"Change\" in Setup and Options).";
        for (int attempt = 0; attempt < 2; ++attempt) {
            test::ChooseFile("");
            Click("btnDefaultSoundfont");
        }
        QCOMPARE(Sink.Texts(), std::vector<std::string>(2, text));
        QCOMPARE(Sink.Messages()[0].Kind, TMsgKind::Error);
        QCOMPARE(S->DefaultSoundFont, std::string("???"));
        QCOMPARE(Child<QLabel>("laDefaultSoundFont")->text(), QString("???"));
        QVERIFY(Form->isVisible());
    }

    void withoutAWaveDeviceThereIsNoTest()
    {
        // With no wave outputs the dialog reports it on opening, disables the test and stores port
        // -1.
        Devices.WaveOutputs.clear();
        Open();
        QCOMPARE(Sink.Texts(),
            std::vector<std::string> {
                "No audio output answers: PulseAudio, ALSA and JACK were tried.\n"
                "Start a sound server (PulseAudio, or PipeWire with pipewire-pulse) or a "
                "JACK server, then start Velotone again." });
        QCOMPARE(Sink.Messages()[0].Kind, TMsgKind::Information);
        QVERIFY(!Child<QPushButton>("btnTestPlayback")->isEnabled());
        QCOMPARE(S->AudioOutputPort, -1);
    }

    void jackIsChosenAndLoadedAtOnce()
    {
        Devices.CallbackDrivers = { "JACK" };
        Open();
        QVERIFY(Child<QCheckBox>("cbUseASIO")->isEnabled());
        Click("cbUseASIO");
        QVERIFY(S->UseCallbackOutput.load());
        // Checking the box loads the driver at once, recorded as "driver 0", before any OK.
        QCOMPARE(S->ASIOOutputPort, 0); // the first driver, chosen for the user
        QCOMPARE(Link->Calls.back(), std::string("driver 0"));
        QCOMPARE(Child<QListWidget>("clbASIODrivers")->currentRow(), 0);
        auto* channels = Child<QComboBox>("ChannelBox");
        // The four ports from SelectCallbackDriver are offered two at a time, giving two choices.
        QCOMPARE(channels->count(), 2);
        QCOMPARE(channels->itemText(0), QString("system:playback_1 / system:playback_2"));
        // The wave output's controls rest; "Test" plays through the loaded JACK driver.
        for (const char* control : { "cbSmallBuf", "tbLatency", "ListBox3" })
            QVERIFY2(!Child<QWidget>(control)->isEnabled(), control);
        QVERIFY(Child<QPushButton>("btnTestPlayback")->isEnabled());
        // With JACK on, the test tone goes through CreateCallbackWaveOut, recorded as "callback
        // wave".
        Click("btnTestPlayback");
        QCOMPARE(Link->Calls.back(), std::string("callback wave"));
        QVERIFY(Form->TestTonePlaying());
        // The file device is paced in real time, so the tone takes real time to finish; the wait
        // allows up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(!Form->TestTonePlaying(), 20000);
        QVERIFY(Child<QPushButton>("btnTestPlayback")->isEnabled());
        // After the tone the wave output's buffer size stays disabled while JACK is on.
        QVERIFY(!Child<QWidget>("cbSmallBuf")->isEnabled());
        QVERIFY(Child<QPushButton>("btnASIODetails")->isEnabled());
        Click("btnASIODetails");
        // 256 / 48000 Hz = 5.33 ms, shown to one decimal.
        QCOMPARE(Sink.Texts().back(),
            std::string("JACK server: dlg44\nSample rate: 48000 Hz\nPeriod: 256 frames (5.3 ms)\n"
                        "Output ports:\n    system:playback_1"));

        Click("cbUseASIO");
        QVERIFY(!S->UseCallbackOutput.load());
        // Unchecking unloads with driver -1, yet the chosen port 0 is still written on OK.
        QCOMPARE(Link->Calls.back(), std::string("driver -1"));
        for (const char* control : { "cbSmallBuf", "tbLatency", "ListBox3", "btnTestPlayback" })
            QVERIFY2(Child<QWidget>(control)->isEnabled(), control);
        Click("btnOK");
        QVERIFY(IniText().find("ASIOOutputPort=0\nUse ASIO=0\n") != std::string::npos);
    }

    void aStoredDriverBeyondTheListTakesTheFirst()
    {
        Devices.CallbackDrivers = { "JACK", "Other" };
        S->ASIOOutputPort = 3;
        S->UseCallbackOutput = true;
        Open();
        // Stored driver 3 is past the two-entry list, so the form resets it to 0 when built and
        // loads it then, hence the first call.
        QCOMPARE(S->ASIOOutputPort, 0);
        QVERIFY(Child<QCheckBox>("cbUseASIO")->isChecked());
        QCOMPARE(Link->Calls.front(), std::string("driver 0")); // loaded when the dialog was made
    }

    void theTestTonePlaysThroughTheChosenDevice()
    {
        S->SmallBufferIndex = 2;
        // 15 ms at 44100 Hz is 661.5 frames, cut to 661 per buffer, the figure the checks below
        // use.
        S->NumBuffers = 6;
        Open();
        ClickRow("ListBox3", 1);
        Click("btnTestPlayback");
        QCOMPARE(Link->Calls.back(), std::string("wave 1"));
        QVERIFY(Form->TestTonePlaying());
        // While the tone plays, Test and the buffer controls are disabled; they come back once it
        // ends.
        for (const char* control : { "btnTestPlayback", "cbSmallBuf", "tbLatency" })
            QVERIFY2(!Child<QWidget>(control)->isEnabled(), control);
        QTRY_VERIFY_WITH_TIMEOUT(!Form->TestTonePlaying(), 20000);
        for (const char* control : { "btnTestPlayback", "cbSmallBuf", "tbLatency" })
            QVERIFY2(Child<QWidget>(control)->isEnabled(), control);

        SF_INFO info {};
        // Opened with libsndfile to read what the test tone wrote.
        SNDFILE* f = sf_open(Link->WavPath.c_str(), SFM_READ, &info);
        QVERIFY(f);
        // Two channels of int16 per frame, so the buffer holds frames × 2 values.
        std::vector<int16_t> samples(static_cast<size_t>(info.frames) * 2);
        sf_readf_short(f, samples.data(), info.frames);
        sf_close(f);
        QCOMPARE(info.samplerate, 44100);
        QCOMPARE(info.channels, 2);
        // Six silent buffers of 661 frames, then the tone.
        QVERIFY(info.frames > 6 * 661 + 44100);
        // Samples are interleaved left and right, so 6 × 661 silent frames are 2 × 6 × 661 zero
        // samples.
        for (size_t i = 0; i < 2 * 6 * 661; ++i)
            QCOMPARE(samples[i], int16_t(0));
        // The left sample of the second tone frame, frame 6 × 661 + 1, is 208; the peak over the
        // whole file is 5000.
        QCOMPARE(samples[2 * (6 * 661 + 1)], int16_t(208));
        QVERIFY(*std::max_element(samples.begin(), samples.end()) == 5000);
    }
};

// Runs every private slot; a QApplication must exist first, since the tests build widgets.
int RunSetupFormTests(int argc, char** argv)
{
    SetupFormTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "SetupFormTest.moc"
