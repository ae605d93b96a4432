#pragma once
// Resolved presets and instruments: one record per preset with its layers and one per
// instrument with its splits, each zone's generators in a fixed array indexed by generator
// number. Built once while a file is opened; afterwards only RInstData::Usage, the layers'
// InstDat (rewritten with the same value) and RPresetData::Volume may change, all of them atomic,
// so lookups from several threads are free of data races.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/Relaxed.h"
#include "soundfont/Sf2Records.h"

namespace velotone {

class TSf2Riff;

// The SoundFont 2.04 generator numbers (sfGenOper), by their standard names. A namespace of
// plain enumerators, so a name reads as the number it stands for: Gens[SfGen::Pan].
namespace SfGen {
enum : uint8_t {
    StartAddrsOffset = 0,
    EndAddrsOffset = 1,
    StartloopAddrsOffset = 2,
    EndloopAddrsOffset = 3,
    StartAddrsCoarseOffset = 4,
    ModLfoToPitch = 5,
    VibLfoToPitch = 6,
    ModEnvToPitch = 7,
    InitialFilterFc = 8,
    InitialFilterQ = 9,
    ModLfoToFilterFc = 10,
    ModEnvToFilterFc = 11,
    EndAddrsCoarseOffset = 12,
    ModLfoToVolume = 13,
    Unused1 = 14,
    ChorusEffectsSend = 15,
    ReverbEffectsSend = 16,
    Pan = 17,
    Unused2 = 18,
    Unused3 = 19,
    Unused4 = 20,
    DelayModLfo = 21,
    FreqModLfo = 22,
    DelayVibLfo = 23,
    FreqVibLfo = 24,
    DelayModEnv = 25,
    AttackModEnv = 26,
    HoldModEnv = 27,
    DecayModEnv = 28,
    SustainModEnv = 29,
    ReleaseModEnv = 30,
    KeynumToModEnvHold = 31,
    KeynumToModEnvDecay = 32,
    DelayVolEnv = 33,
    AttackVolEnv = 34,
    HoldVolEnv = 35,
    DecayVolEnv = 36,
    SustainVolEnv = 37,
    ReleaseVolEnv = 38,
    KeynumToVolEnvHold = 39,
    KeynumToVolEnvDecay = 40,
    Instrument = 41,
    Reserved1 = 42,
    KeyRange = 43,
    VelRange = 44,
    StartloopAddrsCoarseOffset = 45,
    Keynum = 46,
    Velocity = 47,
    InitialAttenuation = 48,
    Reserved2 = 49,
    EndloopAddrsCoarseOffset = 50,
    CoarseTune = 51,
    FineTune = 52,
    SampleId = 53,
    SampleModes = 54,
    Reserved3 = 55,
    ScaleTuning = 56,
    ExclusiveClass = 57,
    OverridingRootKey = 58,
    Unused5 = 59,
    EndOper = 60,
};
} // namespace SfGen

// Generators this program keeps: numbers 0 .. OverridingRootKey (later ones are dropped).
inline constexpr int NumGenerators = SfGen::OverridingRootKey + 1;

// Generator numbers the reader itself looks at.
inline constexpr uint8_t GenInstrument = SfGen::Instrument;
inline constexpr uint8_t GenKeyRange = SfGen::KeyRange;
inline constexpr uint8_t GenVelRange = SfGen::VelRange;
inline constexpr uint8_t GenSampleID = SfGen::SampleId;

struct RGenLimits {
    int16_t Min;
    int16_t Max;
    int16_t Default;
};

// Limits and defaults of every generator. These are this program's values; they differ from
// the SoundFont 2.04 table for initialFilterFc (-1500 .. 13508, default 13508), keynum and
// velocity (default 0), sampleModes (0 .. 0, default -1) and the fine address offsets (full
// signed 16-bit range).
inline constexpr std::array<RGenLimits, NumGenerators> GenDefaults { {
    { -32768, 32767, 0 }, // 0 startAddrsOffset
    { -32768, 32767, 0 }, // 1 endAddrsOffset
    { -32768, 32767, 0 }, // 2 startloopAddrsOffset
    { -32768, 32767, 0 }, // 3 endloopAddrsOffset
    { 0, 32767, 0 }, // 4 startAddrsCoarseOffset
    { -12000, 12000, 0 }, // 5 modLfoToPitch
    { -12000, 12000, 0 }, // 6 vibLfoToPitch
    { -12000, 12000, 0 }, // 7 modEnvToPitch
    { -1500, 13508, 13508 }, // 8 initialFilterFc
    { 0, 960, 0 }, // 9 initialFilterQ
    { -12000, 12000, 0 }, // 10 modLfoToFilterFc
    { -12000, 12000, 0 }, // 11 modEnvToFilterFc
    { -32768, 32767, 0 }, // 12 endAddrsCoarseOffset
    { -960, 960, 0 }, // 13 modLfoToVolume
    { -960, 960, 0 }, // 14 unused1
    { 0, 1000, 0 }, // 15 chorusEffectsSend
    { 0, 1000, 0 }, // 16 reverbEffectsSend
    { -500, 500, 0 }, // 17 pan
    { 0, 0, 0 }, // 18 unused2
    { 0, 0, 0 }, // 19 unused3
    { 0, 0, 0 }, // 20 unused4
    { -12000, 5000, -12000 }, // 21 delayModLFO
    { -16000, 4500, 0 }, // 22 freqModLFO
    { -12000, 5000, -12000 }, // 23 delayVibLFO
    { -16000, 4500, 0 }, // 24 freqVibLFO
    { -12000, 5000, -12000 }, // 25 delayModEnv
    { -12000, 8000, -12000 }, // 26 attackModEnv
    { -12000, 5000, -12000 }, // 27 holdModEnv
    { -12000, 8000, -12000 }, // 28 decayModEnv
    { 0, 1000, 0 }, // 29 sustainModEnv
    { -12000, 8000, -12000 }, // 30 releaseModEnv
    { -1200, 1200, 0 }, // 31 keynumToModEnvHold
    { -1200, 1200, 0 }, // 32 keynumToModEnvDecay
    { -12000, 5000, -12000 }, // 33 delayVolEnv
    { -12000, 8000, -12000 }, // 34 attackVolEnv
    { -12000, 5000, -12000 }, // 35 holdVolEnv
    { -12000, 8000, -12000 }, // 36 decayVolEnv
    { 0, 1440, 0 }, // 37 sustainVolEnv
    { -12000, 8000, -12000 }, // 38 releaseVolEnv
    { -1200, 1200, 0 }, // 39 keynumToVolEnvHold
    { -1200, 1200, 0 }, // 40 keynumToVolEnvDecay
    { 0, 0, 0 }, // 41 instrument
    { 0, 0, 0 }, // 42 reserved1
    { 0, 127, 32512 }, // 43 keyRange (low byte 0, high byte 127)
    { 0, 127, 32512 }, // 44 velRange (low byte 0, high byte 127)
    { -32768, 32767, 0 }, // 45 startloopAddrsCoarseOffset
    { 0, 127, 0 }, // 46 keynum
    { 0, 127, 0 }, // 47 velocity
    { 0, 1440, 0 }, // 48 initialAttenuation
    { 0, 0, 0 }, // 49 reserved2
    { -32768, 32767, 0 }, // 50 endloopAddrsCoarseOffset
    { -120, 120, 0 }, // 51 coarseTune
    { -99, 99, 0 }, // 52 fineTune
    { 0, 0, 0 }, // 53 sampleID
    { 0, 0, -1 }, // 54 sampleModes
    { 0, 0, 0 }, // 55 reserved3
    { 0, 1200, 100 }, // 56 scaleTuning
    { 0, 127, 0 }, // 57 exclusiveClass
    { 0, 127, -1 }, // 58 overridingRootKey
} };

// One generator slot: set by the zone (and not merely restating its default) or all zero.
struct sfInstGenListX {
    bool defined = false;
    genAmountType genAmount;
};
using TGenSlots = std::array<sfInstGenListX, NumGenerators>;

struct RInstData;

// One zone of a preset. Layer 0 is the global layer.
struct RPresetLayersData {
    uint16_t InstIndex = 0xFFFF; // 0xFFFF: the layer has no instrument
    uint16_t numGens = 0;
    uint16_t numMods = 0;
    TRelaxed<RInstData*> InstDat; // nullptr when InstIndex is 0xFFFF or out of range
    rangesType keyRange {};
    rangesType velRange {};
    TGenSlots Gens {};
    std::vector<sfModList> Mods;
};

struct RPresetData {
    TSf2Riff* Sf2 = nullptr; // the file that owns the preset
    std::string Name;
    uint8_t Bank = 0; // wBank when 255 or less, else (wBank shr 7) and 0xFF
    uint8_t Preset = 0; // wPreset and 0xFF
    uint16_t numLayers = 0; // entries in Layers
    // Amplitude factor of the preset; 1.0 from the file. The engine does not write it: an override
    // volume belongs to the lookup (several override rows may name one preset).
    TRelaxed<float> Volume { 1.0f };
    std::vector<RPresetLayersData> Layers;
};

// One zone of an instrument. Split 0 is the global split; a split plays sample Gens[SfGen::SampleId].
struct RInstGenList {
    uint8_t numGens = 0; // counted modulo 256
    uint8_t numMods = 0; // modulo 256
    TGenSlots Gens {};
    std::vector<sfInstModList> Mods;
};

struct RInstData {
    uint16_t Indx = 0;
    std::string Name;
    std::atomic<uint16_t> Usage { 0 }; // requests so far; nobody reads it
    uint16_t numSplits = 0; // entries in SplitIGENs
    std::vector<RInstGenList> SplitIGENs;
};

// A modulator question from the note start: the caller fills Dest, SrcIndex and SrcCC; a
// successful FindSplitMod fills the rest.
struct RModQuery {
    uint16_t Dest = 0;
    uint16_t SrcIndex = 0;
    uint16_t AmtSrcIndex = 0;
    uint8_t SrcCC = 0;
    uint8_t SrcType = 0;
    uint8_t SrcDirPol = 0;
    uint8_t AmtSrcCC = 0;
    uint8_t AmtSrcType = 0;
    uint8_t AmtSrcDirPol = 0;
    int16_t Amount = 0;
};

// Value of generator Gen in a layer or split. Defined slots give their amount; keyRange and
// velRange give 0 .. 127 when undefined; anything else (and Gen > SfGen::OverridingRootKey) gives false with
// Value 0. [any]: no allocation, no lock.
bool GetLayerGen(const RPresetLayersData& Layer, uint8_t Gen, genAmountType& Value) noexcept;
bool GetSplitGen(const RInstGenList& Split, uint8_t Gen, genAmountType& Value) noexcept;

// Finds the first modulator of Split (else of GlobalSplit, when given and not Split itself)
// with Query's destination, source index and CC flag; fills Query and returns its position in
// the list where it was found, or -1 leaving Query as it was. [any]: no allocation, no lock.
int FindSplitMod(const RInstGenList& Split, RModQuery& Query, const RInstGenList* GlobalSplit) noexcept;

} // namespace velotone
