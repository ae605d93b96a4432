// The main window's behaviour: creation, the start-up sequence, engine start and stop, the
// display of what the engine hands over, the volume, latency and reverb controls, exit.
#include "gui/MainForm.h"

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSocketNotifier>
#include <QToolButton>

#include "common/Log.h"
#include "engine/Synth.h"
#include "gui/AppIcons.h"
#include "gui/HintsForm.h"
#include "gui/LevelBar.h"
#include "gui/ShellDialogs.h"
#include "gui/TracksInfoGrid.h"
#include "soundfont/Sf2File.h"
#include "soundfont/Sf2Presets.h"

namespace velotone {

namespace {

// Pads both numbers to at least three digits, so bank 128 with program 5 gives "128:005" and bank
// 0 with program 0 gives "000:000".
QString BankProgram(int Bank, int Program)
{
    return QString::asprintf("%.3d:%.3d", Bank, Program);
}

} // namespace

// Every command method creates one of these on entry. Busy then counts the commands that are still
// on the stack, and a pending exit waits until the outermost one has returned.
class TMainForm::TCommandScope {
public:
    explicit TCommandScope(TMainForm& Form)
        : F(Form)
    {
        ++F.Busy;
    }
    ~TCommandScope()
    {
        // Only the last scope to end runs DoExit. RunStartup calling Play, for example, holds Busy
        // at 2, and only the return from RunStartup brings it to 0. The IsEnded test keeps DoExit
        // from running twice when an exit already finished on another path.
        if (--F.Busy == 0 && F.ExitPending && !F.IsEnded)
            F.DoExit();
    }
    // Copies are not allowed, so that each increment of Busy has exactly one matching decrement.
    TCommandScope(const TCommandScope&) = delete;
    TCommandScope& operator=(const TCommandScope&) = delete;

private:
    TMainForm& F;
};

QString MainCaption(const std::string& ProgramVersion, bool Running)
{
    return QString("Velotone (V. %1) - ").arg(QString::fromStdString(ProgramVersion))
        + (Running ? "Playing" : "Sleeping");
}

// --- creation --------------------------------------------------------------------------------

TMainForm::TMainForm(TAppSession& AppSession, TSettings& Settings, QWidget* Parent)
    : QMainWindow(Parent)
    , Session(AppSession)
    , S(Settings)
{
    Log(">> TMainForm.FormCreate");
    setWindowTitle(MainCaption(S.ProgramVersion, false));
    setWindowIcon(SvgIcon("velotone"));
    // A dialog's border without title-bar buttons: the window is left through "Hide" and "EXIT".
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    // The controls must exist before ConnectControls takes their pointers. Connecting before the
    // settings are applied means the values set later also run the handlers, which write them into
    // the settings and the gains.
    BuildControls();
    ConnectControls();
    if (TTrayIcon::Available())
        TrayIcon.Show();

    // The hooks are handed to the session before ReadSettings, which is the first session call
    // that follows.
    Session.SetDesktopHooks(StartupHooks());
    Creation = Session.ReadSettings();
    // When the settings fail, the controls keep their built-in values, and RunStartup gives this
    // same result back without doing anything.
    if (!Creation) {
        Log("<< TMainForm.FormCreate");
        return;
    }
    ApplySettingsToControls();
    TracksInfoGrid->setToolTip("Double-click to mute/unmute.");
    // This is copied now because the start-up checks run later and may change S.AutoStart. The
    // choice to play uses the current value, while the choice to keep the window hidden uses this
    // copy.
    AutoStartAtCreation = S.AutoStart;
    Log("<< TMainForm.FormCreate");
}

TMainForm::~TMainForm()
{
    // Stops the ticks so that no timeout reaches PollEngine while the window is being torn down.
    PollTimer.stop();
}

// A setValue that does not change a slider emits nothing. The labels are therefore written here
// directly: the amount slider starts at 50, so a stored amount of 50 fires no handler and leaves
// its text untouched.
void TMainForm::ApplySettingsToControls()
{
    // Both levels end equal: the link is on at every start (see LeftVolumeMoved).
    SetLeftVolume(S.LVolLevel.load());
    // The link is on, so the left call has already moved both bars. With L=120 and R=90 both first
    // go to 120, and this call then brings both to 90.
    SetRightVolume(S.RVolLevel.load());

    const int room = S.RoomSize.load();
    const int width = S.RoomWidth.load();
    const int amount = S.ReverbAmount.load();
    const bool on = S.ReverbOn.load();
    ReverbRoomSlider->setValue(room);
    ReverbWidthSlider->setValue(width);
    ReverbWidthText->setText(QString::number(width));
    ReverbAmountSlider->setValue(amount);
    ReverbAmountText->setText(QString::number(amount));
    // The box starts checked, so only a stored "off" emits toggled and reaches ReverbToggled.
    ReverbBox->setChecked(on);
}

TStartupHooks TMainForm::StartupHooks()
{
    TStartupHooks hooks;
    // The tray shows the loading image while the session loads, with its loading hint.
    hooks.ShowLoading = [this] { TrayIcon.SetState(TTrayImage::Loading, TrayHintLoading); };
    hooks.ChooseDefaultSoundFont = [this] {
        if (Dialogs)
            Dialogs->ChooseDefaultSoundFont();
    };
    hooks.ShowHints = [this] {
        // exec runs a nested event loop. An Exit asked for meanwhile finds the RunStartup scope
        // active and is deferred until that scope ends.
        THintsForm hints(this, QString::fromStdString(Session.MidiInputHint()));
        hints.exec();
    };
    hooks.ShowNewOptions = [this] {
        TNewOptionsForm form(this);
        form.exec();
    };
    // Queued: it runs once the event loop does, with the engine already playing.
    hooks.StartVersionCheck = [this] { QTimer::singleShot(0, this, [this] { WeeklyVersionCheck(); }); };
    // This lets the session's checks see that an exit has been asked for, whether it is still
    // pending or already done.
    hooks.Ending = [this] { return ExitPending || IsEnded; };
    return hooks;
}

// --- start-up sequence -----------------------------------------------------------------------

TStep TMainForm::RunStartup()
{
    if (!Creation)
        return Creation;
    // The scope spans the checks and all their modal forms. When RunStartup returns, an exit asked
    // for inside them runs from the destructor, after the return value has been built.
    TCommandScope command(*this);
    if (TStep checked = Session.RunStartupChecks(); !checked)
        return checked;
    // An exit was chosen during the checks' forms, so the engine is not started.
    if (ExitPending)
        return TExitReason::CleanStop;

    if (S.AutoStart) {
        Play();
        TrayIcon.PanicItem->setEnabled(true);
    } else {
        TrayIcon.PlayItem->setEnabled(true);
    }
    TrayIcon.ShowTracksItem->setEnabled(true);
    TrayIcon.OptionsItem->setEnabled(true);
    // This tests the real state rather than the setting, because Play can fail and leave the
    // engine asleep.
    if (Running())
        ShowTrayState(TTrayImage::Playing, TrayHintPlaying);
    else
        ShowTrayState(TTrayImage::Sleeping, TrayHintSleeping);
    // The label is empty only when nothing has written to it yet, for example without autostart. A
    // failed Play has left NotStartedText there, and a successful one has already put the hint
    // there.
    if (StatusLabel->text().isEmpty())
        ShowMidiInputHint();

    // Polling of the engine hand-off and the devices starts only now, after the engine has been
    // started or left asleep.
    PollTimer.start(PollMs);
    // A second start asks through the instance lock's socket to see this window.
    if (Session.ShowRequestFd() >= 0) {
        ShowRequests = std::make_unique<QSocketNotifier>(Session.ShowRequestFd(), QSocketNotifier::Read);
        connect(ShowRequests.get(), &QSocketNotifier::activated, this, [this] {
            // TakeShowRequests reads what is pending on the descriptor. A count of 0 shows
            // nothing.
            if (Session.TakeShowRequests() > 0 && !IsEnded) {
                Log("A second start asked to show the window");
                ShowTracksList();
            }
        });
    }
    // Without autostart the window is placed and shown. With autostart and a tray it stays hidden
    // until the tray brings it up.
    if (!AutoStartAtCreation) {
        PlaceWindow();
        show();
    } else if (!TTrayIcon::Available()) {
        // Autostart hides the window in the tray; without one it waits in the task bar.
        PlaceWindow();
        showMinimized();
    }
    // An exit may have been asked for while Play ran or while the window was being shown.
    if (ExitPending)
        return TExitReason::CleanStop;
    return {};
}

// The weekly check beside the engine; an update it starts ends the program through Exit.
void TMainForm::WeeklyVersionCheck()
{
    // The scope makes an Exit during the check's own dialogs wait until this method returns.
    TCommandScope command(*this);
    if (!IsEnded && !ExitPending && Dialogs)
        Dialogs->CheckForNewVersion();
}

// Centred on the screen, unless a stored "Form left"/"Form top" of 0 or more replaces a coordinate.
void TMainForm::PlaceWindow()
{
    // The window is positioned only once. Later shows keep wherever the user has moved it.
    if (Placed)
        return;
    Placed = true;
    // adjustSize comes first so that width() and height() are the laid-out size. On a 1920 x 1080
    // area at 0,0 the centre is (959, 539), so a 400 x 600 window goes to (759, 239).
    adjustSize();
    QPoint at(0, 0);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        at = area.center() - QPoint(width() / 2, height() / 2);
    }
    // A negative stored coordinate leaves the centred value for that axis.
    if (S.FormLeft >= 0)
        at.setX(S.FormLeft);
    if (S.FormTop >= 0)
        at.setY(S.FormTop);
    move(at);
}

