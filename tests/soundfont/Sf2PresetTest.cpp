// Preset and instrument records: global zones, generator filtering, lookups with their
// fallbacks, generator and modulator queries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Sf2TestUtil.h"

namespace velotone::test {
namespace {

// One instrument on one sample; presets at the given bank:program pairs, named "b:p".
TSf2Builder FontWithPresets(std::vector<std::pair<uint16_t, uint16_t>> BankPrograms)
{
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Ramp(20) });
    int i = b.AddInstrument({ "inst", { { { TSf2Gen::Sample(s) } } } });
    for (auto [bank, program] : BankPrograms)
        b.AddPreset({ std::to_string(bank) + ":" + std::to_string(program), program, bank,
            { { { TSf2Gen::Inst(i) } } } });
    return b;
}

std::string Lookup(TSf2Riff& Sf2, uint16_t Bank, uint16_t Program, bool BankOptional)
{
    // The non-null sentinel is never dereferenced. It lets the test see that a miss writes
    // nullptr, and the next line checks that the returned bool agrees with that. With both load
    // flags false, the lookup touches no instrument and no sample data.
    RPresetData* pd = reinterpret_cast<RPresetData*>(1);
    bool found = Sf2.GetRPresetData(Bank, Program, false, false, pd, BankOptional);
    EXPECT_EQ(found, pd != nullptr);
    return pd ? pd->Name : "-";
}

TEST(Sf2PresetLookup, FallbacksFromDrumAndMelodicBanks)
{
    TTempDir dir;
    // The font holds melodic presets 0:0 and 0:3, drum presets 128:0 and 128:16, and one preset in
    // bank 8.
    auto sf2 = OpenBuilt(dir, FontWithPresets({ { 0, 0 }, { 0, 3 }, { 128, 0 }, { 128, 16 }, { 8, 120 } }));
    struct TCase {
        uint16_t Bank, Program;
        bool BankOptional;
        const char* Expected;
    };
    // A drum request tries the exact pair, then program 0 of its own bank, then 128:0. For
    // example, 130:5 tries 130:5, then 130:0, then 128:0. A melodic miss goes to bank 0 only when
    // BankOptional is set.
    const TCase cases[] = {
        { 0, 3, false, "0:3" }, { 8, 120, false, "8:120" }, { 128, 16, false, "128:16" },
        { 128, 25, false, "128:0" }, // missing kit: the standard kit
        { 130, 5, false, "128:0" }, // 130:0, then 128:0
        { 5, 3, true, "0:3" }, // melodic bank falls back to bank 0 only when optional
        { 5, 3, false, "-" }, { 0, 7, true, "-" }, { 8, 121, true, "-" },
        { 256 + 8, 120, false, "128:0" }, // the full request never matches a byte: 264:0, 128:0
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bank << ":" << c.Program << " optional=" << c.BankOptional);
        EXPECT_EQ(Lookup(*sf2, c.Bank, c.Program, c.BankOptional), c.Expected);
    }
}

TEST(Sf2PresetLookup, DrumFallbackEndsAtMelodicZero)
{
    TTempDir dir;
    auto withZero = OpenBuilt(dir, FontWithPresets({ { 0, 0 }, { 0, 1 } }), "a.sf2");
    // With no bank-128 preset, the drum chain ends at melodic 0:0. Bank 200 takes the same path.
    EXPECT_EQ(Lookup(*withZero, 128, 25, false), "0:0");
    EXPECT_EQ(Lookup(*withZero, 200, 5, false), "0:0");
    auto withoutZero = OpenBuilt(dir, FontWithPresets({ { 0, 1 }, { 0, 2 } }), "b.sf2");
    // Without a 0:0 preset the chain finds nothing, so Lookup returns "-".
    EXPECT_EQ(Lookup(*withoutZero, 128, 25, false), "-");
}

