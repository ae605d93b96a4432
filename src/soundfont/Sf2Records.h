#pragma once
// The records of a SoundFont 2 file as stored on disk (pdta and INFO), with the standard's
// record and field names, and their little-endian decoders. Sizes are the on-disk sizes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velotone {

struct sfVersion {
    uint16_t wMajor = 0;
    uint16_t wMinor = 0;
};

// Trivial on purpose: it shares storage with the amounts in genAmountType.
struct rangesType {
    uint8_t byLo;
    uint8_t byHi;
};

// A generator amount: two bytes read as a signed value, an unsigned value or a byte range.
union genAmountType {
    rangesType ranges;
    int16_t shAmount;
    uint16_t wAmount = 0;
};

struct sfPresetHeader {
    char achPresetName[20] = {};
    uint16_t wPreset = 0;
    uint16_t wBank = 0;
    uint16_t wPresetBagNdx = 0;
    uint32_t dwLibrary = 0;
    uint32_t dwGenre = 0;
    uint32_t dwMorphology = 0;
};

struct sfPresetBag {
    uint16_t wGenNdx = 0;
    uint16_t wModNdx = 0;
};

struct sfModList {
    uint16_t sfModSrcOper = 0;
    uint16_t sfModDestOper = 0;
    int16_t modAmount = 0;
    uint16_t sfModAmtSrcOper = 0;
    uint16_t sfModTransOper = 0;
};
using sfInstModList = sfModList;

struct sfGenList {
    uint16_t sfGenOper = 0;
    genAmountType genAmount;
};
using sfInstGenList = sfGenList;

struct sfInstBag {
    uint16_t wInstGenNdx = 0;
    uint16_t wInstModNdx = 0;
};

struct RInstData;

// An inst record widened by the pointer to the instrument's built record (nullptr until built).
struct sfInstEX {
    char achInstName[20] = {};
    uint16_t wInstBagNdx = 0;
    RInstData* InstDat = nullptr;
};

struct sfSample {
    char achSampleName[20] = {};
    uint32_t dwStart = 0;
    uint32_t dwEnd = 0;
    uint32_t dwStartloop = 0;
    uint32_t dwEndloop = 0;
    uint32_t dwSampleRate = 0;
    uint8_t byOriginalKey = 0;
    int8_t shCorrection = 0;
    uint16_t wSampleLink = 0;
    uint16_t sfSampleType = 0;
};

// On-disk record sizes in bytes.
inline constexpr size_t PhdrSize = 38;
inline constexpr size_t BagSize = 4;
inline constexpr size_t ModSize = 10;
inline constexpr size_t GenSize = 4;
inline constexpr size_t InstSize = 22;
inline constexpr size_t ShdrSize = 46;

// Decoders: each reads exactly one record of the size above from P.
sfPresetHeader DecodePresetHeader(const uint8_t* P);
sfPresetBag DecodePresetBag(const uint8_t* P);
sfModList DecodeModList(const uint8_t* P);
sfGenList DecodeGenList(const uint8_t* P);
sfInstBag DecodeInstBag(const uint8_t* P);
sfInstEX DecodeInst(const uint8_t* P);
sfSample DecodeSample(const uint8_t* P);

// A 20-byte name field as text: up to the first zero byte, at most 20 characters.
std::string NameField(const char (&Name)[20]);

inline uint16_t LeWord(const uint8_t* P)
{
    return static_cast<uint16_t>(P[0] | (P[1] << 8));
}
inline uint32_t LeCardinal(const uint8_t* P)
{
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8)
        | (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}

} // namespace velotone