// --- engine start and stop -------------------------------------------------------------------

void TMainForm::TogglePlaying()
{
    // There is no scope here because Play and Sleep each open their own.
    if (Running())
        Sleep();
    else
        Play();
}

void TMainForm::Play()
{
    TCommandScope command(*this);
    // This guard makes repeated menu or button triggers harmless.
    if (IsEnded || Running())
        return;
    if (!Session.Play()) {
        // The engine said why (a message); it stays asleep and may be started again.
        Session.Sleep();
        StatusLabel->setText(NotStartedText);
    } else {
        ShowTrayState(TTrayImage::Playing, TrayHintPlaying);
        ShowMidiInputHint(); // the open input's own name
    }
    // This runs after both outcomes, so the button, menu and caption follow Running() rather than
    // what was attempted.
    ShowEngineState();
}

void TMainForm::Sleep()
{
    TCommandScope command(*this);
    if (IsEnded || !Running())
        return;
    // The activity and volume cells are emptied here because PollEngine stops applying hand-offs
    // once the synth is no longer started, and they would otherwise keep their last numbers.
    for (int track = 1; track <= TTracksInfoGrid::Tracks; ++track) {
        TracksInfoGrid->SetText(track, TTracksInfoGrid::ColActivity, QString());
        TracksInfoGrid->SetText(track, TTracksInfoGrid::ColVolume, QString());
    }
    Session.Sleep();
    ShowTrayState(TTrayImage::Sleeping, TrayHintSleeping);
    ShowMidiInputHint();
    ShowEngineState();
}

