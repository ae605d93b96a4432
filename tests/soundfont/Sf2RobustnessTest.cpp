// Broken files: contradictory sizes, indices outside the tables, empty bag ranges, files that
// end early. Whatever the bytes, the reader ends with a usable object and every lookup stays
// inside its tables (the sanitizer builds check the "inside").

#include <fstream>

#include <gtest/gtest.h>

#include "../../fuzz/soundfont/Sf2Exercise.h"
#include "Sf2TestUtil.h"

namespace velotone::test {
namespace {

TSf2Builder TwoPresets()
{
    TSf2Builder b;
    int s = b.AddSample({ .Name = "s", .Frames = TSf2Builder::Sine(200, 50) });
    int i = b.AddInstrument({ "i",
        { { { TSf2Gen::Set(17, 20) }, { TSf2Mod { 2, 48, 10, 0, 0 } } },
            { { TSf2Gen::KeyRange(0, 60), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "a", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "b", 1, 0, { { { TSf2Gen::Inst(i) }, { TSf2Mod { 1, 8, 5, 0, 0 } } } } });
    return b;
}

// Loads Bytes and runs every lookup; the object must stay usable.
std::unique_ptr<TSf2Riff> LoadAndExercise(const TTempDir& Dir, const TBytes& Bytes)
{
    auto path = Dir / "broken.sf2";
    WriteBytes(path, Bytes);
    // The result is used without a check, so every case relies on Open returning a usable object
    // even for broken bytes.
    auto sf2 = TSf2Riff::Open(path.string(), true, true).Value();
    ExerciseSf2(*sf2);
    // These checks are the invariants every broken file must keep: the preset vector matches
    // numPresets, each preset's layer count matches its vector, and a preset with no zones still
    // has layer 0.
    EXPECT_EQ(sf2->Presets.size(), static_cast<size_t>(sf2->numPresets));
    for (const RPresetData& p : sf2->Presets) {
        EXPECT_EQ(p.numLayers, p.Layers.size());
        EXPECT_GE(p.Layers.size(), 1u) << "every preset has its layer 0";
    }
    return sf2;
}

TEST(Sf2Robustness, BrokenIndicesAndSizes)
{
    TTempDir dir;
    TRecordingMessageSink sink; // messages are expected; only crashes and overruns matter here
    using B = TSf2Builder;
    struct TCase {
        const char* Name;
        TSf2Builder Font;
    };
    std::vector<TCase> cases;
    // Each case starts from its own copy of the two-preset font, so one case's change never leaks
    // into the next.
    auto add = [&](const char* name, auto change) {
        TSf2Builder b = TwoPresets();
        change(b);
        cases.push_back({ name, b });
    };
    // Preset "b" and the terminal record point at bags 500 and 900, while pbag holds only a few
    // entries.
    add("preset bag index past pbag", [](B& b) {
        b.SetChunk(
            "phdr", B::Concat({ B::Phdr("a", 0, 0, 0), B::Phdr("b", 1, 0, 500), B::Phdr("EOP", 0, 0, 900) }));
    });
    // Bag indices fall from 2 to 0 and rise again to 1, so each preset's range ends before it
    // starts.
    add("preset bags backwards", [](B& b) {
        b.SetChunk(
            "phdr", B::Concat({ B::Phdr("a", 0, 0, 2), B::Phdr("b", 1, 0, 0), B::Phdr("EOP", 0, 0, 1) }));
    });
    add("no terminal phdr bag", [](B& b) {
        // The terminal record's bag index of 65535 stretches preset "a"'s range far past the end
        // of pbag.
        b.SetChunk("phdr", B::Concat({ B::Phdr("a", 0, 0, 0), B::Phdr("EOP", 0, 0, 65535) }));
    });
    add("generator and modulator indices past their tables", [](B& b) {
        // Generator and modulator starts of 5000 to 65535 point far beyond the few records each
        // table holds.
        b.SetChunk("pbag", B::Concat({ B::Bag(0, 0), B::Bag(60000, 60000), B::Bag(2, 1) }));
        b.SetChunk("ibag", B::Concat({ B::Bag(5000, 0), B::Bag(1, 9000), B::Bag(65535, 65535) }));
    });
    add("generator ranges backwards", [](B& b) {
        // Each bag here starts after the next one, so every generator and modulator range runs
        // backwards.
        b.SetChunk("pbag", B::Concat({ B::Bag(2, 1), B::Bag(0, 0), B::Bag(1, 0) }));
        b.SetChunk("ibag", B::Concat({ B::Bag(3, 1), B::Bag(0, 0), B::Bag(1, 0) }));
    });
    add("instrument bag index past ibag", [](B& b) {
        b.SetChunk("inst", B::Concat({ B::Inst("i", 40000), B::Inst("EOI", 65535) }));
    });
    add("instrument and sample numbers out of range", [](B& b) {
        // These values name instruments 7 and 0xFFFF and sample 999, none of which exist in this
        // font.
        b.SetChunk("pgen", B::Concat({ B::Gen(41, 7), B::Gen(41, 0xFFFF), B::Gen(0, 0) }));
        b.SetChunk("igen", B::Concat({ B::Gen(17, 20), B::Gen(43, 0x3C00), B::Gen(53, 999), B::Gen(0, 0) }));
    });
    // The chunks remain but hold no records, not even a terminal one.
    add("empty tables", [](B& b) {
        for (const char* id : { "pbag", "pgen", "ibag", "igen", "pmod", "imod", "shdr" })
            b.SetChunk(id, {});
    });
    add("only terminal records",
        [](B& b) { b.SetChunk("phdr", B::Phdr("EOP", 0, 0, 0)).SetChunk("inst", B::Inst("EOI", 0)); });
    add("sub-chunk larger than its list", [](B& b) { b.ChunkSizeDelta("pgen", 1000000); });
    // The declared size grows by almost 4 GB, so adding it to an offset must not wrap around.
    add("sub-chunk size near 4 GB", [](B& b) { b.ChunkSizeDelta("phdr", 0xFFFFFF00ll); });
    add("pdta list too short", [](B& b) { b.PdtaListSizeDelta(-200); });
    add("pdta list size near 4 GB", [](B& b) { b.PdtaListSizeDelta(0xFFFFFF00ll); });
    add("shdr only terminal", [](B& b) { b.SetChunk("shdr", B::Shdr("EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0)); });
    add("INFO text size near 4 GB", [](B& b) { b.InfoRaw("ICMT", TBytes(8, 'x')).Info("INAM", "n"); });
    // SCOPED_TRACE puts the case name on every failure, because all cases run inside one test.
    for (TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        LoadAndExercise(dir, c.Font.Build());
    }
}

TEST(Sf2Robustness, PresetWithEmptyZoneRangeGetsOneEmptyLayer)
{
    TTempDir dir;
    TSf2Builder b = TwoPresets();
    // With no zones, "empty" has no instrument, so its layer 0 must carry 0xFFFF and a null
    // InstDat.
    b.AddPreset({ "empty", 5, 0, {} });
    b.AddPreset({ "after", 6, 0, { { { TSf2Gen::Inst(0) } } } });
    auto sf2 = OpenBuilt(dir, b);
    ASSERT_EQ(sf2->numPresets, 4);
    const RPresetData& empty = sf2->Presets[2];
    EXPECT_EQ(empty.Name, "empty");
    EXPECT_EQ(empty.numLayers, 1);
    EXPECT_EQ(empty.Layers[0].InstIndex, 0xFFFF);
    EXPECT_EQ(empty.Layers[0].InstDat.load(), nullptr);
    const RPresetData& after = sf2->Presets[3];
    EXPECT_EQ(after.Name, "after");
    // Layer 0 plus the layer from its single zone makes 2. A wrong zone range left by "empty"
    // would change this count.
    ASSERT_EQ(after.numLayers, 2) << "the presets after an empty one are built from their own zones";
    EXPECT_NE(after.Layers[1].InstDat.load(), nullptr);
}

TEST(Sf2Robustness, OverlappingZoneRangesDoNotMultiplyMemory)
{
    // 2000 presets all claiming the same 1000 zones: a well-formed file uses each zone once,
    // so only the first preset gets them and the rest get an empty layer 0.
    TTempDir dir;
    TSf2Builder b = TwoPresets();
    TBytes phdr, pbag;
    for (int p = 0; p < 2000; ++p)
        phdr = TSf2Builder::Concat({ phdr, TSf2Builder::Phdr("x", uint16_t(p % 128), 0, 0) });
    phdr = TSf2Builder::Concat({ phdr, TSf2Builder::Phdr("EOP", 0, 0, 1000) });
    // The loop writes 1001 bags, the 1000 zones and the terminal bag, all with empty generator and
    // modulator ranges.
    for (int z = 0; z <= 1000; ++z)
        pbag = TSf2Builder::Concat({ pbag, TSf2Builder::Bag(0, 0) });
    b.SetChunk("phdr", phdr).SetChunk("pbag", pbag);
    auto sf2 = LoadAndExercise(dir, b.Build());
    ASSERT_EQ(sf2->numPresets, 2000);
    size_t layers = 0;
    for (const RPresetData& p : sf2->Presets)
        layers += p.Layers.size();
    // The bound counts each zone once plus one layer 0 per preset: 1000 + 2000 = 3000. Giving all
    // 1000 zones to every preset would come to about two million layers.
    EXPECT_LE(layers, 1000u + 2000u);
}

TEST(Sf2Robustness, FileEndingAnywhere)
{
    TTempDir dir;
    TRecordingMessageSink sink;
    const TBytes full = TwoPresets().Build();
    // Lengths go 0, 7, 14 and so on, which covers the empty file and never reaches the full file.
    for (size_t len = 0; len < full.size(); len += 7) {
        SCOPED_TRACE(len);
        auto sf2
            = LoadAndExercise(dir, TBytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)));
        // A truncated copy of the two-preset font must never report more presets than the full
        // font has.
        EXPECT_LE(sf2->numPresets, 2);
    }
}

// Inputs that once broke the reader (from fuzzing); each must load and answer every lookup.
TEST(Sf2Regressions, EveryStoredInputLoads)
{
    TRecordingMessageSink sink;
    const auto folder = SourceDir() / "tests" / "soundfont" / "regressions";
    // The test fails when the folder is missing, so an empty path cannot pass with zero files
    // checked.
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".sf2")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto sf2 = TSf2Riff::Open(entry.path().string(), true, true).Value();
        ExerciseSf2(*sf2);
        ++files;
    }
    // The number of files checked is recorded in the test report, because the loop has no other
    // assertion that shows files were found.
    RecordProperty("files", files);
}

} // namespace
} // namespace velotone::test
