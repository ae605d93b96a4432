#pragma once
// TMainForm: the program's main window. It reads the settings when it is created, runs the
// start-up sequence, starts and stops the engine, and shows the sixteen channels with their
// activity, volume, program and preset, the output levels, and the controls for playback
// volume, latency and reverb. The tray icon and its menu belong to it.
//
// Thread: [main] only. The engine never calls the window: a timer polls the render object's
// hand-off (levels, voice counts, channel notices, status text) and applies it here.

#include <memory>

#include <QMainWindow>
#include <QTimer>

#include "app/AppSession.h"
#include "gui/TrayIcon.h"

class QCheckBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QSocketNotifier;
class QPushButton;
class QSlider;
class QToolButton;

namespace velotone {

class TLevelTrackBar;
class TShellDialogs;
class TTracksInfoGrid;
struct TDisplaySnapshot;

inline constexpr const char* NotStartedText = "Engine not started: the audio output could not be opened";

// The window's caption: "Velotone (V. 1.030) - Playing" or "... - Sleeping".
QString MainCaption(const std::string& ProgramVersion, bool Running);

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // How often the window looks at the engine's hand-off, in ms.
    static constexpr int PollMs = 40;
    // The device watchdog looks every sixth tick (240 ms): a lost server is noticed at once
    // without opening devices on every tick.
    static constexpr int DevicePollTicks = 6;

    // FormCreate: builds the controls, then locates and reads the settings file through Session
    // (which opens the default SoundFont), applies the two volume levels and the reverb values.
    // When the settings file cannot be used, Created() tells so and nothing else is done.
    TMainForm(TAppSession& Session, TSettings& Settings, QWidget* Parent = nullptr);
    ~TMainForm() override;

    const TStep& Created() const { return Creation; }
    void SetDialogs(TShellDialogs* Dialogs) { this->Dialogs = Dialogs; }

    // The start-up sequence: the session's checks with the window's forms and questions, the
    // autostart, the menu's enabling and the tray image. Success when the event loop may run;
    // otherwise why the program ends. Shows the window unless autostart was on at creation.
    TStep RunStartup();

    // The program's event loop, until Exit.
    void RunEventLoop();

    // "EXIT" and menu "Exit", and SIGTERM/SIGINT: the engine stops and ends, the settings are
    // written (with the window position), and the event loop ends. Asked while another command
    // runs (a modal dialog of it is open), the dialogs are closed and the exit follows when that
    // command ends; a version check in progress is cancelled first.
    void Exit();
    bool Ended() const { return IsEnded; }
    bool ExitRequested() const { return ExitPending; }

    // What the engine shows (called with the figures the render cycle handed over).
    void ShowPreset(int Track);
    void ShowTrackActivity(int Track, int NumNotes);
    void ShowLeftPeak(int Value);
    void ShowRightPeak(int Value);
    void ShowChannelVolume(int Channel, int Value);
    // Applies whatever the render object handed over since the last call.
    void PollEngine();
    // Lets the session's watchdog reopen lost devices and shows what it says in the status bar.
    void PollDevices();

    // Commands.
    void Play(); // menu "Play"; nothing when playing
    void Sleep(); // menu "Stop"; nothing when asleep
    void TogglePlaying(); // the "Play"/"Sleep" button
    void OpenSetup(); // "Options"
    void HideWindow(); // "Hide"
    void AllNotesOff(); // "Panic! - All notes off"
    void ResetAllControllers(); // "Reset", menu "Reset Controllers"
    void ShowTracksList(); // "Show tracks list"
    void ShowAbout(); // "About"
    void ToggleSelectedTrackMute(); // mute toggle of the selected row
    void ToggleVolumeLink(); // link toggle
    void ResetReverb();
    void SetLeftVolume(int Level);
    void SetRightVolume(int Level);
    // Shows the buffer count the setup values gave (the setup dialog's creation does it too):
    // the latency track bar and its label.
    void ShowLatency();
    // Moves the latency track bar (its change handler does the rest).
    void SetLatencyPosition(int NumBuffers);
    // The "Play" button and menu item; disabled when there is no MIDI input at all.
    void SetPlayEnabled(bool Enabled);