// The button, the menu items, the caption and ShowActivity after a start or stop.
void TMainForm::ShowEngineState()
{
    // PlayItem and StopItem are always opposite, and the button offers whichever action is not the
    // current state.
    const bool running = Running();
    TrayIcon.PlayItem->setEnabled(!running);
    TrayIcon.StopItem->setEnabled(running);
    PlayButton->setText(running ? "&Sleep" : "&Play");
    PlayButton->setIcon(SvgIcon(running ? "sleep" : "play"));
    S.ShowActivity = running;
    setWindowTitle(MainCaption(S.ProgramVersion, running));
}

void TMainForm::ShowTrayState(TTrayImage Image, const char* State)
{
    // The tray hint has two lines: the state text, then the session's MIDI input hint.
    TrayIcon.SetState(Image, QString(State) + "\n" + QString::fromStdString(Session.MidiInputHint()));
}

void TMainForm::ShowMidiInputHint()
{
    const QString hint = QString::fromStdString(Session.MidiInputHint());
    StatusLabel->setText(hint);
    StatusLabel->setToolTip(hint);
}

void TMainForm::OpenSetup()
{
    TCommandScope command(*this);
    if (IsEnded || !Dialogs)
        return;
    // A second "Options" raises the open dialog instead of opening another.
    if (Dialogs->SetupVisible()) {
        Dialogs->RaiseSetup();
        return;
    }
    // The engine sleeps while the setup is open, and the tray is hidden. After ShowSetup returns,
    // an exit asked for meanwhile leaves both that way, and this scope's destructor then runs
    // DoExit.
    const bool wasRunning = Running();
    if (wasRunning)
        Sleep();
    TrayIcon.Hide();
    Dialogs->ShowSetup();
    if (ExitPending || IsEnded)
        return;
    if (TTrayIcon::Available())
        TrayIcon.Show();
    // The latency bar sets the queued blocks, so it is disabled while the callback output is
    // chosen.
    LatencyGroup->setEnabled(!S.UseCallbackOutput.load());
    // Restarted whether the dialog ended with OK or not, so that what it changed takes effect.
    if (wasRunning)
        Play();
}