TEST(Sf2PresetLookup, SinglePresetAnswersEverything)
{
    TTempDir dir;
    // A single preset at 3:40 answers every request, drum banks and absent pairs included.
    auto sf2 = OpenBuilt(dir, FontWithPresets({ { 3, 40 } }));
    for (auto [bank, program] : { std::pair<uint16_t, uint16_t> { 0, 0 }, { 128, 0 }, { 128, 99 }, { 9, 9 } })
        EXPECT_EQ(Lookup(*sf2, bank, program, false), "3:40");
}

TEST(Sf2PresetLookup, BankAndProgramAreStoredAsBytes)
{
    TTempDir dir;
    // Bank 200 is kept as it is, while 256 becomes 2. 0x3F80 is 16256, and 16256 shr 7 is 127, or
    // 0x7F. Program 300 keeps its low byte, 44.
    auto sf2 = OpenBuilt(dir, FontWithPresets({ { 256, 1 }, { 200, 2 }, { 0x3F80, 300 } }));
    ASSERT_EQ(sf2->numPresets, 3);
    EXPECT_EQ(sf2->Presets[0].Bank, 2); // 256 shr 7
    EXPECT_EQ(sf2->Presets[1].Bank, 200);
    EXPECT_EQ(sf2->Presets[2].Bank, 0x7F); // (0x3F80 shr 7) and 0xFF
    EXPECT_EQ(sf2->Presets[2].Preset, 300 & 0xFF);
    // Each preset points back at the font that owns it and starts with volume 1.0.
    for (const RPresetData& p : sf2->Presets) {
        EXPECT_EQ(p.Sf2, sf2.get());
        EXPECT_EQ(p.Volume.load(), 1.0f);
    }
}

TEST(Sf2PresetLookup, UpdateAndSampleDataRefreshInstrumentsAndLoadFrames)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, FontWithPresets({ { 0, 0 }, { 0, 1 } }));
    // GetRInstDataPtr leaves the usage count alone, unlike GetRInstData with false, so it is used
    // here to observe.
    RInstData* inst = sf2->GetRInstDataPtr(0);
    ASSERT_NE(inst, nullptr);
    // Loading may already have raised the count, so it is read first and only changes are
    // compared.
    const uint16_t usage = inst->Usage.load();
    RPresetData* pd = nullptr;
    ASSERT_TRUE(sf2->GetRPresetData(0, 1, false, false, pd, false));
    EXPECT_EQ(inst->Usage.load(), usage) << "a plain lookup touches no instrument";
    EXPECT_TRUE(sf2->AllSamples[0].Wave.empty());
    // With the third argument true, layer 1 (layer 0 is the global layer) gets its instrument
    // pointer, that instrument's usage rises by exactly one, and the sample frames are loaded into
    // Wave.
    ASSERT_TRUE(sf2->GetRPresetData(0, 1, true, false, pd, false));
    EXPECT_EQ(pd->Layers[1].InstDat.load(), inst);
    EXPECT_EQ(inst->Usage.load(), usage + 1);
    EXPECT_FALSE(sf2->AllSamples[0].Wave.empty());
}