    bool Running() const { return Session.Running(); }
    bool VolumesLinked() const { return VolumeLinkTag == 0; }
    QString StatusText() const;
    TTrayIcon& Tray() { return TrayIcon; }

    // The controls (docs/ARCHITECTURE.md lists the design's name of each).
    QToolButton* HideButton = nullptr;
    QToolButton* OptionsButton = nullptr;
    QToolButton* PlayButton = nullptr;
    QToolButton* ExitButton = nullptr;
    TLevelTrackBar* LeftVolumeBar = nullptr;
    TLevelTrackBar* RightVolumeBar = nullptr;
    QLabel* LeftVolumeText = nullptr;
    QLabel* RightVolumeText = nullptr;
    QPushButton* LinkVolumesButton = nullptr;
    QGroupBox* LatencyGroup = nullptr;
    QSlider* LatencySlider = nullptr;
    QLabel* LatencyLabel = nullptr;
    QGroupBox* ReverbGroup = nullptr;
    QCheckBox* ReverbBox = nullptr;
    QSlider* ReverbAmountSlider = nullptr;
    QSlider* ReverbWidthSlider = nullptr;
    QSlider* ReverbRoomSlider = nullptr;
    QLabel* ReverbAmountText = nullptr;
    QLabel* ReverbWidthText = nullptr;
    QPushButton* ResetReverbButton = nullptr;
    TTracksInfoGrid* TracksInfoGrid = nullptr;
    QPushButton* ResetButton = nullptr;

protected:
    void showEvent(QShowEvent* Event) override; // FormShow
    void hideEvent(QHideEvent* Event) override; // FormHide
    void closeEvent(QCloseEvent* Event) override;

private:
    // Counts the commands in progress; the exit asked for meanwhile follows the outermost one.
    class TCommandScope;
    friend class TCommandScope;

    // The controls, one group at a time, top to bottom (MainFormControls.cpp).
    void BuildControls();
    QHBoxLayout* BuildToolBar(QWidget* Client);
    QGroupBox* BuildVolumeGroup(QWidget* Client);
    QPushButton* BuildLinkVolumesButton(QGroupBox* Volume);
    QHBoxLayout* BuildVolumeScale(QGroupBox* Volume);
    QGroupBox* BuildLatencyGroup(QWidget* Client);
    QGroupBox* BuildReverbGroup(QWidget* Client);
    TTracksInfoGrid* BuildChannelGrid(QWidget* Client);
    QPushButton* BuildResetButton(QWidget* Client);
    void BuildStatusBar();
    void ConnectControls();
    void ApplySettingsToControls();
    TStartupHooks StartupHooks();
    void WeeklyVersionCheck();
    void UpdateDisplay(const TDisplaySnapshot& Snapshot);
    void ShowEngineState();
    // The tray's hint: the engine's state, then where to connect a keyboard.
    void ShowTrayState(TTrayImage Image, const char* State);
    // Where to connect a keyboard, in the status bar (until the engine has more to say).
    void ShowMidiInputHint();
    void ChannelWasReset(int Channel);
    void PlaceWindow();
    void DoExit();
    void CloseModalDialogs();

    void LeftVolumeMoved(int Position);
    void RightVolumeMoved(int Position);
    void LatencyMoved(int Position);
    void ReverbToggled(bool On);
    void ReverbAmountMoved(int Position);
    void ReverbWidthMoved(int Position);
    void ReverbRoomMoved(int Position);

    TAppSession& Session;
    TSettings& S;
    TShellDialogs* Dialogs = nullptr;
    TTrayIcon TrayIcon;
    QLabel* StatusLabel = nullptr;
    QTimer PollTimer;
    std::unique_ptr<QSocketNotifier> ShowRequests; // a second start's "show the window"
    int DevicePollTick = 0;
    QString DeviceLostText; // the status shown while a device is missing

    TStep Creation; // reading the settings file at creation
    bool AutoStartAtCreation = false;
    bool Placed = false; // the window was positioned (before it was first shown)
    int VolumeLinkTag = 0; // 0 = linked, 1 = independent
    int Busy = 0; // commands in progress
    bool ExitPending = false;
    bool IsEnded = false;
    bool InEventLoop = false;
};

} // namespace velotone