void TMainForm::SetPlayEnabled(bool Enabled)
{
    PlayButton->setEnabled(Enabled);
}

// --- other commands --------------------------------------------------------------------------

void TMainForm::HideWindow()
{
    // Without a notification area the window only goes down to the task bar.
    if (TTrayIcon::Available() && TrayIcon.Visible())
        hide();
    else
        showMinimized();
}

void TMainForm::ShowTracksList()
{
    // An autostart that hid the window in the tray never placed it, so the first request to show
    // it does that.
    if (!Placed)
        PlaceWindow();
    if (isVisible() && !isMinimized()) {
        raise();
        activateWindow();
        return;
    }
    // showNormal brings back both a hidden and a minimized window.
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::ShowAbout()
{
    // A command: its version check may end the program, which then happens when the box closes.
    TCommandScope command(*this);
    if (!IsEnded && Dialogs)
        Dialogs->ShowAbout();
}

void TMainForm::AllNotesOff()
{
    // The grid cells are cleared even when there is no synth.
    if (TSynth* synth = Session.Synth())
        synth->AllNotesOff(0);
    for (int track = 1; track <= TTracksInfoGrid::Tracks; ++track)
        TracksInfoGrid->SetText(track, TTracksInfoGrid::ColActivity, QString());
}

void TMainForm::ResetAllControllers()
{
    TSynth* synth = Session.Synth();
    if (!synth)
        return;
    // The return value tells whether the render object will hand over the reset notices, which
    // PollEngine then shows. When it will not, every channel's row is set here directly.
    const bool notices = synth->ResetControllers();
    synth->AllNotesOff(0);
    // Without a render object nobody hands the reset notices over.
    if (!notices)
        for (int c = 0; c < NumChannels; ++c)
            ChannelWasReset(c);
}

void TMainForm::ToggleSelectedTrackMute()
{
    TSynth* synth = Session.Synth();
    const int track = TracksInfoGrid->SelectedTrack();
    // Tracks are 1-based rows and channels are 0-based, so track 3 is channel 2. A SelectedTrack
    // below 1 means that no row is selected.
    if (!synth || track < 1 || track > NumChannels)
        return;
    // mute is true when the channel is audible now, that is, when this toggle silences it.
    const bool mute = synth->Channel(track - 1).Audible;
    synth->SetChannelAudible(track - 1, !mute);
    if (mute) {
        if (synth->Started()) {
            // ShowTrackActivity(track, 0) on the now muted channel only stores 0, and the line
            // below then writes "MUTE". For track 3: channel 2 goes silent, its notes stop, and
            // the cell reads MUTE.
            synth->AllNotesOff(track);
            ShowTrackActivity(track, 0);
        }
        TracksInfoGrid->SetText(track, TTracksInfoGrid::ColActivity, "MUTE");
    } else {
        TracksInfoGrid->SetText(track, TTracksInfoGrid::ColActivity, QString());
    }
    TracksInfoGrid->SetMutedLook(track, mute);
}

// --- exit --------------------------------------------------------------------------------------

void TMainForm::Exit()
{
    if (IsEnded)
        return;
    // The version check is handled before Busy. Its completion callback calls Exit again and goes
    // on to the Busy test or to DoExit.
    if (Dialogs && Dialogs->VersionCheckRunning()) {
        // The check may wait for the server or in one of its questions: it is cancelled, its
        // questions close, and the exit comes back here when it has ended.
        if (!ExitPending) {
            ExitPending = true;
            Dialogs->CancelVersionCheckAndThen([this] { Exit(); });
        }
        CloseModalDialogs();
        return;
    }
    if (Busy > 0) {
        // A command of ours waits in a modal dialog: close it (and any over it); the command
        // sees ExitPending and the exit follows when it returns.
        ExitPending = true;
        CloseModalDialogs();
        return;
    }
    DoExit();
}

void TMainForm::CloseModalDialogs()
{
    // activeModalWidget returns the topmost modal widget, so dialogs close from the top down. The
    // 16 rounds bound the loop if a widget stays modal after being closed.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        // done(Rejected) ends the dialog's exec as a cancel, so the command waiting in it takes
        // its "not OK" path.
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
    }
}