TEST(Sf2Layers, GlobalZoneRules)
{
    TTempDir dir;
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Ramp(20) });
    int i = b.AddInstrument({ "i", { { { TSf2Gen::Sample(s) } } } });
    // The first preset has no global zone. The second opens with a zone holding only generator 17.
    // The third has an instrument zone followed by a zone without an instrument.
    b.AddPreset({ "noGlobal", 0, 0,
        { { { TSf2Gen::KeyRange(0, 59), TSf2Gen::Inst(i) } },
            { { TSf2Gen::KeyRange(60, 127), TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "global", 1, 0,
        { { { TSf2Gen::Set(17, -200) } }, { { TSf2Gen::VelRange(1, 99), TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "stray", 2, 0, { { { TSf2Gen::Inst(i) } }, { { TSf2Gen::Set(17, 100) } } } });
    auto sf2 = OpenBuilt(dir, b);
    ASSERT_EQ(sf2->numPresets, 3);

    const RPresetData& noGlobal = sf2->Presets[0];
    // Two zones give three layers, because the loader inserts an all-zero global layer at index 0
    // with InstIndex 0xFFFF and no instrument.
    ASSERT_EQ(noGlobal.numLayers, 3);
    EXPECT_EQ(noGlobal.Layers[0].InstIndex, 0xFFFF);
    EXPECT_EQ(noGlobal.Layers[0].InstDat.load(), nullptr);
    EXPECT_EQ(noGlobal.Layers[0].keyRange.byHi, 0) << "the added global layer is all zero";
    EXPECT_EQ(noGlobal.Layers[1].keyRange.byHi, 59);
    EXPECT_EQ(noGlobal.Layers[2].keyRange.byLo, 60);
    EXPECT_EQ(noGlobal.Layers[2].InstIndex, i);
    EXPECT_EQ(noGlobal.Layers[2].InstDat.load(), sf2->GetRInstDataPtr(0));

    // A first zone without an instrument becomes the global layer itself. Its key range is 0..127,
    // unlike the zeroed layer that gets inserted.
    const RPresetData& global = sf2->Presets[1];
    ASSERT_EQ(global.numLayers, 2);
    EXPECT_EQ(global.Layers[0].InstIndex, 0xFFFF);
    EXPECT_TRUE(global.Layers[0].Gens[17].defined);
    EXPECT_EQ(global.Layers[0].Gens[17].genAmount.shAmount, -200);
    EXPECT_EQ(global.Layers[0].keyRange.byHi, 127);
    EXPECT_EQ(global.Layers[1].velRange.byLo, 1);
    EXPECT_EQ(global.Layers[1].velRange.byHi, 99);

    // The first zone has an instrument, so a global layer is inserted. The later zone without an
    // instrument stays as layer 2 with none.
    const RPresetData& stray = sf2->Presets[2];
    ASSERT_EQ(stray.numLayers, 3);
    EXPECT_EQ(stray.Layers[2].InstIndex, 0xFFFF) << "a later zone without instrument has none";
    EXPECT_EQ(stray.Layers[2].InstDat.load(), nullptr);
}

TEST(Sf2Splits, GlobalSplitRules)
{
    TTempDir dir;
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Ramp(20) });
    // The instruments are: one whose only zone ends with a sample, one whose first zone has no
    // sample, one whose first zone is empty, and one with no zones at all.
    b.AddInstrument({ "endsWithSample", { { { TSf2Gen::Set(17, 100), TSf2Gen::Sample(s) } } } });
    b.AddInstrument({ "global", { { { TSf2Gen::Set(48, 50) } }, { { TSf2Gen::Sample(s) } } } });
    b.AddInstrument({ "emptyFirstZone", { TSf2Zone {}, { { TSf2Gen::Sample(s) } } } });
    b.AddInstrument({ "noZones", {} });
    auto sf2 = OpenBuilt(dir, b);
    ASSERT_EQ(sf2->numInsts, 4);
    struct TCase {
        int Inst;
        uint16_t Splits;
        bool Split0Empty;
    };
    // A single sampled zone gets an empty global split inserted before it, giving 2. A sampleless
    // first zone becomes split 0 with its generator. An empty first zone becomes an empty split 0.
    // No zones at all gives one empty split.
    for (TCase c :
        { TCase { 0, 2, true }, TCase { 1, 2, false }, TCase { 2, 2, true }, TCase { 3, 1, true } }) {
        SCOPED_TRACE(c.Inst);
        RInstData* inst = sf2->GetRInstData(static_cast<uint16_t>(c.Inst), false);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(inst->Indx, c.Inst);
        EXPECT_EQ(inst->numSplits, c.Splits);
        ASSERT_EQ(inst->SplitIGENs.size(), c.Splits);
        const RInstGenList& split0 = inst->SplitIGENs[0];
        // A split counts as empty only when it has no generator or modulator records and no
        // defined Gens slot.
        bool empty = split0.numGens == 0 && split0.numMods == 0;
        for (const sfInstGenListX& g : split0.Gens)
            empty = empty && !g.defined;
        EXPECT_EQ(empty, c.Split0Empty);
    }
    EXPECT_EQ(sf2->GetRInstData(1, false)->SplitIGENs[0].Gens[48].genAmount.shAmount, 50);
    EXPECT_EQ(sf2->GetRInstData(0, false)->SplitIGENs[1].Gens[17].genAmount.shAmount, 100);
}

TEST(Sf2Generators, FilteringAndCounting)
{
    TTempDir dir;
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Ramp(20) });
    // Instrument 0's zone: pan twice, a restated default, sampleModes 0 (its default is -1),
    // an unknown generator 60, and sampleID 0 (kept although 0 is its default).
    b.AddInstrument({ "i",
        { TSf2Zone { { TSf2Gen::Set(17, -100), TSf2Gen::Set(17, 250), TSf2Gen::Set(48, 0),
            TSf2Gen::Set(54, 0), TSf2Gen::Set(60, 5), TSf2Gen::Set(8, 13508), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "p", 0, 0,
        { TSf2Zone { { TSf2Gen::Set(17, -100), TSf2Gen::Set(17, 250), TSf2Gen::Set(48, 0),
            TSf2Gen::Set(60, 1), TSf2Gen::Inst(0) } } } });
    auto sf2 = OpenBuilt(dir, b);
    // Split 1 is the instrument's zone, because an empty global split was inserted at 0.
    const RInstGenList& split = sf2->GetRInstData(0, false)->SplitIGENs[1];
    EXPECT_EQ(split.Gens[17].genAmount.shAmount, 250) << "the later record wins";
    EXPECT_FALSE(split.Gens[48].defined) << "initialAttenuation 0 restates the default";
    EXPECT_FALSE(split.Gens[8].defined) << "initialFilterFc 13508 restates the default";
    EXPECT_TRUE(split.Gens[54].defined);
    EXPECT_EQ(split.Gens[54].genAmount.shAmount, 0);
    // sampleID (53) is stored as the sample index, which is 0 here. That leaves pan, sampleModes
    // and sampleID, so 3 generators.
    EXPECT_TRUE(split.Gens[53].defined);
    EXPECT_EQ(split.Gens[53].genAmount.wAmount, 0);
    // 7 records: the repeat, 48, 60 and 8 are dropped.
    EXPECT_EQ(split.numGens, 3);

    // Layer 1 is the preset's zone, behind the inserted global layer; generator 41 holds its
    // instrument index.
    const RPresetLayersData& layer = sf2->Presets[0].Layers[1];
    EXPECT_EQ(layer.Gens[17].genAmount.shAmount, 250);
    EXPECT_FALSE(layer.Gens[48].defined);
    EXPECT_TRUE(layer.Gens[41].defined) << "instrument 0 is kept";
    // 5 records: 48 and 60 dropped; the replaced pan still counts.
    EXPECT_EQ(layer.numGens, 3);
}

TEST(Sf2Generators, LayerAndSplitQueries)
{
    // The layer and split are built by hand, so the queries are tested without a file.
    RPresetLayersData layer;
    RInstGenList split;
    layer.Gens[17] = { true, {} };
    layer.Gens[17].genAmount.shAmount = -300;
    split.Gens[43] = { true, {} };
    split.Gens[43].genAmount.ranges = { 36, 48 };
    struct TCase {
        uint8_t Gen;
        bool LayerFound;
        uint16_t LayerValue;
        bool SplitFound;
        uint16_t SplitValue;
    };
    // Range generators 43 and 44 answer true even when undefined, with 0x7F00 (low byte 0, high
    // byte 127). Split 43 gives 36 | (48 << 8) = 0x3024. A failed query writes 0 over the 0x5555
    // preset in v.
    const TCase cases[] = {
        { 17, true, static_cast<uint16_t>(-300), false, 0 },
        { 43, true, 0x7F00, true, 36 | (48 << 8) }, // undefined range: 0 .. 127
        { 44, true, 0x7F00, true, 0x7F00 },
        { 48, false, 0, false, 0 },
        { 58, false, 0, false, 0 },
        { 59, false, 0, false, 0 },
        { 60, false, 0, false, 0 },
        { 255, false, 0, false, 0 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.Gen));
        genAmountType v;
        v.wAmount = 0x5555;
        EXPECT_EQ(GetLayerGen(layer, c.Gen, v), c.LayerFound);
        EXPECT_EQ(v.wAmount, c.LayerValue);
        v.wAmount = 0x5555;
        EXPECT_EQ(GetSplitGen(split, c.Gen, v), c.SplitFound);
        EXPECT_EQ(v.wAmount, c.SplitValue);
    }
}

TEST(Sf2Generators, DefaultsTableHoldsThisProgramsValues)
{
    struct TRow {
        int Gen;
        RGenLimits Limits;
    };
    // Each row gives Min, Max and Default. The default 32512 for generator 43 equals 0x7F00, the
    // packed range 0..127. Generators 54 and 58 have default -1, outside their own limits.
    const TRow rows[] = {
        { 0, { -32768, 32767, 0 } },
        { 4, { 0, 32767, 0 } },
        { 8, { -1500, 13508, 13508 } },
        { 21, { -12000, 5000, -12000 } },
        { 37, { 0, 1440, 0 } },
        { 43, { 0, 127, 32512 } },
        { 46, { 0, 127, 0 } },
        { 47, { 0, 127, 0 } },
        { 48, { 0, 1440, 0 } },
        { 52, { -99, 99, 0 } },
        { 54, { 0, 0, -1 } },
        { 56, { 0, 1200, 100 } },
        { 58, { 0, 127, -1 } },
    };
    for (const TRow& r : rows) {
        SCOPED_TRACE(r.Gen);
        EXPECT_EQ(GenDefaults[static_cast<size_t>(r.Gen)].Min, r.Limits.Min);
        EXPECT_EQ(GenDefaults[static_cast<size_t>(r.Gen)].Max, r.Limits.Max);
        EXPECT_EQ(GenDefaults[static_cast<size_t>(r.Gen)].Default, r.Limits.Default);
    }
}

TEST(Sf2Modulators, SplitFirstThenGlobalSplit)
{
    TTempDir dir;
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Ramp(20) });
    // globalMod sits in the global split. Split 1 holds otherCC, whose source has the CC flag 0x80
    // set, before splitMod, whose source has it clear.
    const TSf2Mod globalMod { 2, 48, 960, 0x0502 | 0x80, 0 }; // CC 2 ... as amount source
    const TSf2Mod otherCC { 0x80 | 2, 48, 100, 0, 0 };
    const TSf2Mod splitMod { 0x0800 | 0x0100 | 2, 48, -480, 0x0C00 | 0x0200 | 0x80 | 5, 0 };
    b.AddInstrument({ "i",
        { TSf2Zone { { TSf2Gen::Set(17, 10) }, { globalMod } },
            TSf2Zone { { TSf2Gen::Sample(s) }, { otherCC, splitMod } },
            TSf2Zone { { TSf2Gen::Sample(s) } } } });
    auto sf2 = OpenBuilt(dir, b);
    const RInstData* inst = sf2->GetRInstData(0, false);
    ASSERT_EQ(inst->numSplits, 3);
    const RInstGenList& global = inst->SplitIGENs[0];
    const RInstGenList& withMods = inst->SplitIGENs[1];
    const RInstGenList& plain = inst->SplitIGENs[2];

    RModQuery q;
    q.Dest = 48;
    q.SrcIndex = 2;
    q.SrcCC = 0;
    // The query asks for destination 48 from non-CC source 2. otherCC fails on the CC flag, so
    // splitMod matches at position 1 of the split's own list.
    EXPECT_EQ(FindSplitMod(withMods, q, &global), 1);
    // The fields are taken from splitMod. Its source 0x0902 gives type 0x0800 shr 10 = 2,
    // direction and polarity 0x0100 shr 8 = 1, and index 2. Its amount source 0x0E85 gives type 3,
    // direction and polarity 2, CC 1 and index 5.
    EXPECT_EQ(q.Amount, -480);
    EXPECT_EQ(q.SrcType, 2);
    EXPECT_EQ(q.SrcDirPol, 1);
    EXPECT_EQ(q.AmtSrcIndex, 5);
    EXPECT_EQ(q.AmtSrcCC, 1);
    EXPECT_EQ(q.AmtSrcType, 3);
    EXPECT_EQ(q.AmtSrcDirPol, 2);

    RModQuery g;
    g.Dest = 48;
    g.SrcIndex = 2;
    // The plain split has no modulators, so the search falls through to the global split and
    // returns the position found there.
    EXPECT_EQ(FindSplitMod(plain, g, &global), 0) << "found at position 0 of the global split";
    EXPECT_EQ(g.Amount, 960);
    // Without a global split to fall back on, the same search fails with -1.
    EXPECT_EQ(FindSplitMod(plain, g, nullptr), -1);

    RModQuery none;
    none.Dest = 17;
    none.SrcIndex = 2;
    none.Amount = 77;
    EXPECT_EQ(FindSplitMod(withMods, none, &global), -1);
    EXPECT_EQ(none.Amount, 77) << "a failed search leaves the result fields";
    RModQuery self;
    self.Dest = 48;
    self.SrcIndex = 2;
    // Passing the global split as both arguments finds its own modulator at position 0.
    EXPECT_EQ(FindSplitMod(global, self, &global), 0);
}

TEST(Sf2Instruments, RequestsOutOfRangeAndCopies)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, FontWithPresets({ { 0, 0 } }));
    // An index past the table or 0xFFFF gives nullptr whatever the second argument is.
    EXPECT_EQ(sf2->GetRInstData(1, true), nullptr);
    EXPECT_EQ(sf2->GetRInstData(0xFFFF, true), nullptr);
    EXPECT_EQ(sf2->GetRInstDataPtr(1), nullptr);
    RInstData* inst = sf2->GetRInstDataPtr(0);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->Name, "inst");
    const uint16_t usage = inst->Usage.load();
    // GetRInstData with false returns the same record and raises its usage by one, which
    // GetRInstDataPtr does not.
    EXPECT_EQ(sf2->GetRInstData(0, false), inst);
    EXPECT_EQ(inst->Usage.load(), usage + 1);
    EXPECT_EQ(sf2->GetRInstDataPtr(0), inst);
    EXPECT_EQ(inst->Usage.load(), usage + 1);
    // GetINSTEX returns a copy of the instrument header that carries the record pointer. An index
    // out of range gives a zeroed record with an empty name.
    sfInstEX copy = sf2->GetINSTEX(0);
    EXPECT_STREQ(copy.achInstName, "inst");
    EXPECT_EQ(copy.InstDat, inst);
    sfInstEX none = sf2->GetINSTEX(1);
    EXPECT_EQ(none.achInstName[0], '\0');
    EXPECT_EQ(none.InstDat, nullptr);
}

