#pragma once
// Replacing the default SoundFont while the program runs, and giving the sixteen channels
// presets from the default SoundFont.
//
// The channels' presets and the voices point into the default SoundFont's records and sample
// frames, so they are cleared before the old file is released and assigned again on every path
// (new file, previous file restored, or none): the engine never sees a freed preset.
// Thread: [main], with the render cycle halted (or no render object yet) and the MIDI input
// closed; TAppSession::ChangeDefaultSoundFont pauses a running engine around it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Settings.h"

namespace velotone {

class TSf2Riff;
struct TEngine;
struct RPresetData;

// The preset of E.DefaultSf2 for Bank and Program through the file's own lookup without the
// melodic bank fallback (banks from 128 up still try x:0, 128:0, 0:0) and without the override
// table, with its sample data loaded when PreloadSf2 is set; nullptr when there is none.
RPresetData* LoadPresetData(TEngine& E, uint8_t Bank, uint8_t Program);

// Channel Track (1..16) gets the default SoundFont's preset for its bank and program; else, with
// B = 0 for banks 1..127 and 128 otherwise, the preset B:program (and the channel's bank becomes
// B); else 0:0. The channel's preset is nullptr when all three fail, and the result false.
bool AssignChannelPreset(TEngine& E, int Track);

// Whether a SoundFont object holds data the engine can play (a SoundFont 2 with presets).
bool UsableSoundFont(const TSf2Riff* Font);

enum class TDefaultFontChange {
    Same, // the same file was chosen again: nothing was touched
    Replaced, // the new file is the default SoundFont now
    Restored, // the new file could not be used; the previous one stays the default
    NoneUsable, // neither file can be used: there is no default SoundFont
};

// Opens a SoundFont the way the default one is opened (ROM-sample alarm on) and shows what the
// reader found; nullptr when the file cannot be read (logged, and shown when it is no regular
// file). Tests count or refuse opens through it.
using TSoundFontOpener = std::function<std::unique_ptr<TSf2Riff>(const std::string& Path, bool Preload)>;
std::unique_ptr<TSf2Riff> OpenDefaultSoundFontFile(const std::string& Path, bool Preload);

// Makes NewPath the default SoundFont (Settings.DefaultSoundFont and Owner). The same path as
// before changes nothing. A file that cannot be opened, or opens without usable SoundFont data,
// leaves the previous file as the default (Restored) when that file still exists, otherwise no
// default (NoneUsable); Settings.DefaultSoundFont then names the previous file. Whenever the
// default changed, every voice stops at once and, when E is given, the channels get their
// presets again with AssignChannelPreset.
TDefaultFontChange ReplaceDefaultSoundFont(TEngine* E, std::unique_ptr<TSf2Riff>& Owner,
    TEngineSettings& Settings, const std::string& NewPath,
    const TSoundFontOpener& Open = OpenDefaultSoundFontFile);

} // namespace velotone