void TMainForm::RunEventLoop()
{
    // This flag tells DoExit whether there is a loop to leave. An exit during RunStartup ends
    // before exec, and RunStartup then returns CleanStop.
    InEventLoop = true;
    QApplication::exec();
    InEventLoop = false;
}

void TMainForm::DoExit()
{
    // IsEnded is set first so that a closeEvent caused by what follows is accepted, and any
    // further Exit returns at once.
    IsEnded = true;
    ExitPending = true;
    // The position is stored before Session.Exit, which writes the settings. A window that was
    // never placed keeps the stored values.
    if (Placed) {
        S.FormLeft = pos().x();
        S.FormTop = pos().y();
    }
    hide();
    PollTimer.stop();
    ShowRequests.reset();
    Log("Form destroy");
    Session.Exit(); // the engine pauses and ends, the devices close, the settings are written
    TrayIcon.Hide();
    if (InEventLoop)
        QCoreApplication::exit(0);
}

void TMainForm::closeEvent(QCloseEvent* Event)
{
    // During the exit the close is let through.
    if (IsEnded) {
        Event->accept();
        return;
    }
    // The window manager closed us: with a tray the window goes there; without one the
    // program ends, rather than run on with no window to reach it.
    Event->ignore();
    if (TTrayIcon::Available() && TrayIcon.Visible())
        hide();
    else
        Exit();
}

// --- showing and hiding ------------------------------------------------------------------------

void TMainForm::showEvent(QShowEvent* Event)
{
    QMainWindow::showEvent(Event);
    for (int track = 1; track <= TTracksInfoGrid::Tracks; ++track) {
        // The channel column shows 01 to 16, and every preset cell is refilled each time the
        // window shows.
        TracksInfoGrid->SetText(track, TTracksInfoGrid::ColChannel, QString::asprintf("%.2d", track));
        ShowPreset(track);
    }
    // This selects the first row, track 1.
    TracksInfoGrid->selectRow(0);
    TracksInfoGrid->FitLastColumn();
    S.ShowActivity = true;
    LatencyGroup->setEnabled(!S.UseCallbackOutput.load());
}

