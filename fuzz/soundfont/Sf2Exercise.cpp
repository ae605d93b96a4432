/*
 * Calls each lookup of a TSf2Riff once and folds what it returns into a checksum. ExerciseSf2
 * walks a fixed grid of banks and every seventh program, then each preset layer's generators and
 * each instrument split through ExerciseSplit. Instruments and samples are then visited by index,
 * and the sample loop also covers one index below and one past its range. Last, it loads all
 * sample data, reads both preset name lists and the info lines, and frees the sample data again.
 */
#include "Sf2Exercise.h"

namespace velotone {

namespace {

// Sums the generators 0 to 63 the split defines, three modulator lookups with Global passed in,
// and the last frame of the split's sample when that sample is loaded.
uint64_t ExerciseSplit(const RInstGenList& Split, const RInstGenList* Global, TSf2Riff& Sf2)
{
    uint64_t sum = 0;
    genAmountType v;
    for (int g = 0; g < 64; ++g)
        if (GetSplitGen(Split, static_cast<uint8_t>(g), v))
            sum += v.wAmount;
    for (uint16_t dest : { 8, 17, 48 }) {
        RModQuery q;
        q.Dest = dest;
        q.SrcIndex = 2;
        sum += static_cast<uint64_t>(FindSplitMod(Split, q, Global) + 1);
    }
    if (Split.Gens[GenSampleID].defined) {
        RSampleData* s = Sf2.GetRSampleDataPtr(Split.Gens[GenSampleID].genAmount.wAmount, true);
        // The null and empty checks come first: on an empty Wave, size() - 1 would wrap to the
        // largest index.
        if (s && !s->Wave.empty())
            sum += static_cast<uint16_t>(s->Wave[s->Wave.size() - 1]);
    }
    return sum;
}

} // namespace

uint64_t ExerciseSf2(TSf2Riff& Sf2)
{
    uint64_t sum = 0;
    // The bank list reaches past 127 and 255, and odd banks pass true as the last argument;
    // programs 0, 7, …, 126 give 19 per bank.
    for (uint16_t bank : { 0, 1, 8, 127, 128, 129, 255, 256 })
        for (uint16_t program = 0; program < 128; program += 7) {
            RPresetData* pd = nullptr;
            if (!Sf2.GetRPresetData(bank, program, true, true, pd, bank % 2 == 1) || !pd)
                continue;
            for (const RPresetLayersData& layer : pd->Layers) {
                genAmountType v;
                for (int g = 0; g < 64; ++g)
                    if (GetLayerGen(layer, static_cast<uint8_t>(g), v))
                        sum += v.wAmount;
                if (RInstData* inst = layer.InstDat)
                    for (const RInstGenList& split : inst->SplitIGENs)
                        sum += ExerciseSplit(split, &inst->SplitIGENs[0], Sf2);
            }
            sum += Sf2.GetPresetName(bank, program).size() + Sf2.PresetExists(bank, program);
        }
    // Runs up to and including numInsts itself.
    for (int32_t i = 0; i <= Sf2.numInsts; ++i) {
        sum += Sf2.GetINSTEX(static_cast<uint16_t>(i)).wInstBagNdx;
        if (Sf2.GetRInstDataPtr(static_cast<uint16_t>(i)))
            sum += Sf2.GetRInstData(static_cast<uint16_t>(i), false)->numSplits;
    }
    for (int i = -1; i <= static_cast<int>(Sf2.AllSamples.size()); ++i)
        if (RSampleData* s = Sf2.GetRSampleDataPtr(i, false))
            sum += s->NumSamples;
    Sf2.GetAllRSampleDataWav();
    std::vector<std::string> lines;
    // Both calls append to the same vector, which GetInfo extends before all lines are measured.
    sum += static_cast<uint64_t>(Sf2.GetPresetNames(lines, true) + Sf2.GetPresetNames(lines, false));
    Sf2.GetInfo(lines);
    for (const std::string& l : lines)
        sum += l.size();
    Sf2.FreeAllSampleData();
    return sum;
}

} // namespace velotone
