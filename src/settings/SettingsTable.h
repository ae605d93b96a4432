#pragma once
// The settings kept in "Velotone.ini", one descriptor each: section, key, type, default, range
// and the TSettings member it feeds. Reading, clamping, writing and the setup dialog's control
// ranges all come from this table; the orders in which the program reads and writes keys are
// lists of these descriptors. Rules that do not fit a range (the callback-driver count, the
// note-length list, the provisional buffer count) stay named functions in SettingsRead.
// Thread: any (constant data); ReadSetting/WriteSetting as the TSettings member allows ([main]).

#include <span>
#include <string>
#include <string_view>

#include "common/Settings.h"
#include "settings/IniDocument.h"

namespace velotone {

enum class TSettingType { Integer, Boolean, Text };

enum class TRangeRule {
    None, // taken as stored
    Clamp, // outside Low..High takes the nearest bound
    OrDefault, // outside Low..High takes the default
    LimitHigh, // above High takes High; below Low takes the default
};

struct TSettingDesc {
    std::string_view Section;
    std::string_view Key;
    TSettingType Type = TSettingType::Integer;
    int Default = 0; // Integer, Boolean (0/1)
    std::string_view TextDefault; // Text
    int Low = 0;
    int High = 0;
    TRangeRule Rule = TRangeRule::None;
    bool TakenAsByte = false; // the stored integer is cut to 8 bits before the range rule
    // The member: integers and Booleans through Get/Set, texts through GetText/SetText.
    int (*Get)(const TSettings&) = nullptr;
    void (*Set)(TSettings&, int) = nullptr;
    std::string (*GetText)(const TSettings&) = nullptr;
    void (*SetText)(TSettings&, std::string) = nullptr;

    // Value after the type's and the range's rules (Integer and Boolean).
    int Apply(int Stored) const;
    bool InRange(int Value) const { return Value >= Low && Value <= High; }
};

// Every stored setting, by section in file order; the override sections are not here (their
// rows belong to the override table).
std::span<const TSettingDesc> SettingsTable();
// The descriptor of Section/Key (names compared as the file does, without case); nullptr when
// the table has none.
const TSettingDesc* FindSetting(std::string_view Section, std::string_view Key);

// The moments keys are read and written, each list in its order.
std::span<const TSettingDesc* const> ReadAtStartKeys(); // main window creation (ReadSetupData)
std::span<const TSettingDesc* const> ReadAtSetupKeys(); // setup dialog creation
std::span<const TSettingDesc* const> EngineSettingKeys(); // what the engine takes (ReadEngineSettings)
std::span<const TSettingDesc* const> WriteAtExitKeys();
std::span<const TSettingDesc* const> WriteSetupOkKeys();

// Reads one setting from Doc into its member, with its default and range rule. DefaultOverride
// replaces the table's default where it depends on other values ("Use ASIO") or on the moment
// ("Num buffers" at start, the system's SoundFont for "Default SoundFont").
void ReadSetting(const TIniDocument& Doc, const TSettingDesc& Desc, TSettings& Settings);
void ReadSetting(const TIniDocument& Doc, const TSettingDesc& Desc, TSettings& Settings, int DefaultOverride);
void ReadSetting(
    const TIniDocument& Doc, const TSettingDesc& Desc, TSettings& Settings, std::string_view DefaultOverride);
// Writes the member's value; false when the document refused it.
bool WriteSetting(TIniDocument& Doc, const TSettingDesc& Desc, const TSettings& Settings);

// Descriptors the dialog and the named rules refer to.
namespace settingdesc {
extern const TSettingDesc& MidiInputPort;
extern const TSettingDesc& ASIOOutputPort;
extern const TSettingDesc& UseASIO;
extern const TSettingDesc& AudioOutputPort;
extern const TSettingDesc& PreloadSf2;
extern const TSettingDesc& OutputVolume;
extern const TSettingDesc& MaxPolyphony;
extern const TSettingDesc& NumBuffers;
extern const TSettingDesc& SmallBufferSize;
extern const TSettingDesc& MaxNoteLength;
extern const TSettingDesc& RenderThreads;
extern const TSettingDesc& DefaultSoundFont;
} // namespace settingdesc

} // namespace velotone