void TMainForm::hideEvent(QHideEvent* Event)
{
    QMainWindow::hideEvent(Event);
    S.ShowActivity = false;
}

// --- what the engine shows ---------------------------------------------------------------------

void TMainForm::ShowPreset(int Track)
{
    if (Track < 1 || Track > NumChannels)
        return;
    const TSynth* synth = Session.Synth();
    const TSf2Riff* defaultSf2 = Session.DefaultSoundFont();
    // Without a synth the cell shows bank 128 for the percussion channel, bank 0 for the others,
    // and program 0.
    int bank = Track - 1 == PercussionChannel ? 128 : 0;
    int program = 0;
    const RPresetData* preset = nullptr;
    if (synth) {
        const RChannelView channel = synth->Channel(Track - 1);
        bank = channel.Bank;
        program = channel.Program;
        preset = channel.Preset;
    }
    std::string name;
    // A preset that has no SoundFont gets no name. Without a preset the name is looked up in the
    // default SoundFont by bank and program.
    const TSf2Riff* owner = preset ? preset->Sf2 : defaultSf2;
    if (owner) {
        if (preset)
            name = (owner != defaultSf2 ? "*" : "") + preset->Name;
        else
            name = defaultSf2->GetPresetName(static_cast<uint16_t>(bank), static_cast<uint16_t>(program));
    }
    // An empty name falls back to the numbers, so bank 0 with program 5 shows "000:005" in both
    // columns.
    const QString numbers = BankProgram(bank, program);
    TracksInfoGrid->SetText(Track, TTracksInfoGrid::ColProgram, numbers);
    TracksInfoGrid->SetText(
        Track, TTracksInfoGrid::ColPreset, name.empty() ? numbers : QString::fromStdString(name));
}

void TMainForm::ShowTrackActivity(int Track, int NumNotes)
{
    if (Track < 1 || Track > NumChannels)
        return;
    // A negative count is shown as 0, and it also passes the mute test below.
    const bool negative = NumNotes < 0;
    const int count = negative ? 0 : NumNotes;
    const TSynth* synth = Session.Synth();
    const bool muted = synth && !synth->Channel(Track - 1).Audible;
    // On a muted channel, 4 voices stores 0, so the cell keeps MUTE and unmuting starts from 0.
    if (muted && !negative) {
        TracksInfoGrid->SetStoredActivity(Track, 0); // the cell keeps showing "MUTE"
    } else if (count != TracksInfoGrid->StoredActivity(Track)) {
        TracksInfoGrid->SetText(Track, TTracksInfoGrid::ColActivity, QString::number(count));
        TracksInfoGrid->SetStoredActivity(Track, count);
    }
}

void TMainForm::ShowLeftPeak(int Value)
{
    LeftVolumeText->setText(QString::asprintf("%d %%", Value));
    // The same percentage drives the text and the picture in the bar's track.
    LeftVolumeBar->SetLevel(Value);
}

void TMainForm::ShowRightPeak(int Value)
{
    RightVolumeText->setText(QString::asprintf("%d %%", Value));
    RightVolumeBar->SetLevel(Value);
}

void TMainForm::ShowChannelVolume(int Channel, int Value)
{
    if (Channel >= 0 && Channel < NumChannels)
        TracksInfoGrid->SetText(Channel + 1, TTracksInfoGrid::ColVolume, QString::number(Value));
}

// A channel's controllers were reset: its activity cell empties, its volume shows 100.
void TMainForm::ChannelWasReset(int Channel)
{
    // Channel is 0-based, and the grid's track is Channel + 1.
    TracksInfoGrid->SetText(Channel + 1, TTracksInfoGrid::ColActivity, QString());
    TracksInfoGrid->SetText(Channel + 1, TTracksInfoGrid::ColVolume, "100");
}

QString TMainForm::StatusText() const
{
    return StatusLabel->text();
}

