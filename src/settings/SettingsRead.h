#pragma once
// Reading the settings file into TSettings at start: first while the main window is created
// (ReadSetupData), then while the setup dialog is created (ReadSetupDialogValues).
// Values outside the range a control allows are clamped to it, and the clamped value is what
// the program uses and later writes. Thread: [main].

#include <functional>
#include <string>

#include "common/Settings.h"
#include "settings/IniFile.h"

namespace velotone {

// The General MIDI SoundFont a Debian-style system installs.
inline constexpr const char* SystemGmSoundFont = "/usr/share/sounds/sf2/default-GM.sf2";
// The default when no system SoundFont exists; a bare name is resolved against the current folder.
inline constexpr const char* FallbackSoundFont = "GMSTOCK.SF2";

struct TSetupDataHooks {
    // The tray icon shows its loading image and the hint "Velotone - loading ....".
    std::function<void()> ShowLoading;
    // Opens Path as the default SoundFont (with the ROM-sample alarm on); called only when
    // the file exists.
    std::function<void(const std::string& Path)> OpenDefaultSoundFont;
    // Where the system's General MIDI SoundFont is looked for (tests point elsewhere).
    std::string SystemSoundFont = SystemGmSoundFont;
};

// The default of "Default SoundFont": SystemSoundFont when that file exists, else "GMSTOCK.SF2".
std::string DefaultSoundFontFallback(const std::string& SystemSoundFont);

// Reads Options, Files and Reveeerb at main-window creation, the engine's settings among them
// (ReadEngineSettings); does nothing when NoSaveOnExit is set. Form left/top are read as stored
// (the window applies them when >= 0).
void ReadSetupData(const TIniFile& Ini, TSettings& Settings, const TSetupDataHooks& Hooks);

// The setup dialog's own keys: block size, buffer count, thread priority, render threads and the
// connection choices.
void ReadSetupDialogValues(const TIniFile& Ini, TSettings& Settings);

// Everything that shapes the engine's sound, with the ranges and rules of a start: output volume
// (and the gains that follow), volume levels, polyphony, bank selector, overlapping notes,
// maximum note length and the reverb controls. Every other member of Settings stays. The
// program's start and velotone-render both read the engine's settings through this.
void ReadEngineSettings(const TIniDocument& Doc, TSettings& Settings);

// The callback-driver rules once the number of installed low-latency drivers is known (the
// setup dialog's driver list): with none, callback output is off; a stored index beyond the list takes
// the first driver.
void ApplyCallbackDriverCount(TSettings& Settings, int DriverCount);

// The volume factor 10^(dB/20) for the setup dialog's dB value, and the gains that follow.
void SetOutputVolumeDb(TSettings& Settings, int Db);

} // namespace velotone
