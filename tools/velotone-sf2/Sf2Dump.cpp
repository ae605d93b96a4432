/*
 * Prints a parsed SoundFont as one line per item: each preset with its layers, then each
 * instrument with its splits, then each sample. Each layer and split line ends with its defined
 * generators and is followed by one line per modulator. Everything comes from the parsed data in
 * table order, so two dumps of the same file match line for line.
 */
#include "Sf2Dump.h"

namespace velotone {

namespace {

void DumpGens(const TGenSlots& Gens, std::ostream& Out)
{
    Out << " gens:";
    // Only defined generators are printed, each as its generator number and value, in number
    // order.
    for (int g = 0; g < NumGenerators; ++g) {
        if (!Gens[static_cast<size_t>(g)].defined)
            continue;
        const genAmountType a = Gens[static_cast<size_t>(g)].genAmount;
        // The amount is a union: range generators are read as a low and high byte, so a key range
        // of 36 to 60 prints as its generator number followed by =36-60. All others are read as
        // the signed amount.
        if (g == GenKeyRange || g == GenVelRange)
            Out << ' ' << g << '=' << int(a.ranges.byLo) << '-' << int(a.ranges.byHi);
        else
            Out << ' ' << g << '=' << a.shAmount;
    }
}

void DumpMods(const std::vector<sfModList>& Mods, std::ostream& Out)
{
    // One indented line per modulator, under the layer or split that owns it.
    for (const sfModList& m : Mods)
        Out << "      mod src=" << m.sfModSrcOper << " dest=" << m.sfModDestOper << " amount=" << m.modAmount
            << " amtsrc=" << m.sfModAmtSrcOper << " trans=" << m.sfModTransOper << '\n';
}

} // namespace

void DumpSf2(const TSf2Riff& Sf2, std::ostream& Out)
{
    for (const RPresetData& p : Sf2.Presets) {
        Out << "preset " << int(p.Bank) << ':' << int(p.Preset) << " \"" << p.Name
            << "\" layers=" << p.numLayers << '\n';
        for (size_t i = 0; i < p.Layers.size(); ++i) {
            const RPresetLayersData& l = p.Layers[i];
            // The int() casts print these as numbers even where a field is a character-sized type.
            Out << "  layer " << i << " inst=" << l.InstIndex << " key=" << int(l.keyRange.byLo) << '-'
                << int(l.keyRange.byHi) << " vel=" << int(l.velRange.byLo) << '-' << int(l.velRange.byHi)
                << " numGens=" << l.numGens;
            DumpGens(l.Gens, Out);
            Out << '\n';
            DumpMods(l.Mods, Out);
        }
    }
    // Walks INSTEX by index up to numInsts. An entry with no built instrument data still gets a
    // placeholder line, so the instrument numbers in the dump stay aligned with the file.
    for (int32_t i = 0; i < Sf2.numInsts; ++i) {
        const RInstData* inst = Sf2.INSTEX[static_cast<size_t>(i)].InstDat;
        if (!inst) {
            Out << "instrument " << i << " (not built)\n";
            continue;
        }
        Out << "instrument " << i << " \"" << inst->Name << "\" splits=" << inst->numSplits << '\n';
        for (size_t s = 0; s < inst->SplitIGENs.size(); ++s) {
            const RInstGenList& split = inst->SplitIGENs[s];
            Out << "  split " << s << " numGens=" << int(split.numGens);
            DumpGens(split.Gens, Out);
            Out << '\n';
            DumpMods(split.Mods, Out);
        }
    }
    // Samples are listed in AllSamples order, with their loop points, rate, key, correction and
    // link as stored.
    for (const RSampleData& s : Sf2.AllSamples)
        Out << "sample " << s.Indx << " \"" << s.Name << "\" frames=" << s.NumSamples << " ofs=" << s.FileOfs
            << " loop=" << s.Startloop << '-' << s.Endloop << " rate=" << s.SampleRate
            << " key=" << int(s.OriginalKey) << " corr=" << int(s.Correction) << " link=" << s.SampleLink
            << " type=" << s.SampleType << '\n';
}

} // namespace velotone