void TMainForm::PollDevices()
{
    // false means there is nothing new to show.
    if (!Session.Poll())
        return;
    const QString text = QString::fromStdString(Session.DeviceStatus().Text);
    if (!text.isEmpty()) {
        // The lost text is remembered so that the first empty status after it can become the
        // matching "back" message.
        DeviceLostText = text;
        StatusLabel->setText(text);
        TrayIcon.SetState(TTrayImage::Sleeping, text);
    } else if (!DeviceLostText.isEmpty()) {
        // "Audio output lost: JACK" becomes "Audio output back: JACK".
        StatusLabel->setText(QString(DeviceLostText).replace(" lost: ", " back: "));
        DeviceLostText.clear();
        if (Running())
            ShowTrayState(TTrayImage::Playing, TrayHintPlaying);
    }
}

void TMainForm::PollEngine()
{
    // This counts 40 ms ticks and checks the devices on the sixth one. It runs before the test for
    // a started synth, so a lost device is still seen while the engine sleeps.
    if (++DevicePollTick >= DevicePollTicks) {
        DevicePollTick = 0;
        PollDevices();
    }
    TSynth* synth = Session.Synth();
    if (!synth || !synth->Started())
        return;
    // Each Take call consumes what it returns. In the mask, bit c stands for channel c, so 0x5
    // resets channels 0 and 2, which are rows 1 and 3.
    const uint32_t reset = synth->TakeChannelReset();
    for (int c = 0; c < NumChannels; ++c) {
        if (reset & (1u << c))
            ChannelWasReset(c);
        // A negative value means that the channel has no new volume.
        if (const int volume = synth->TakeChannelVolume(c); volume >= 0)
            ShowChannelVolume(c, volume);
    }
    if (const uint32_t presets = synth->TakePresetChanged(); presets != 0)
        for (int c = 0; c < NumChannels; ++c)
            if (presets & (1u << c))
                ShowPreset(c + 1);
    if (synth->TakeStatus() == TStatusNotice::BuffersCleared)
        StatusLabel->setText(BuffersClearedText);
    TDisplaySnapshot snapshot;
    if (synth->TakeDisplay(snapshot))
        UpdateDisplay(snapshot);
}

void TMainForm::UpdateDisplay(const TDisplaySnapshot& Snapshot)
{
    ShowLeftPeak(Snapshot.LeftLevel);
    ShowRightPeak(Snapshot.RightLevel);
    for (int track = 1; track <= NumChannels; ++track)
        ShowTrackActivity(track, Snapshot.TrackVoices[track - 1]);
    // Polyphony replaces the status text only when there was recent MIDI input.
    if (Snapshot.RecentMidi)
        StatusLabel->setText(QString::asprintf("Polyphony = %d", Snapshot.ActiveVoices));
}

// --- volume ------------------------------------------------------------------------------------

void TMainForm::SetLeftVolume(int Level)
{
    // The settings are clamped and written here because a setValue that leaves the bar where it is
    // fires no handler. A level of -5 stores 0.
    S.LVolLevel = static_cast<uint16_t>(std::clamp(Level, 0, 300));
    LeftVolumeBar->setValue(Level); // clamped by the bar; a change runs LeftVolumeMoved
    LeftVolumeBar->setToolTip(QString::number(S.LVolLevel.load()));
    S.UpdateGains();
}

void TMainForm::SetRightVolume(int Level)
{
    S.RVolLevel = static_cast<uint16_t>(std::clamp(Level, 0, 300));
    RightVolumeBar->setValue(Level);
    RightVolumeBar->setToolTip(QString::number(S.RVolLevel.load()));
    S.UpdateGains();
}

void TMainForm::LeftVolumeMoved(int Position)
{
    // Position already lies within the bar's range, so it is stored without clamping.
    S.LVolLevel = static_cast<uint16_t>(Position);
    S.UpdateGains();
    LeftVolumeBar->setToolTip(QString::number(Position));
    // The echo ends after one round trip. The right handler sets the left bar to the value it
    // already has, which emits nothing.
    if (VolumeLinkTag == 0)
        RightVolumeBar->setValue(Position); // runs the right handler when it moves
}