TEST(Sf2Instruments, MissingGeneratorTableShowsIgenNil)
{
    TTempDir dir;
    TSf2Builder b = FontWithPresets({ { 0, 0 } });
    // The pdta order leaves out igen, so the instrument has no generator table.
    b.PdtaOrder({ "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "shdr" }); // no igen
    TRecordingMessageSink sink;
    auto sf2 = OpenBuilt(dir, b);
    // Once per file, though instrument 0 is asked for at load and again by the preset's layer
    // and by later lookups that load sample data.
    RPresetDataPtr pd = nullptr;
    // This lookup loads sample data and asks for instrument 0 again, yet only one diagnostic is
    // kept.
    sf2->GetRPresetData(0, 0, true, true, pd, false);
    EXPECT_THAT(DiagnosticTexts(*sf2), testing::ElementsAre(std::string("Error: IGEN=nil")));
    EXPECT_EQ(sf2->Diagnostics[0].Kind, TMsgKind::Plain);
    EXPECT_EQ(sink.Count(), 0u);
    ASSERT_EQ(sf2->numPresets, 1);
    // The layer still names instrument 0, but its record pointer stays null.
    EXPECT_EQ(sf2->Presets[0].Layers[1].InstIndex, 0);
    EXPECT_EQ(sf2->Presets[0].Layers[1].InstDat.load(), nullptr);
}

} // namespace
} // namespace velotone::test
