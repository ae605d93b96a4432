// The main window on Qt's offscreen platform, over a real session and engine with fake
// devices: creation from the settings (the volume start rule, reverb values), the captions and
// menu states of engine start and stop, the setup dialog's stop and restart, the level bars,
// the channel grid (volume notice, mute by double-click, panic, reset, preset names), the
// latency label, and exit writing the settings.

#include <filesystem>
#include <thread>

#include <QAccessible>
#include <QCheckBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "app/AppFixture.h"
#include "engine/EngineState.h"
#include "engine/SynthRender.h"
#include "gui/LevelBar.h"
#include "gui/MainForm.h"
#include "gui/ShellDialogs.h"
#include "gui/TracksInfoGrid.h"
#include "gui/dialogs/QtMessageSink.h"
#include "midi/MidiInputDevice.h"
#include "reverb/fReeverbModule.h"
#include "settings/IniFile.h"
#include "support/TestSupport.h"

using namespace velotone;
namespace fs = std::filesystem;

namespace {

// Records what the window asks of the dialogs; the setup dialog notes whether the engine ran
// while it was shown.
class TRecordingDialogs final : public TShellDialogs {
public:
    explicit TRecordingDialogs(TMainForm& Form)
        : Form(Form)
    {
    }
    void ShowSetup() override
    {
        ++SetupShown;
        RunningDuringSetup = Form.Running();
    }
    bool SetupVisible() const override { return false; }
    void RaiseSetup() override { }
    void ChooseDefaultSoundFont() override { ++ChooserShown; }
    void ShowAbout() override { }
    void LatencyChanged(int NumBuffers, const QString& Text) override
    {
        LatencyBuffers = NumBuffers;
        LatencyText = Text;
    }