void TMainForm::RightVolumeMoved(int Position)
{
    S.RVolLevel = static_cast<uint16_t>(Position);
    S.UpdateGains();
    RightVolumeBar->setToolTip(QString::number(Position));
    if (VolumeLinkTag == 0)
        LeftVolumeBar->setValue(Position);
}

void TMainForm::ToggleVolumeLink()
{
    // Unlinking only changes the button. Both levels stay where they are.
    if (VolumeLinkTag == 0) {
        VolumeLinkTag = 1;
        LinkVolumesButton->setIcon(SvgIcon("link-off"));
        LinkVolumesButton->setChecked(false);
        return;
    }
    VolumeLinkTag = 0;
    LinkVolumesButton->setIcon(SvgIcon("link-on"));
    LinkVolumesButton->setChecked(true);
    // Relinking moves both bars to the integer mean, so 120 and 91 give 105. Through the link the
    // left call already moves both bars.
    const int mean = (S.LVolLevel.load() + S.RVolLevel.load()) / 2;
    SetLeftVolume(mean);
    SetRightVolume(mean);
}

// --- latency -----------------------------------------------------------------------------------

void TMainForm::ShowLatency()
{
    const int buffers = S.NumBuffers.load();
    // Signals are blocked so that LatencyMoved runs exactly once, even when the slider already
    // holds the value.
    const QSignalBlocker quiet(LatencySlider);
    LatencySlider->setValue(buffers);
    LatencyMoved(buffers);
}

void TMainForm::SetLatencyPosition(int NumBuffers)
{
    // An unchanged position fires no handler, so nothing else is updated.
    LatencySlider->setValue(NumBuffers);
}

void TMainForm::LatencyMoved(int Position)
{
    // With a synth the value goes to it, and S is not written here. Without one only the settings
    // are changed.
    if (TSynth* synth = Session.Synth())
        synth->SetQueuedBlocks(Position);
    else
        S.NumBuffers = static_cast<uint16_t>(Position);
    // The label shows the block time multiplied by the buffer count, so with 10 ms blocks 4
    // buffers read "40 ms".
    const QString text = QString::asprintf("%d ms", S.BlockMs() * Position);
    LatencyLabel->setText(text);
    if (Dialogs)
        Dialogs->LatencyChanged(Position, text);
}

// --- reverb ------------------------------------------------------------------------------------

void TMainForm::ReverbToggled(bool On)
{
    // As with latency, a running synth gets the change and S is written only without one. The same
    // holds for the three sliders below.
    if (TSynth* synth = Session.Synth())
        synth->SetReverbOn(On);
    else
        S.ReverbOn = On;
}

void TMainForm::ReverbAmountMoved(int Position)
{
    if (TSynth* synth = Session.Synth())
        synth->SetReverbAmount(Position);
    else
        S.ReverbAmount = Position;
    ReverbAmountText->setText(QString::number(Position));
}

void TMainForm::ReverbWidthMoved(int Position)
{
    if (TSynth* synth = Session.Synth())
        synth->SetReverbWidth(Position);
    else
        S.RoomWidth = Position;
    ReverbWidthText->setText(QString::number(Position));
}

void TMainForm::ReverbRoomMoved(int Position)
{
    if (TSynth* synth = Session.Synth())
        synth->SetReverbRoomSize(Position);
    else
        S.RoomSize = Position;
}

void TMainForm::ResetReverb()
{
    // These are the design values: room 3, width 80, amount 50. They reach the synth or the
    // settings through the sliders' handlers, and the On box is left as it is.
    ReverbRoomSlider->setValue(3);
    ReverbWidthSlider->setValue(80);
    ReverbWidthText->setText("80");
    ReverbAmountSlider->setValue(50);
    ReverbAmountText->setText("50");
}

} // namespace velotone
