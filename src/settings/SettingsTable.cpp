/*
 * Builds one constant descriptor per stored setting at compile time. Int, Bool and Text fill in
 * section, key, type, default and range, and reach the TSettings member through function pointers
 * generated from a member pointer. The rows sit in Table, in the order that Index names. Each read
 * and write list is an array of pointers into Table, so one row can appear in several lists.
 * ReadSetting reads from a TIniDocument, passes integers and Booleans through Apply and stores the
 * result through Set or SetText; WriteSetting goes the other way through Get or GetText.
 */
#include "settings/SettingsTable.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

#include "settings/IniValues.h"
#include "settings/SettingsKeys.h"

namespace velotone {

namespace {

namespace k = inikeys;

// Integer and Boolean members are exchanged as int; the std::atomic overloads below are chosen for
// atomic members such as UseCallbackOutput, which is loaded or stored once per call.
template <class T> int ToInt(const T& Value)
{
    return static_cast<int>(Value);
}
template <class T> int ToInt(const std::atomic<T>& Value)
{
    return static_cast<int>(Value.load());
}
template <class T> void FromInt(T& Member, int Value)
{
    Member = static_cast<T>(Value);
}
template <class T> void FromInt(std::atomic<T>& Member, int Value)
{
    Member.store(static_cast<T>(Value));
}

// Each member pointer gets its own instantiation, so Get and Set are plain function pointers with
// no captured state, and the descriptors can be constexpr.
template <auto Member> int GetMember(const TSettings& S)
{
    return ToInt(S.*Member);
}
template <auto Member> void SetMember(TSettings& S, int Value)
{
    FromInt(S.*Member, Value);
}
template <auto Member> std::string GetTextMember(const TSettings& S)
{
    return S.*Member;
}
template <auto Member>
void SetTextMember(TSettings& S, std::string Value) // NOLINT(performance-unnecessary-value-param): a sink
{
    S.*Member = std::move(Value);
}

// Rule defaults to None, so a row given only a default takes any stored integer as it is.
template <auto Member>
constexpr TSettingDesc Int(std::string_view Section, std::string_view Key, int Default,
    TRangeRule Rule = TRangeRule::None, int Low = 0, int High = 0)
{
    TSettingDesc d;
    d.Section = Section;
    d.Key = Key;
    d.Type = TSettingType::Integer;
    d.Default = Default;
    d.Rule = Rule;
    d.Low = Low;
    d.High = High;
    d.Get = &GetMember<Member>;
    d.Set = &SetMember<Member>;
    return d;
}

// Booleans keep Rule None because Apply turns any non-zero value into 1 before looking at the
// rule; Low and High here only describe the 0..1 range.
template <auto Member>
constexpr TSettingDesc Bool(std::string_view Section, std::string_view Key, bool Default)
{
    TSettingDesc d = Int<Member>(Section, Key, Default ? 1 : 0);
    d.Type = TSettingType::Boolean;
    d.Low = 0;
    d.High = 1;
    return d;
}

template <auto Member>
constexpr TSettingDesc Text(std::string_view Section, std::string_view Key, std::string_view Default)
{
    TSettingDesc d;
    d.Section = Section;
    d.Key = Key;
    d.Type = TSettingType::Text;
    d.TextDefault = Default;
    d.GetText = &GetTextMember<Member>;
    d.SetText = &SetTextMember<Member>;
    return d;
}

// For BankSelector, a stored 257 becomes 1; a stored -1 becomes 255, and OrDefault 0..1 then
// replaces that with the default 0.
constexpr TSettingDesc TakenAsByte(TSettingDesc d)
{
    d.TakenAsByte = true;
    return d;
}

// "Use ASIO" is written on only when a driver is chosen.
int UseAsioAsWritten(const TSettings& S)
{
    return S.UseCallbackOutput.load() && S.ASIOOutputPort >= 0 ? 1 : 0;
}

// Read into UseCallbackOutput as a plain Boolean but written through UseAsioAsWritten, so the
// file's value can differ from the member's.
constexpr TSettingDesc UseAsioDesc()
{
    TSettingDesc d = Bool<&TSettings::UseCallbackOutput>(k::Options, k::UseASIO, false);
    d.Get = &UseAsioAsWritten;
    return d;
}

// "Running" marks a created file; nothing reads it back.
int AlwaysOn(const TSettings&)
{
    return 1;
}
void Ignore(TSettings&, int) { }

// Set discards the value, so reading leaves TSettings unchanged, while WriteSetting always writes
// 1.
constexpr TSettingDesc RunningDesc()
{
    TSettingDesc d;
    d.Section = k::Options;
    d.Key = k::Running;
    d.Type = TSettingType::Boolean;
    d.Default = 1;
    d.High = 1;
    d.Get = &AlwaysOn;
    d.Set = &Ignore;
    return d;
}

using R = TRangeRule;
using S = TSettings;

// Index names for the lists below; the order is the table's.
enum Index : size_t {
    // Each name must stand at the same position as its row in Table, because D and settingdesc
    // index Table by these names; a new row needs its name at the same place, before iCount, which
    // sizes the array.
    iMidiInputPort,
    iASIOOutputPort,
    iUseASIO,
    iAudioOutputPort,
    iPreloadSf2,
    iOutputVolume,
    iLVolLevel,
    iRVolLevel,
    iStartUp,
    iFormLeft,
    iFormTop,
    iMaxPolyphony,
    iNumBuffers,
    iSmallBufferSize,
    iBankSelector,
    iTurnOffOverlapping,
    iMaxNoteLength,
    iThreadPriority,
    iJackAutoConnect,
    iMidiAutoConnect,
    iRunning,
    iRenderThreads,
    iDefaultSoundFont,
    iRoomSize,
    iRoomWidth,
    iAmount,
    iState,
    iCount
};

constexpr std::array<TSettingDesc, iCount> Table = {
    Int<&S::MidiInputPort>(k::Options, k::MidiInputPort, -1),
    Int<&S::ASIOOutputPort>(k::Options, k::ASIOOutputPort, -1),
    UseAsioDesc(),
    Int<&S::AudioOutputPort>(k::Options, k::AudioOutputPort, 0),
    Bool<&S::PreloadSf2>(k::Options, k::PreloadSf2, false),
    Int<&S::OutputVolumeDb>(k::Options, k::OutputVolume, 0, R::Clamp, -12, 12),
    Int<&S::LVolLevel>(k::Options, k::LVolLevel, 100, R::Clamp, 0, 300),
    Int<&S::RVolLevel>(k::Options, k::RVolLevel, 100, R::Clamp, 0, 300),
    Bool<&S::AutoStart>(k::Options, k::StartUp, false),
    Int<&S::FormLeft>(k::Options, k::FormLeft, -1),
    Int<&S::FormTop>(k::Options, k::FormTop, -1),
    // The dialog offers 50..200 in steps of 10; a negative count is no polyphony at all.
    Int<&S::MaxPolyphony>(k::Options, k::MaxPolyphony, 120, R::LimitHigh, 0, 200),
    Int<&S::NumBuffers>(k::Options, k::NumBuffers, 6, R::Clamp, 1, 18),
    // An index into SmallBufferMs.
    Int<&S::SmallBufferIndex>(k::Options, k::SmallBufferSize, 2, R::OrDefault, 0, 4),
    // 0: bank select by controller 0, 1: by controller 32.
    TakenAsByte(Int<&S::BankSelectCC>(k::Options, k::BankSelector, 0, R::OrDefault, 0, 1)),
    Bool<&S::TurnOffOverlapping>(k::Options, k::TurnOffOverlapping, true),
    Text<&S::MaxNoteLength>(k::Options, k::MaxNoteLength, ""),
    // 0 = Realtime, 1 = High, 2 = Normal.
    Int<&S::Priority>(k::Options, k::ThreadPriority, 1, R::OrDefault, 0, 2),
    // Our own key: JACK outputs go to the system's playback ports when they open.
    Bool<&S::JackAutoConnect>(k::Options, k::JackAutoConnect, true),
    // Our own key: hardware MIDI sources are connected to our MIDI input at start and as they appear.
    Bool<&S::MidiAutoConnect>(k::Options, k::MidiAutoConnect, true),
    RunningDesc(),
    // Of our own: a second thread takes the voices of some channels; more would not pay on a block.
    Int<&S::RenderThreads>(k::Options, k::RenderThreads, 1, R::Clamp, 1, 2),
    Text<&S::DefaultSoundFont>(k::Files, k::DefaultSoundFont, "GMSTOCK.SF2"),
    Int<&S::RoomSize>(k::Reverb, k::RoomSize, 3, R::Clamp, 0, 5),
    Int<&S::RoomWidth>(k::Reverb, k::RoomWidth, 80, R::Clamp, 0, 100),
    Int<&S::ReverbAmount>(k::Reverb, k::Amount, 50, R::Clamp, 0, 100),
    Bool<&S::ReverbOn>(k::Reverb, k::State, true),
};

// Returns a pointer into Table, so a list entry and the settingdesc reference for the same key
// point to the same descriptor.
constexpr const TSettingDesc* D(Index I)
{
    return &Table[I];
}

// What the engine takes from the file when it starts: the volumes, the polyphony limit, the
// note rules and the reverb controls. The program and velotone-render read these through
// ReadEngineSettings, so both play a settings file alike.
constexpr std::array EngineKeys
    = { D(iOutputVolume), D(iLVolLevel), D(iRVolLevel), D(iMaxPolyphony), D(iBankSelector),
          D(iTurnOffOverlapping), D(iMaxNoteLength), D(iRoomSize), D(iRoomWidth), D(iAmount), D(iState) };
// The start reads the engine's keys last (ReadSetupData); "Num buffers" is read provisionally and
// again by the setup dialog.
constexpr std::array ReadAtStart
    = { D(iDefaultSoundFont), D(iPreloadSf2), D(iASIOOutputPort), D(iUseASIO), D(iMidiInputPort),
          D(iAudioOutputPort), D(iStartUp), D(iFormLeft), D(iFormTop), D(iNumBuffers), D(iRenderThreads) };
// The dialog reads NumBuffers and RenderThreads again, replacing the values read at start;
// NumBuffers now uses the table default 6 instead of the provisional 20.
constexpr std::array ReadAtSetup = { D(iSmallBufferSize), D(iNumBuffers), D(iThreadPriority),
    D(iRenderThreads), D(iJackAutoConnect), D(iMidiAutoConnect) };
constexpr std::array WriteAtExit = { D(iFormLeft), D(iFormTop), D(iState), D(iRoomSize), D(iRoomWidth),
    D(iAmount), D(iLVolLevel), D(iRVolLevel), D(iNumBuffers) };
// UseASIO is written through UseAsioAsWritten, so it is stored as 0 while ASIOOutputPort is
// negative, even if callback output is on.
constexpr std::array WriteSetupOk = { D(iAudioOutputPort), D(iOutputVolume), D(iASIOOutputPort), D(iUseASIO),
    D(iStartUp), D(iMidiInputPort), D(iSmallBufferSize), D(iPreloadSf2), D(iMaxPolyphony), D(iNumBuffers),
    D(iBankSelector), D(iTurnOffOverlapping), D(iMaxNoteLength), D(iThreadPriority), D(iRenderThreads),
    D(iJackAutoConnect), D(iMidiAutoConnect) };

} // namespace

// Examples: NumBuffers (Clamp 1..18) turns 25 into 18 and 0 into 1. SmallBufferSize (OrDefault
// 0..4) turns 7 into the default 2. MaxPolyphony (LimitHigh 0..200) turns 250 into 200 and -5 into
// the default 120.
int TSettingDesc::Apply(int Stored) const
{
    int v = TakenAsByte ? static_cast<uint8_t>(Stored) : Stored;
    if (Type == TSettingType::Boolean)
        return v != 0 ? 1 : 0;
    switch (Rule) {
    case TRangeRule::None:
        return v;
    case TRangeRule::Clamp:
        return std::clamp(v, Low, High);
    case TRangeRule::OrDefault:
        return InRange(v) ? v : Default;
    case TRangeRule::LimitHigh:
        return v < Low ? Default : std::min(v, High);
    }
    return v;
}

std::span<const TSettingDesc> SettingsTable()
{
    return Table;
}

// A linear scan; the first row whose section and key both match, ignoring case, is returned.
const TSettingDesc* FindSetting(std::string_view Section, std::string_view Key)
{
    for (const TSettingDesc& d : Table) {
        if (EqualsNoCase(d.Section, Section) && EqualsNoCase(d.Key, Key))
            return &d;
    }
    return nullptr;
}

// ReadSetupData depends on this order. DefaultSoundFont comes before PreloadSf2, which opens that
// file. ASIOOutputPort comes before UseASIO, whose default and forced-off case both test it.
std::span<const TSettingDesc* const> ReadAtStartKeys()
{
    return ReadAtStart;
}
std::span<const TSettingDesc* const> ReadAtSetupKeys()
{
    return ReadAtSetup;
}
std::span<const TSettingDesc* const> EngineSettingKeys()
{
    return EngineKeys;
}
std::span<const TSettingDesc* const> WriteAtExitKeys()
{
    return WriteAtExit;
}
std::span<const TSettingDesc* const> WriteSetupOkKeys()
{
    return WriteSetupOk;
}

void ReadSetting(const TIniDocument& Doc, const TSettingDesc& Desc, TSettings& Settings, int DefaultOverride)
{
    if (Desc.Type == TSettingType::Text) {
        Desc.SetText(Settings, Doc.ReadString(Desc.Section, Desc.Key, Desc.TextDefault));
        return;
    }
    // An absent or unreadable value takes the default as it is; a stored one the range rule.
    const int stored = Desc.Type == TSettingType::Boolean
        ? (Doc.ReadBool(Desc.Section, Desc.Key, DefaultOverride != 0) ? 1 : 0)
        : Doc.ReadInteger(Desc.Section, Desc.Key, DefaultOverride);
    // The copy carries the override as Default, so OrDefault and LimitHigh fall back to it rather
    // than to the table's value. The value read with the override as its default also passes
    // Apply: with a driver stored, an absent UseASIO reads as 1.
    TSettingDesc rules = Desc;
    rules.Default = DefaultOverride;
    Desc.Set(Settings, rules.Apply(stored));
}

void ReadSetting(const TIniDocument& Doc, const TSettingDesc& Desc, TSettings& Settings)
{
    if (Desc.Type == TSettingType::Text)
        Desc.SetText(Settings, Doc.ReadString(Desc.Section, Desc.Key, Desc.TextDefault));
    else
        ReadSetting(Doc, Desc, Settings, Desc.Default);
}

// Used for Text rows such as DefaultSoundFont; the string is stored as read, with no range rule.
void ReadSetting(
    const TIniDocument& Doc, const TSettingDesc& Desc, TSettings& Settings, std::string_view DefaultOverride)
{
    Desc.SetText(Settings, Doc.ReadString(Desc.Section, Desc.Key, DefaultOverride));
}

// Integers leave the switch and are written by WriteInteger. Booleans are written from Get, so
// rows with their own Get (UseASIO, Running) write that value instead of the member.
bool WriteSetting(TIniDocument& Doc, const TSettingDesc& Desc, const TSettings& Settings)
{
    switch (Desc.Type) {
    case TSettingType::Text:
        return Doc.WriteString(Desc.Section, Desc.Key, Desc.GetText(Settings));
    case TSettingType::Boolean:
        return Doc.WriteBool(Desc.Section, Desc.Key, Desc.Get(Settings) != 0);
    case TSettingType::Integer:
        break;
    }
    return Doc.WriteInteger(Desc.Section, Desc.Key, Desc.Get(Settings));
}

namespace settingdesc {
// References to rows of Table, which is only visible inside this file; ReadSetupData compares
// descriptor addresses against them.
const TSettingDesc& MidiInputPort = Table[iMidiInputPort];
const TSettingDesc& ASIOOutputPort = Table[iASIOOutputPort];
const TSettingDesc& UseASIO = Table[iUseASIO];
const TSettingDesc& AudioOutputPort = Table[iAudioOutputPort];
const TSettingDesc& PreloadSf2 = Table[iPreloadSf2];
const TSettingDesc& OutputVolume = Table[iOutputVolume];
const TSettingDesc& MaxPolyphony = Table[iMaxPolyphony];
const TSettingDesc& NumBuffers = Table[iNumBuffers];
const TSettingDesc& SmallBufferSize = Table[iSmallBufferSize];
const TSettingDesc& MaxNoteLength = Table[iMaxNoteLength];
const TSettingDesc& RenderThreads = Table[iRenderThreads];
const TSettingDesc& DefaultSoundFont = Table[iDefaultSoundFont];
} // namespace settingdesc

} // namespace velotone
