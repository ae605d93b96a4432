#pragma once
// One run of the player: what the main window does around the engine, without the window.
//
//   Start  locate and read the settings file, open the default SoundFont, load the override
//          table, read the setup values, prepare the devices, then the start-up checks
//          (single instance, MIDI input, default SoundFont);
//   Play   start the engine (create the render object on first use);
//   Sleep  all notes off, pause the engine;
//   Exit   write the settings, pause, end and free the render thread, close the devices (each
//          close bounded in time: a hung one is left behind, see BoundedCall.h).
//
// Thread: [main]. The settings object, options and back ends must outlive the session.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppBackends.h"
#include "app/AppOptions.h"
#include "app/DeviceWatchdog.h"
#include "app/ExitCodes.h"
#include "app/InstanceLock.h"
#include "common/Settings.h"
#include "engine/Synth.h"
#include "settings/OverrideTable.h"
#include "settings/SettingsLocation.h"
#include "settings/SettingsRead.h"

namespace velotone {

class TSf2Riff;

inline constexpr const char* AlreadyRunningMessage = "Velotone is already running";
inline constexpr const char* NoMidiInputMessage
    = "You need at least one midi port to play from.\n"
      "Load the ALSA sequencer (modprobe snd-seq, or modprobe snd-virmidi for virtual ports) or start "
      "a JACK server, then connect a keyboard, a sequencer or a JACK MIDI bridge such as a2jmidid.";
inline constexpr const char* SelectSoundFontMessage
    = "Please select a default SoundFont now or Abort the program!";
inline constexpr const char* AutoStartQuestion
    = "Do you want to start the engine now and switch on autostart?";

// What the start-up checks ask of the desktop window. Without them (headless) a missing default
// SoundFont ends the run and what needs a window is left out, so a later window start still
// shows it. Every hook runs on the main thread; an unset one is skipped.
struct TStartupHooks {
    // The tray icon shows its loading image while the settings are read.
    std::function<void()> ShowLoading;
    // The setup dialog's default-SoundFont chooser; asked again while no usable default exists.
    std::function<void()> ChooseDefaultSoundFont;
    std::function<void()> ShowHints; // first run with this settings file
    std::function<void()> ShowNewOptions; // first run of this program version
    // Starts the weekly version check when it is due. It must not hold up the engine: the window
    // runs it from its event loop, beside the engine, after the start-up sequence.
    std::function<void()> StartVersionCheck;
    // The autostart question; true for Yes. Unset: asked through the user-message sink.
    std::function<bool()> AskAutoStart;
    // True when the program was asked to end while a hook was showing (SIGTERM): the checks stop.
    std::function<bool()> Ending;
};

// The weekly rule of the version check: due from seven days after the last check on.
bool VersionCheckDue(std::chrono::year_month_day LastCheck, std::chrono::year_month_day Today);

struct TAppEnvironment {
    TSettingsFolders Folders = SystemSettingsFolders(); // where the settings file is looked for
    std::string SystemSoundFont = SystemGmSoundFont; // default of "Default SoundFont"
    // Receives the status lines that scripts wait for ("Velotone ON ...", "Velotone OFF").
    std::function<void(std::string_view Line)> Status;
    // Set by the desktop window: the start-up checks run as the window's (see TStartupHooks).
    std::optional<TStartupHooks> Desktop;
};

class TAppSession {
public:
    TAppSession(TSettings& Settings, const TAppOptions& Opts, const TAppBackends& Devices,
        TAppEnvironment Environment);
    ~TAppSession();
    TAppSession(const TAppSession&) = delete;
    TAppSession& operator=(const TAppSession&) = delete;

    // Everything up to the engine start. Success when the player may start; otherwise the reason
    // the program must end (the user has been told). The same as the four steps below in order.
    TStep Start();