    TMainForm& Form;
    int SetupShown = 0;
    int ChooserShown = 0;
    bool RunningDuringSetup = true;
    int LatencyBuffers = 0;
    QString LatencyText;
};

// Settings that ran this version before with autostart off: no first-run form, no question.
std::string QuietSettings(const fs::path& SoundFont, const std::string& Extra = "")
{
    return "[Options]\nMidiInputPort0=0\n" + Extra + "[Files]\nDefault SoundFont=" + SoundFont.string()
        + "\nCurrent version=1.030\nLast version check=2999-01-01\n";
}

// A tone SoundFont with two named presets, and a second file for override rows.
void WriteFixtureSoundFonts(const fs::path& Default, const fs::path& Other)
{
    test::TSf2Builder b;
    const int s = b.AddSample(
        { .Name = "sine", .Frames = test::TSf2Builder::Sine(2000, 50), .LoopStart = 0, .LoopEnd = 2000 });
    const int i
        = b.AddInstrument({ "tone", { { { test::TSf2Gen::Set(54, 1), test::TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "Tone", 0, 0, { { { test::TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "Kit", 0, 128, { { { test::TSf2Gen::Inst(i) } } } });
    b.WriteTo(Default);
    test::WriteToneSoundFont(Other);
}

} // namespace

class MainFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TTempDir> Dir;
    std::unique_ptr<test::TRecordingMessageSink> Messages;
    std::unique_ptr<test::TLogCapture> LogLines;
    std::unique_ptr<TSettings> Settings;
    TAppOptions Options;
    TAppBackends Backends;
    std::unique_ptr<TAppSession> Session;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<TRecordingDialogs> Dialogs;

    fs::path SoundFont() const { return *Dir / "default.sf2"; }
    fs::path OtherSoundFont() const { return *Dir / "other.sf2"; }
    fs::path Ini() const { return *Dir / "config" / "Orvalis" / "Velotone.ini"; }

    // The program block with the given settings file; the start-up sequence has run.
    void Open(const std::string& SettingsText, const test::TFakeSetup& Setup = {})
    {
        test::WriteTextFile(Ini(), SettingsText);
        Create(Setup);
        QVERIFY(Form->RunStartup());
    }

    // The program block up to the start-up sequence.
    void Create(const test::TFakeSetup& Setup = {})
    {
        Settings = std::make_unique<TSettings>();
        Backends = test::FakeBackends(Setup);
        TAppEnvironment env;
        env.Folders = { (*Dir / "program").string(), (*Dir / "config").string() };
        env.SystemSoundFont = (*Dir / "none.sf2").string();
        Session = std::make_unique<TAppSession>(*Settings, Options, Backends, env);
        Form = std::make_unique<TMainForm>(*Session, *Settings);
        QVERIFY(Form->Created());
        Session->LoadOverrideTable();
        QVERIFY(Session->PrepareSetup());
        Form->ShowLatency();
        Dialogs = std::make_unique<TRecordingDialogs>(*Form);
        Form->SetDialogs(Dialogs.get());
    }

    void Close()
    {
        if (Form) {
            Form->Exit();
            Form->SetDialogs(nullptr);
        }
        Dialogs.reset();
        Form.reset();
        Session.reset();
    }

    TEngine& Engine() { return Session->Synth()->Engine(); }
    QString Cell(int Track, int Column) const { return Form->TracksInfoGrid->Text(Track, Column); }

    // Hands a MIDI message to the engine as the input device's thread would.
    void Midi(uint8_t Status, uint8_t Data1, uint8_t Data2)
    {
        Session->Synth()->Event(0, Status, Data1, Data2);
    }

private slots:
    void init()
    {
        Dir = std::make_unique<test::TTempDir>();
        Messages = std::make_unique<test::TRecordingMessageSink>();
        LogLines = std::make_unique<test::TLogCapture>();
        Options = {};
        WriteFixtureSoundFonts(SoundFont(), OtherSoundFont());
    }

    void cleanup()
    {
        Close();
        LogLines.reset();
        Messages.reset();
        Dir.reset();
    }

    // Both levels start equal: the link moves the right bar with the left one, unless the left
    // bar stays at its design position 100; clamped to 0..300.
    void volumeStartRule_data()
    {
        QTest::addColumn<int>("storedLeft");
        QTest::addColumn<int>("storedRight");
        QTest::addColumn<int>("both");
        QTest::newRow("150/50") << 150 << 50 << 150;
        QTest::newRow("100/50") << 100 << 50 << 50;
        QTest::newRow("0/200") << 0 << 200 << 0;
        QTest::newRow("999/20") << 999 << 20 << 300;
        QTest::newRow("100/100") << 100 << 100 << 100;
    }
    void volumeStartRule()
    {
        QFETCH(int, storedLeft);
        QFETCH(int, storedRight);
        QFETCH(int, both);
        Open(QuietSettings(SoundFont(),
            "LVolLevel=" + std::to_string(storedLeft) + "\nRVolLevel=" + std::to_string(storedRight) + "\n"));
        QCOMPARE(Form->LeftVolumeBar->value(), both);
        QCOMPARE(Form->RightVolumeBar->value(), both);
        QCOMPARE(int(Settings->LVolLevel.load()), both);
        QCOMPARE(int(Settings->RVolLevel.load()), both);
        QCOMPARE(Settings->LGain.load(), float(both) / 100.0f);
        QCOMPARE(Form->LeftVolumeBar->toolTip(), QString::number(both));
        QVERIFY(Form->VolumesLinked());
    }

    void unlinkAndRelinkTakesTheMean()
    {
        Open(QuietSettings(SoundFont()));
        Form->ToggleVolumeLink();
        QVERIFY(!Form->VolumesLinked());
        Form->LeftVolumeBar->setValue(200);
        Form->RightVolumeBar->setValue(100);
        QCOMPARE(int(Settings->LVolLevel.load()), 200);
        QCOMPARE(int(Settings->RVolLevel.load()), 100);
        Form->ToggleVolumeLink();
        QVERIFY(Form->VolumesLinked());
        QCOMPARE(Form->LeftVolumeBar->value(), 150);
        QCOMPARE(Form->RightVolumeBar->value(), 150);
        // Linked again: the right bar follows the left one.
        Form->LeftVolumeBar->setValue(90);
        QCOMPARE(int(Settings->RVolLevel.load()), 90);
    }

    void latencyLabelIsBlockLengthTimesBuffers_data()
    {
        QTest::addColumn<int>("smallBuffer");
        QTest::addColumn<int>("buffers");
        QTest::addColumn<QString>("label");
        QTest::newRow("6 x 15 ms") << 2 << 6 << "90 ms";
        QTest::newRow("3 x 30 ms") << 4 << 3 << "90 ms";
        QTest::newRow("18 x 10 ms") << 0 << 18 << "180 ms";
        QTest::newRow("1 x 12 ms") << 1 << 1 << "12 ms";
    }
    void latencyLabelIsBlockLengthTimesBuffers()
    {
        QFETCH(int, smallBuffer);
        QFETCH(int, buffers);
        QFETCH(QString, label);
        Open(QuietSettings(SoundFont(), "Small Buffer Size=" + std::to_string(smallBuffer) + "\n"));
        Form->SetLatencyPosition(buffers == 1 ? 2 : 1); // a change, whatever the start position
        Form->SetLatencyPosition(buffers);
        QCOMPARE(Form->LatencyLabel->text(), label);
        QCOMPARE(int(Settings->NumBuffers.load()), buffers);
        QCOMPARE(Dialogs->LatencyText, label);
        QCOMPARE(Dialogs->LatencyBuffers, buffers);
    }

    // The picture of the track: green to 79, lime to 99, red from 100, white from the level on.
    void levelBarColoursAtLevel120()
    {
        const QImage bar = PaintLevelBar(120);
        QCOMPARE(bar.size(), QSize(300, 1));
        struct RSpan {
            int From, To;
            QRgb Colour;
        };
        for (const RSpan& span : { RSpan { 0, 79, LevelGreen }, RSpan { 80, 99, LevelLime },
                 RSpan { 100, 119, LevelRed }, RSpan { 120, 299, LevelEmpty } })
            for (int x = span.From; x <= span.To; ++x)
                QCOMPARE(bar.pixel(x, 0) & 0xFFFFFF, span.Colour & 0xFFFFFF);

        Open(QuietSettings(SoundFont()));
        Form->ShowLeftPeak(120);
        QCOMPARE(Form->LeftVolumeText->text(), QString("120 %"));
        QCOMPARE(Form->LeftVolumeBar->LevelPicture(), bar);
        // Stretched over the bar's track (the handle moved out of the way, to the right end):
        // green at a fifth, red at 37 % (level 110 of 300), white at 60 %.
        Form->LeftVolumeBar->setValue(300);
        Form->resize(400, Form->height());
        Form->show();
        const QImage shot = Form->LeftVolumeBar->grab().toImage();
        const int y = shot.height() / 2;
        const auto at = [&](int Percent) { return shot.pixel(shot.width() * Percent / 100, y) & 0xFFFFFF; };
        QCOMPARE(at(20), LevelGreen & 0xFFFFFF);
        QCOMPARE(at(37), LevelRed & 0xFFFFFF);
        QCOMPARE(at(60), LevelEmpty & 0xFFFFFF);
    }

    // Play and Sleep, from the button and from the menu: caption, button, menu items, tray.
    void startAndStopCaptionsButtonsAndMenu()
    {
        Open(QuietSettings(SoundFont()));
        QCOMPARE(Form->windowTitle(), QString("Velotone (V. 1.030) - Sleeping"));
        QVERIFY(Form->Tray().PlayItem->isEnabled());
        QVERIFY(!Form->Tray().StopItem->isEnabled());
        QVERIFY(Form->Tray().ShowTracksItem->isEnabled());
        QVERIFY(Form->Tray().OptionsItem->isEnabled());
        // The tray and the status bar say where the keyboard goes: our fake input is a port of the system.
        QCOMPARE(Form->Tray().Hint(), QString(TrayHintSleeping) + "\nMIDI input: fake midi");
        QCOMPARE(Form->StatusText(), QString("MIDI input: fake midi"));

        Form->PlayButton->click();
        QVERIFY(Form->Running());
        QCOMPARE(Form->windowTitle(), QString("Velotone (V. 1.030) - Playing"));
        QCOMPARE(Form->PlayButton->text(), QString("&Sleep"));
        QVERIFY(!Form->Tray().PlayItem->isEnabled());
        QVERIFY(Form->Tray().StopItem->isEnabled());
        QCOMPARE(Form->Tray().Image(), TTrayImage::Playing);
        QCOMPARE(Form->Tray().Hint(), QString(TrayHintPlaying) + "\nMIDI input: fake midi");
        QVERIFY(Settings->ShowActivity.load());

        Form->Tray().StopItem->trigger();
        QVERIFY(!Form->Running());
        QCOMPARE(Form->windowTitle(), QString("Velotone (V. 1.030) - Sleeping"));
        QCOMPARE(Form->PlayButton->text(), QString("&Play"));
        QCOMPARE(Form->Tray().Image(), TTrayImage::Sleeping);
        QVERIFY(!Settings->ShowActivity.load());
        QVERIFY(LogLines->Contains("Velotone ON"));
        QVERIFY(LogLines->Contains("Velotone OFF"));
    }

    // Autostart: the engine plays at once and Panic is enabled; the window waits in the tray,
    // or minimised where there is no notification area (offscreen has none).
    void autostartPlaysAndKeepsTheWindowOutOfTheWay()
    {
        Open(QuietSettings(SoundFont(), "Start up=1\n"));
        QVERIFY(Form->Running());
        QVERIFY(Form->isMinimized());
        QVERIFY(Form->Tray().PanicItem->isEnabled());
        QCOMPARE(Form->Tray().Image(), TTrayImage::Playing);
        Form->ShowTracksList();
        QVERIFY(Form->isVisible());
        QCOMPARE(Form->windowTitle(), QString("Velotone (V. 1.030) - Playing"));
    }

    // A second start with the same settings file is refused with status 1 and asks this one,
    // through the instance lock's socket, to show its window: it comes back from the task bar.
    void secondStartShowsTheRunningWindow()
    {
        Open(QuietSettings(SoundFont(), "Start up=1\n"));
        QVERIFY(Form->isMinimized());
        TSettings secondSettings;
        TAppEnvironment env;
        env.Folders = { (*Dir / "program").string(), (*Dir / "config").string() };
        env.SystemSoundFont = (*Dir / "none.sf2").string();
        {
            TAppSession second(secondSettings, Options, Backends, env);
            const TStep started = second.Start();
            QVERIFY(!started);
            QCOMPARE(started.Error(), TExitReason::AlreadyRunning);
        }
        QCOMPARE(ExitCodeFor(TExitReason::AlreadyRunning), 1);
        QCOMPARE(Messages->Texts(), std::vector<std::string> { "Velotone is already running" });
        QTRY_VERIFY(Form->isVisible() && !Form->isMinimized());
        QVERIFY(LogLines->Contains("A second start asked to show the window"));
        QVERIFY(Form->Running());
    }

    // An engine that cannot open its output stays asleep and says why, and may be started again.
    void failedStartStaysSleeping()
    {
        test::TFakeSetup setup;
        setup.WaveOpenResult = Fail(TErrorCode::Busy, "busy");
        Open(QuietSettings(SoundFont()), setup);
        Form->TogglePlaying();
        QVERIFY(!Form->Running());
        QCOMPARE(Form->windowTitle(), QString("Velotone (V. 1.030) - Sleeping"));
        QCOMPARE(Form->PlayButton->text(), QString("&Play"));
        QVERIFY(Form->PlayButton->isEnabled());
        QVERIFY(Form->Tray().PlayItem->isEnabled());
        QCOMPARE(Form->StatusText(), QString(NotStartedText));
        QCOMPARE(Form->Tray().Image(), TTrayImage::Sleeping);
        QCOMPARE(Messages->Count(), size_t(1));
    }

    // The JACK server goes away while playing: the status bar and the tray say so within a few
    // polls, and say it is back once the watchdog has opened the driver again.
    void aLostServerShowsInTheStatusBarAndComesBack()
    {
        test::TFakeSetup setup;
        setup.Drivers = { "JACK" };
        setup.Host = std::make_shared<test::THostState>();
        Options.Jack = true;
        Open(QuietSettings(SoundFont()), setup);
        Form->TogglePlaying();
        QVERIFY(Form->Running());

        setup.Host->Lost = true;
        QTRY_COMPARE(Form->StatusText(), QString("Audio output lost: JACK"));
        QCOMPARE(Form->Tray().Image(), TTrayImage::Sleeping);
        QCOMPARE(Form->Tray().Hint(), QString("Audio output lost: JACK"));

        // The fake driver answers again as soon as it is asked (the watchdog retries every second).
        QTRY_COMPARE_WITH_TIMEOUT(Form->StatusText(), QString("Audio output back: JACK"), 5000);
        QCOMPARE(Form->Tray().Image(), TTrayImage::Playing);
        QVERIFY(Form->Running());
    }

    void setupDialogStopsAndRestartsTheEngine()
    {
        Open(QuietSettings(SoundFont()));
        Form->OpenSetup(); // sleeping: stays asleep
        QCOMPARE(Dialogs->SetupShown, 1);
        QVERIFY(!Dialogs->RunningDuringSetup);
        QVERIFY(!Form->Running());

        Form->TogglePlaying();
        Form->Tray().OptionsItem->trigger(); // runs from the event loop
        QTRY_COMPARE(Dialogs->SetupShown, 2);
        QVERIFY(!Dialogs->RunningDuringSetup);
        QVERIFY(Form->Running());
        QCOMPARE(Form->windowTitle(), QString("Velotone (V. 1.030) - Playing"));
    }

    // The tray's "Play" starts and "Stop" stops, each whatever the state (a stale menu, a double
    // trigger): neither toggles; only the window's button does.
    void trayPlayAndStopDoNotToggle()
    {
        Open(QuietSettings(SoundFont()));
        TTrayIcon& tray = Form->Tray();
        for (int i = 0; i < 2; ++i) {
            tray.PlayItem->setEnabled(true);
            tray.PlayItem->trigger();
            QVERIFY(Form->Running());
            QCOMPARE(Form->PlayButton->text(), QString("&Sleep"));
        }
        for (int i = 0; i < 2; ++i) {
            tray.StopItem->setEnabled(true);
            tray.StopItem->trigger();
            QVERIFY(!Form->Running());
            QCOMPARE(Form->PlayButton->text(), QString("&Play"));
        }
        Form->TogglePlaying();
        QVERIFY(Form->Running());
        Form->TogglePlaying();
        QVERIFY(!Form->Running());
    }

    // A volume controller of 100 on MIDI channel 0 shows in row 01, column Vol.
    void volumeControllerShowsInItsRow()
    {
        Open(QuietSettings(SoundFont()));
        Form->show();
        Form->TogglePlaying();
        Midi(0xB0, 7, 100);
        Midi(0xB9, 7, 64);
        QTRY_COMPARE(Cell(1, TTracksInfoGrid::ColVolume), QString("100"));
        QTRY_COMPARE(Cell(10, TTracksInfoGrid::ColVolume), QString("64"));
        QCOMPARE(Cell(2, TTracksInfoGrid::ColVolume), QString("100")); // from the reset at the fresh start
        // Stopping empties the activity and volume columns.
        Form->TogglePlaying();
        QCOMPARE(Cell(1, TTracksInfoGrid::ColVolume), QString());
    }

    // A sounding note shows in Act; the polyphony shows in the status bar while MIDI is recent.
    void activityAndPolyphonyWhilePlaying()
    {
        Open(QuietSettings(SoundFont()));
        Form->show();
        Form->TogglePlaying();
        Midi(0x90, 60, 100);
        QTRY_COMPARE(Cell(1, TTracksInfoGrid::ColActivity), QString("1"));
        QTRY_COMPARE(Form->StatusText(), QString("Polyphony = 1"));
        QCOMPARE(Cell(2, TTracksInfoGrid::ColActivity), QString()); // written only when it changes
        Midi(0x80, 60, 0);
    }

    // Double-clicking a row mutes its channel: "MUTE", grey text, notes off; again: cleared.
    void doubleClickMutesAndUnmutes()
    {
        Open(QuietSettings(SoundFont()));
        Form->show();
        Form->TogglePlaying();
        Midi(0x93, 60, 100);
        QTRY_COMPARE(Cell(4, TTracksInfoGrid::ColActivity), QString("1"));

        QTableWidget* grid = Form->TracksInfoGrid;
        const QRect cell = grid->visualItemRect(grid->item(3, TTracksInfoGrid::ColPreset));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(grid->currentRow(), 3);
        QCOMPARE(Cell(4, TTracksInfoGrid::ColActivity), QString("MUTE"));
        QCOMPARE(int(Engine().ChannelTable[3].Audible.load()), 0);
        QVERIFY(Form->TracksInfoGrid->MutedLook(4));
        QCOMPARE(
            grid->item(3, TTracksInfoGrid::ColProgram)->foreground().color(), TTracksInfoGrid::MutedText);
        // The voices stop; the cell keeps "MUTE" while the engine reports 0 voices.
        QTRY_COMPARE(Form->TracksInfoGrid->StoredActivity(4), 0);
        Midi(0x93, 62, 100); // dropped on arrival
        QTest::qWait(300);
        QCOMPARE(Cell(4, TTracksInfoGrid::ColActivity), QString("MUTE"));

        Form->ToggleSelectedTrackMute();
        QCOMPARE(Cell(4, TTracksInfoGrid::ColActivity), QString());
        QCOMPARE(int(Engine().ChannelTable[3].Audible.load()), 1);
        QVERIFY(!Form->TracksInfoGrid->MutedLook(4));
    }

    void panicEmptiesActivityAndResetShowsVolume100()
    {
        Open(QuietSettings(SoundFont()));
        Form->show();
        Form->TogglePlaying();
        Midi(0x90, 60, 100);
        Midi(0xB0, 7, 30);
        QTRY_COMPARE(Cell(1, TTracksInfoGrid::ColActivity), QString("1"));
        QTRY_COMPARE(Cell(1, TTracksInfoGrid::ColVolume), QString("30"));

        Form->AllNotesOff();
        QCOMPARE(Cell(1, TTracksInfoGrid::ColActivity), QString());
        QTRY_COMPARE(Form->TracksInfoGrid->StoredActivity(1), 0); // the voice was released

        Form->ResetButton->click();
        QTRY_COMPARE(Cell(1, TTracksInfoGrid::ColVolume), QString("100"));
        QTRY_COMPARE(Cell(16, TTracksInfoGrid::ColVolume), QString("100"));
        QCOMPARE(Cell(1, TTracksInfoGrid::ColActivity), QString());
    }

    // Channel numbers, bank:program, preset names; "*" for a preset from another SoundFont.
    void gridShowsChannelsAndPresets()
    {
        const std::string overrides
            = "[Bank 0 Override]\n5=" + OtherSoundFont().string() + "|Tone|000:000|0\n";
        Open(QuietSettings(SoundFont()) + overrides);
        Form->show();
        for (int track = 1; track <= 16; ++track)
            QCOMPARE(Cell(track, TTracksInfoGrid::ColChannel), QString::asprintf("%.2d", track));
        QCOMPARE(Cell(1, TTracksInfoGrid::ColProgram), QString("000:000"));
        QCOMPARE(Cell(1, TTracksInfoGrid::ColPreset), QString("Tone"));
        QCOMPARE(Cell(10, TTracksInfoGrid::ColProgram), QString("128:000"));
        QCOMPARE(Cell(10, TTracksInfoGrid::ColPreset), QString("Kit"));
        QCOMPARE(Form->TracksInfoGrid->horizontalHeaderItem(4)->text(), QString("Preset/Instrument"));
        QVERIFY(Form->TracksInfoGrid->columnWidth(1) >= 25); // wider where "MUTE" needs it

        Form->TogglePlaying();
        Midi(0xC2, 5, 0); // program 5 comes from the override file
        QTRY_COMPARE(Cell(3, TTracksInfoGrid::ColPreset), QString("*Tone"));
        QCOMPARE(Cell(3, TTracksInfoGrid::ColProgram), QString("000:005"));
        Midi(0xC3, 77, 0); // nothing answers 0:77: the first preset of the default file plays
        QTRY_COMPARE(Cell(4, TTracksInfoGrid::ColProgram), QString("000:077"));
        QCOMPARE(Cell(4, TTracksInfoGrid::ColPreset), QString("Tone"));
    }

    // Reverb controls: the reset values, and changes reaching the running reverb at once.
    void reverbControlsReachTheRunningReverb()
    {
        Open(QuietSettings(SoundFont()) + "[Reveeerb]\nRoom size=1\nRoom width=10\nAmount=20\nState=0\n");
        QCOMPARE(Form->ReverbRoomSlider->value(), 1);
        QCOMPARE(Form->ReverbWidthSlider->value(), 10);
        QCOMPARE(Form->ReverbWidthText->text(), QString("10"));
        QCOMPARE(Form->ReverbAmountSlider->value(), 20);
        QVERIFY(!Form->ReverbBox->isChecked());

        Form->TogglePlaying();
        const TfReeverb& reverb = Session->Synth()->Render()->Reverb();
        QCOMPARE(reverb.Wet(), 0.2f);
        Form->ReverbAmountSlider->setValue(70);
        QCOMPARE(reverb.Wet(), 0.7f);
        QCOMPARE(Form->ReverbAmountText->text(), QString("70"));
        Form->ResetReverbButton->click();
        QCOMPARE(Form->ReverbRoomSlider->value(), 3);
        QCOMPARE(Form->ReverbWidthSlider->value(), 80);
        QCOMPARE(Form->ReverbAmountSlider->value(), 50);
        QCOMPARE(reverb.Wet(), 0.5f);
        QCOMPARE(reverb.Comb(0, 0).Feedback(), 0.95f);
        Form->ReverbBox->click();
        QVERIFY(Session->Synth()->Render()->ReverbOn());
    }

    // Exit writes the window position, the reverb values, the volume levels and the buffers.
    void exitWritesTheSettings()
    {
        Open(QuietSettings(SoundFont()));
        Form->show();
        Form->move(40, 50);
        const QPoint at = Form->pos();
        Form->ReverbAmountSlider->setValue(33);
        Form->LeftVolumeBar->setValue(120);
        Form->SetLatencyPosition(9);
        Form->TogglePlaying();
        Form->ExitButton->click();
        QVERIFY(Form->Ended());
        const TIniFile ini(Ini().string());
        QCOMPARE(ini.ReadInteger("Options", "Form left", -1), at.x());
        QCOMPARE(ini.ReadInteger("Options", "Form top", -1), at.y());
        QCOMPARE(ini.ReadInteger("Reveeerb", "Amount", -1), 33);
        QCOMPARE(ini.ReadInteger("Reveeerb", "Room size", -1), 3);
        QCOMPARE(ini.ReadInteger("Options", "LVolLevel", -1), 120);
        QCOMPARE(ini.ReadInteger("Options", "RVolLevel", -1), 120);
        QCOMPARE(ini.ReadInteger("Options", "Num buffers", -1), 9);
        QVERIFY(LogLines->Contains("Form destroy"));
    }

    // Without a notification area (the offscreen platform has none): "Hide" minimises, and the
    // window manager's close ends the program instead of leaving it invisible.
    void withoutANotificationAreaTheWindowStaysReachable()
    {
        QVERIFY(!TTrayIcon::Available());
        Open(QuietSettings(SoundFont()));
        Form->show();
        Form->HideButton->click();
        QVERIFY(Form->isMinimized() || Form->windowState().testFlag(Qt::WindowMinimized));
        QVERIFY(!Form->Ended());
        Form->ShowTracksList();
        QVERIFY(!Form->isMinimized());
        Form->close();
        QVERIFY(Form->Ended());
        QCOMPARE(TIniFile(Ini().string()).ReadInteger("Reveeerb", "Amount", -1), 50);
    }

    // SIGTERM while a first-run form is open: the form closes, the sequence stops before the
    // engine starts, and the program ends writing its settings.
    void exitWhileAStartUpFormIsOpen()
    {
        Options.SoundFont = SoundFont().string();
        fs::create_directories(Ini().parent_path()); // a fresh per-user folder
        Create();
        bool formWasOpen = false;
        QString midiLine;
        QTimer::singleShot(50, Form.get(), [&] {
            QWidget* form = QApplication::activeModalWidget();
            formWasOpen = form != nullptr;
            if (const auto* line = form ? form->findChild<QLabel*>("laMidiInput") : nullptr)
                midiLine = line->text();
            Form->Exit();
        });
        const TStep started = Form->RunStartup();
        QVERIFY(!started);
        QCOMPARE(started.Error(), TExitReason::CleanStop);
        QVERIFY(formWasOpen);
        // The hints say where the keyboard goes; a first start with no input of our own has none.
        QCOMPARE(midiLine, QString("MIDI input: none chosen (Options)"));
        QVERIFY(Form->Ended());
        QVERIFY(!Session->Synth());
        QCOMPARE(LogLines->CountOf("Form destroy"), size_t(1));
        const TIniFile ini(Ini().string());
        QCOMPARE(ini.ReadInteger("Reveeerb", "Amount", -1), 50);
        QVERIFY(!ini.Load().Find("Files", "Current version")); // the sequence stopped at the hints
    }

    // A message from another thread (a SoundFont opened by the MIDI thread) never waits for the
    // window: it is answered at once and shown by the main thread later.
    void messagesFromOtherThreadsDoNotWait()
    {
        TQtMessageSink sink;
        TMsgButton answer = TMsgButton::Ok;
        std::thread midi(
            [&] { answer = ShowUserMessage(TMsgKind::Error, "from another thread", MbAbort | MbRetry); });
        midi.join(); // returned without the main thread's help
        QCOMPARE(answer, TMsgButton::Abort);

        QString shown;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                box->done(QMessageBox::Retry);
            }
        });
        closer.start(10);
        QTRY_COMPARE(shown, QString("from another thread"));
    }

    // Controls a screen reader and the end-to-end test find by name.
    void accessibleNames()
    {
        Open(QuietSettings(SoundFont()));
        QCOMPARE(Form->LeftVolumeBar->accessibleName(), QString("Left"));
        QCOMPARE(Form->RightVolumeBar->accessibleName(), QString("Right"));
        QCOMPARE(Form->ReverbAmountSlider->accessibleName(), QString("Amount"));
        QCOMPARE(Form->ReverbWidthSlider->accessibleName(), QString("Width"));
        QCOMPARE(Form->ReverbRoomSlider->accessibleName(), QString("Size"));
        QCOMPARE(Form->LatencySlider->accessibleName(), QString("Latency"));
        QCOMPARE(Form->TracksInfoGrid->accessibleName(), QString("Tracks list"));
        QCOMPARE(Form->LinkVolumesButton->accessibleName(), QString("Link left and right"));
        // The two "Reset" buttons are told apart; the tool bar answers to Alt and a letter.
        QCOMPARE(Form->ResetReverbButton->accessibleName(), QString("Reset reverb"));
        QCOMPARE(Form->ResetButton->accessibleName(), QString("Reset controllers"));
        for (auto [button, name, keys] :
            { std::tuple { Form->HideButton, "Hide", "Alt+H" }, { Form->OptionsButton, "Options", "Alt+O" },
                { Form->PlayButton, "Play", "Alt+P" }, { Form->ExitButton, "EXIT", "Alt+X" } }) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
            QCOMPARE(a->text(QAccessible::Name), QString(name));
            QCOMPARE(button->shortcut(), QKeySequence(keys));
        }
        // "MUTE" fits its column whole, 2 pixels in from the edge.
        const TTracksInfoGrid& grid = *Form->TracksInfoGrid;
        QVERIFY(grid.columnWidth(TTracksInfoGrid::ColActivity)
            >= grid.fontMetrics().horizontalAdvance("MUTE") + 2);
        QCOMPARE(Form->HideButton->toolTip(), QString("Hide this form\nMinimize to notification area"));
        QCOMPARE(Form->TracksInfoGrid->toolTip(), QString("Double-click to mute/unmute."));
        // The program names its callback output JACK everywhere, as the setup dialog does.
        QCOMPARE(Form->LatencyGroup->title(), QString("Latency when not using the low-latency output"));
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    MainFormTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "MainFormTest.moc"
