#pragma once
// One run of the player: what the main window does around the engine, without the window.
//
//   Start  locate and read the settings file, open the default SoundFont, load the override
//          table, read the setup values, prepare the devices, then the start-up checks
//          (single instance, MIDI input, default SoundFont);
//   Play   start the engine (create the render object on first use);
//   Sleep  all notes off, pause the engine;
//   Exit   pause, end and free the render thread, close the devices, write the settings.
//
// Thread: [main]. The settings object, options and back ends must outlive the session.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/AppBackends.h"
#include "app/AppOptions.h"
#include "app/DeviceWatchdog.h"
#include "app/ExitCodes.h"
#include "app/InstanceLock.h"
#include "common/Settings.h"
#include "settings/OverrideTable.h"
#include "settings/SettingsLocation.h"
#include "settings/SettingsRead.h"

namespace velotone {

class TSf2Riff;
class TRender;
struct TEngine;

inline constexpr const char* AlreadyRunningMessage = "Velotone is aleady running";
inline constexpr const char* NoMidiInputMessage
    = "You need at least one midi port to play from.\n"
      "You can install a virtual midi port like MidiYoke, Maple or LoopBe1.";

struct TAppEnvironment {
    TSettingsFolders Folders = SystemSettingsFolders(); // where the settings file is looked for
    std::string SystemSoundFont = SystemGmSoundFont; // default of "Default SoundFont"
    // Receives the status lines that scripts wait for ("Velotone ON ...", "Velotone OFF").
    std::function<void(std::string_view Line)> Status;
};

class TAppSession {
public:
    TAppSession(
        TSettings& Settings, const TAppOptions& Options, const TAppBackends& Backends, TAppEnvironment Env);
    ~TAppSession();
    TAppSession(const TAppSession&) = delete;
    TAppSession& operator=(const TAppSession&) = delete;

    // Everything up to the engine start. Nothing when the player may start; otherwise the reason
    // the program must end (the user has been told).
    std::optional<TExitReason> Start();
    // Starts the engine. NoAudioOutput when the output could not be opened (the engine said why).
    std::optional<TExitReason> Play();
    // Stops the engine's sound and pauses it; nothing when it is not running.
    void Sleep();
    // Ends the run; later calls do nothing. The settings are written unless NoSaveOnExit is set.
    void Exit();
    // While playing: notices devices that went away and opens them again when they return
    // (see TDeviceWatchdog). Call it a few times a second; true when DeviceStatus() changed.
    bool Poll() { return Watchdog.Poll(); }
    const RDeviceStatus& DeviceStatus() const { return Watchdog.Status(); }

    bool Running() const { return IsRunning; }
    TEngine* Engine() const { return EnginePtr.get(); }
    TRender* Render() const { return RenderPtr.get(); }

private:
    void OpenDefaultSoundFont(const std::string& Path);
    std::optional<TExitReason> PrepareDevices();
    std::optional<TExitReason> StartupChecks();
    std::string DevicesInUse() const;
    std::string CallbackDriverName() const; // the entry "ASIOOutputPort" names
    void SayStatus(std::string_view Line) const;
    void ArmWatchdog();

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
    std::unique_ptr<TEngine> EnginePtr;
    std::unique_ptr<TRender> RenderPtr;
    TInstanceLock Lock;
    TDeviceWatchdog Watchdog;
    bool IsRunning = false;
    bool AnnouncedOn = false; // "Velotone ON" went out to the status lines
    bool SettingsLocated = false;
    bool Ended = false;
};

} // namespace velotone
