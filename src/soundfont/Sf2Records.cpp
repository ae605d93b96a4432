/*
 * Turns raw little-endian pdta records into their structs. Each field is read at its fixed byte
 * offset, so P must hold one full record of the size given in Sf2Records.h. NameField turns a
 * fixed 20-byte name into text.
 */
#include "soundfont/Sf2Records.h"

#include <cstring>

namespace velotone {

sfPresetHeader DecodePresetHeader(const uint8_t* P)
{
    sfPresetHeader r;
    // The name is copied raw and may lack a zero byte; NameField copes with that.
    std::memcpy(r.achPresetName, P, 20);
    r.wPreset = LeWord(P + 20);
    r.wBank = LeWord(P + 22);
    r.wPresetBagNdx = LeWord(P + 24);
    // The offsets are 20 name bytes plus three words (26), and then three 4-byte fields end at 38,
    // which is PhdrSize.
    r.dwLibrary = LeCardinal(P + 26);
    r.dwGenre = LeCardinal(P + 30);
    r.dwMorphology = LeCardinal(P + 34);
    return r;
}

sfPresetBag DecodePresetBag(const uint8_t* P)
{
    return { LeWord(P), LeWord(P + 2) };
}

sfModList DecodeModList(const uint8_t* P)
{
    sfModList r;
    r.sfModSrcOper = LeWord(P);
    r.sfModDestOper = LeWord(P + 2);
    // The stored word is reinterpreted as signed, so 0xFFFF gives -1.
    r.modAmount = static_cast<int16_t>(LeWord(P + 4));
    r.sfModAmtSrcOper = LeWord(P + 6);
    r.sfModTransOper = LeWord(P + 8);
    return r;
}

sfGenList DecodeGenList(const uint8_t* P)
{
    sfGenList r;
    r.sfGenOper = LeWord(P);
    r.genAmount.wAmount = LeWord(P + 2);
    return r;
}

sfInstBag DecodeInstBag(const uint8_t* P)
{
    return { LeWord(P), LeWord(P + 2) };
}

sfInstEX DecodeInst(const uint8_t* P)
{
    sfInstEX r;
    std::memcpy(r.achInstName, P, 20);
    r.wInstBagNdx = LeWord(P + 20);
    // Only the 22 on-disk bytes are read, so InstDat stays nullptr.
    return r;
}

sfSample DecodeSample(const uint8_t* P)
{
    sfSample r;
    std::memcpy(r.achSampleName, P, 20);
    r.dwStart = LeCardinal(P + 20);
    r.dwEnd = LeCardinal(P + 24);
    r.dwStartloop = LeCardinal(P + 28);
    r.dwEndloop = LeCardinal(P + 32);
    r.dwSampleRate = LeCardinal(P + 36);
    r.byOriginalKey = P[40];
    // The correction is a signed byte: 0xFB gives -5 cents.
    r.shCorrection = static_cast<int8_t>(P[41]);
    r.wSampleLink = LeWord(P + 42);
    r.sfSampleType = LeWord(P + 44);
    return r;
}

std::string NameField(const char (&Name)[20])
{
    size_t n = 0;
    // The count stops at 20, so a name with no zero byte gives all 20 characters.
    while (n < 20 && Name[n] != '\0')
        ++n;
    return std::string(Name, n);
}

} // namespace velotone
