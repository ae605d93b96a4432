/*
 * Answers generator and modulator questions about built layers and splits, with no allocation and
 * no lock. GetLayerGen and GetSplitGen both read the fixed slot array through GetGen. FindSplitMod
 * looks in the split's own modulator list first. Only when that finds nothing does it look in the
 * global split's list, and then it unpacks the bit fields of the found record into the query.
 */
#include "soundfont/Sf2Presets.h"

namespace velotone {

namespace {

bool GetGen(const TGenSlots& Gens, uint8_t Gen, genAmountType& Value) noexcept
{
    // Value is zeroed first, so every false return leaves it at 0.
    Value.wAmount = 0;
    if (Gen >= NumGenerators)
        return false;
    if (Gens[Gen].defined) {
        Value = Gens[Gen].genAmount;
        return true;
    }
    // An undefined key or velocity range reads as the full 0 .. 127 and counts as found.
    if (Gen == GenKeyRange || Gen == GenVelRange) {
        Value.ranges = { 0, 127 };
        return true;
    }
    return false;
}

// Position of the first modulator in the first Count entries of Mods that matches Query.
int FindMod(const std::vector<sfInstModList>& Mods, size_t Count, const RModQuery& Query) noexcept
{
    // numMods is a byte counted modulo 256, so it can disagree with the vector's length; clamping
    // keeps the loop inside Mods.
    if (Count > Mods.size())
        Count = Mods.size();
    for (size_t i = 0; i < Count; ++i) {
        const sfInstModList& m = Mods[i];
        // Bits 0-6 hold the source index and bit 7 the CC flag: 0x0081 matches SrcIndex 1, SrcCC
        // 1.
        if (m.sfModDestOper == Query.Dest && (m.sfModSrcOper & 0x7F) == Query.SrcIndex
            && ((m.sfModSrcOper >> 7) & 1) == Query.SrcCC)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

bool GetLayerGen(const RPresetLayersData& Layer, uint8_t Gen, genAmountType& Value) noexcept
{
    return GetGen(Layer.Gens, Gen, Value);
}

bool GetSplitGen(const RInstGenList& Split, uint8_t Gen, genAmountType& Value) noexcept
{
    return GetGen(Split.Gens, Gen, Value);
}

int FindSplitMod(const RInstGenList& Split, RModQuery& Query, const RInstGenList* GlobalSplit) noexcept
{
    const RInstGenList* searched = &Split;
    int i = FindMod(Split.Mods, Split.numMods, Query);
    if (i < 0 && GlobalSplit && GlobalSplit != &Split) {
        searched = GlobalSplit;
        i = FindMod(GlobalSplit->Mods, GlobalSplit->numMods, Query);
    }
    if (i < 0)
        return -1;
    // i is a position in the list that matched, so it must index that list, not Split.
    const sfInstModList& m = searched->Mods[static_cast<size_t>(i)];
    // For a source of 0x0502, the type is 1 (bits 10-15), the direction and polarity are 1 (bits
    // 8-9), the CC flag is 0 and the index is 2.
    Query.SrcDirPol = static_cast<uint8_t>((m.sfModSrcOper >> 8) & 3);
    Query.SrcType = static_cast<uint8_t>(m.sfModSrcOper >> 10);
    Query.Amount = m.modAmount;
    Query.AmtSrcIndex = static_cast<uint16_t>(m.sfModAmtSrcOper & 0x7F);
    Query.AmtSrcType = static_cast<uint8_t>(m.sfModAmtSrcOper >> 10);
    Query.AmtSrcDirPol = static_cast<uint8_t>((m.sfModAmtSrcOper >> 8) & 3);
    Query.AmtSrcCC = static_cast<uint8_t>((m.sfModAmtSrcOper >> 7) & 1);
    return i;
}

} // namespace velotone