    // The steps of Start, in the order the window's program block creates its forms:
    // the main window locates and reads the settings file (and opens the default SoundFont),
    TStep ReadSettings();
    // the override dialog loads the override table,
    void LoadOverrideTable();
    // the setup dialog reads its settings and lists the devices,
    TStep PrepareSetup();
    // and the start-up sequence checks the instance, the MIDI input and the default SoundFont
    // (with the window's forms and questions when Env.Desktop is set) and builds the engine.
    TStep RunStartupChecks();
    // Starts the engine. NoAudioOutput when the output could not be opened (the engine said why).
    TStep Play();
    // Stops the engine's sound and pauses it; nothing when it is not running.
    void Sleep();
    // Ends the run; later calls do nothing. The settings are written first, unless NoSaveOnExit
    // is set.
    void Exit();
    // While playing: notices devices that went away and opens them again when they return
    // (see TDeviceWatchdog). Call it a few times a second; true when DeviceStatus() changed.
    bool Poll() { return Watchdog.Poll(); }
    // A refused second start asks the running instance to show its window, through the instance
    // lock's socket: readable when such a request waits (-1 before the start-up checks passed).
    int ShowRequestFd() const { return Lock.RequestFd(); }
    // Takes the waiting requests (never blocks); how many there were.
    int TakeShowRequests() { return Lock.TakeShowRequests(); }
    const RDeviceStatus& DeviceStatus() const { return Watchdog.Status(); }

    // The desktop window's hooks for the start-up checks; set before Start or RunStartupChecks.
    void SetDesktopHooks(TStartupHooks Hooks) { Env.Desktop = std::move(Hooks); }

    // --- What the dialogs change (SessionSetup.cpp) ---
    // Makes Path the default SoundFont, as the setup dialog's chooser does: a running engine is
    // paused around the change, so it never sees a freed preset (see ReplaceDefaultSoundFont).
    TDefaultFontChange ChangeDefaultSoundFont(const std::string& Path);
    // The live override table the engine looks programs up in.
    TOverrideTable& OverrideTable() { return Overrides; }
    // Call after each edit of the override table: the engine's loader opens the files it names
    // now, whether the engine plays or sleeps; nothing before the engine is built.
    void OverrideTableChanged();
    // The default SoundFont; nullptr when none could be opened.
    TSf2Riff* DefaultSoundFont() const { return DefaultSf2.get(); }
    // The low-latency output ("Use ASIO"); nullptr before Start or without one.
    TCallbackHost* CallbackHost() const { return Host.get(); }
    // Where the user connects a keyboard: "MIDI input: connect your keyboard to Velotone:midi_in
    // (JACK)" for our own input (the open port's own name while playing), "MIDI input: " and the
    // port's name for a port of the system we read from, or that none is chosen.
    std::string MidiInputHint() const;
    // The names the MIDI input setting indexes, as listed at Start.
    const std::vector<std::string>& MidiInputNames() const { return MidiInputs; }

    bool Running() const { return IsRunning; }
    // The synthesizer; nullptr until the start-up checks have passed.
    TSynth* Synth() const { return SynthPtr.get(); }

private:
    void OpenDefaultSoundFont(const std::string& Path);
    TStep PrepareDevices();
    TStep StartupChecks();
    TStep DesktopChecks(const TStartupHooks& Hooks);
    TStep HeadlessSoundFontChecks(int InputCount);
    void ChooseOwnMidiInput();
    void ChooseFirstOutput();
    std::string DevicesInUse() const;
    std::string CallbackDriverName() const; // the entry "ASIOOutputPort" names
    void SayStatus(std::string_view Line) const;
    void ArmWatchdog();
    void Paused(); // the engine has paused: "Velotone OFF"

    TSettings& S;
    const TAppOptions& Options;
    const TAppBackends& Backends;
    TAppEnvironment Env;

    std::unique_ptr<TSf2Riff> DefaultSf2;
    TOverrideTable Overrides;
    std::vector<std::string> MidiInputs; // the list "MidiInputPort0" indexes, taken at start
    std::vector<std::string> CallbackDrivers; // the list "ASIOOutputPort" indexes, taken at start
    std::unique_ptr<TMidiInputDevice> MidiIn;
    std::unique_ptr<TWaveOutDevice> WaveOut;
    std::unique_ptr<TCallbackHost> Host;
    std::unique_ptr<TSynth> SynthPtr;
    TInstanceLock Lock;
    TDeviceWatchdog Watchdog;
    bool IsRunning = false;
    bool AnnouncedOn = false; // "Velotone ON" went out to the status lines
    bool SettingsLocated = false;
    bool Ended = false;
};

} // namespace velotone
