#pragma once
// What a render reads before it starts: the song, the settings file and the SoundFont. Each
// loader shows the user why it failed (common/UserMessages.h) and returns false or nullptr.
// Thread: [main].

#include <memory>
#include <string>

#include "common/Settings.h"
#include "midifile/MidiFile.h"
#include "settings/OverrideTable.h"
#include "soundfont/Sf2File.h"

namespace velotone {

bool LoadSong(const std::string& Path, TMidiFile& Song);

// Takes the engine's settings (ReadEngineSettings: volumes, polyphony, bank selector, note rules,
// reverb), the default SoundFont ("Files") and the override table ("Bank 0 Override", "Bank 128
// Override") from a settings file; every other value stays as Settings has it. A missing
// "Default SoundFont" entry gives the system default.
bool ApplySettingsFile(const std::string& Path, TSettings& Settings, TOverrideTable& Overrides);

// The SoundFont to play with: Requested when given, else the one Settings names (the settings
// file's, or the system default when there was none).
std::string ChooseSoundFont(const std::string& Requested, const TSettings& Settings);

// Opens Path as the default SoundFont; nullptr when it is missing, unreadable or holds no preset.
std::unique_ptr<TSf2Riff> OpenSoundFont(const std::string& Path);

} // namespace velotone
