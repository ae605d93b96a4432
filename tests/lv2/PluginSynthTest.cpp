// TPluginSynth behind TBlockRunner against the offline renderer's session: the same song through
// host blocks of several lengths at 44.1 kHz, with the default controls or others, with or
// without an override table, gives the renderer's samples one engine block later, every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "RenderSession.h"
#include "audio/offline/FloatSample.h"
#include "lv2/BlockRunner.h"
#include "lv2/PluginSynth.h"
#include "lv2/PluginUris.h"
#include "midifile/MidiFile.h"
#include "settings/OverrideFile.h"
#include "settings/OverrideTable.h"
#include "soundfont/Sf2File.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

constexpr uint32_t Block = PluginBlockFrames;
const char* const SmallGmSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct RHostEvent {
    uint64_t Frame;
    uint8_t Status, Data1, Data2;
};

// The host frame that the renderer's timing of an event at TimeMs corresponds to: the frame whose
// stamp (frame / 44.1 ms, rounded down) is the renderer's (TimeMs rounded down) and whose engine
// block is the one the renderer applies it at. False for the rare event that no frame stands for
// (a millisecond starts within the last frame of a block).
bool HostFrameFor(double TimeMs, uint64_t& Frame)
{
    uint64_t block = 0;
    while (!(TimeMs < TSynth::FramesToMs((block + 1) * Block)))
        ++block;
    const auto ms = static_cast<uint64_t>(std::floor(TimeMs));
    uint64_t f = static_cast<uint64_t>(std::floor(TimeMs * 44.1));
    if (f * 10 / 441 < ms)
        ++f;
    Frame = f;
    return f / Block == block && f * 10 / 441 == ms;
}

// The plugin's controls and the settings the offline renderer reads them from.
struct RControlCase {
    uint32_t HostBlock;
    RPluginControls Controls;
    bool Overrides = false; // every melodic program from another SoundFont of the corpus
};

// An override table file that gives programs 0..127 of bank 0 the corpus's VintageDreamsWaves
// presets 0..7 (quieter, at 80 %).
std::string WriteOverrideTable(const test::TTempDir& Dir)
{
    const std::string font = (test::CorpusDir() / "sf2/VintageDreamsWaves-v2.sf2").string();
    const std::string path = (Dir / "overrides.ini").string();
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "[Bank 0 Override]\n");
    for (int program = 0; program < 128; ++program)
        std::fprintf(f, "%d=%s|preset|000:%03d|80\n", program, font.c_str(), program % 8);
    std::fclose(f);
    return path;
}

std::vector<int16_t> RenderOffline(
    const TMidiFile& Song, uint64_t Blocks, const RPluginControls& Controls, const std::string& Overrides)
{
    TOverrideTable table;
    if (!Overrides.empty()) {
        EXPECT_TRUE(LoadOverrides(table, Overrides));
    }
    TSettings settings;
    settings.LVolLevel = static_cast<uint16_t>(Controls.Volume);
    settings.RVolLevel = static_cast<uint16_t>(Controls.Volume);
    settings.UpdateGains();
    settings.ReverbOn = Controls.ReverbOn;
    settings.ReverbAmount = Controls.ReverbAmount;
    settings.RoomWidth = Controls.ReverbWidth;
    settings.RoomSize = Controls.ReverbSize;
    settings.MaxPolyphony = static_cast<uint16_t>(Controls.Polyphony);
    settings.Priority = TPriorityLevel::Normal;
    settings.DefaultSoundFont = SmallGmSoundFont;
    auto font = TSf2Riff::Open(SmallGmSoundFont, true);
    EXPECT_TRUE(font);
    TRenderSession session(settings, *font.Value(), Overrides.empty() ? nullptr : &table, Song, Block);
    EXPECT_TRUE(session.Start());
    std::vector<int16_t> out(Blocks * Block * 2);
    for (uint64_t b = 0; b < Blocks; ++b)
        session.RenderBlock(out.data() + b * Block * 2);
    session.Stop();
    return out;
}

// The synthesizer starts with the default controls and is given Controls before its first
// block, as the plugin does with its control ports.
std::vector<int16_t> RenderPlugin(const std::vector<RHostEvent>& Events, uint64_t Frames, uint32_t HostBlock,
    const RPluginControls& Controls, const std::string& Overrides)
{
    std::string problem;
    auto synth = TPluginSynth::Create({ SmallGmSoundFont, Overrides }, {}, Block, problem);
    EXPECT_TRUE(synth) << problem;
    EXPECT_EQ(problem, "");
    synth->Apply(Controls);
    TBlockRunner runner;
    EXPECT_TRUE(runner.Setup(44100, Block));
    runner.UseEngine(synth.get());
    std::vector<float> left(HostBlock), right(HostBlock);
    std::vector<int16_t> out;
    out.reserve(Frames * 2);
    size_t next = 0;
    for (uint64_t start = 0; start < Frames; start += HostBlock) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(HostBlock, Frames - start));
        runner.Begin(left.data(), right.data());
        for (; next < Events.size() && Events[next].Frame < start + n; ++next) {
            runner.Advance(static_cast<uint32_t>(Events[next].Frame - start));
            runner.Event(Events[next].Status, Events[next].Data1, Events[next].Data2);
        }
        runner.Advance(n);
        for (uint32_t i = 0; i < n; ++i) {
            int16_t l = 0, r = 0;
            EXPECT_TRUE(FloatToSample(left[i], l) && FloatToSample(right[i], r));
            out.push_back(l);
            out.push_back(r);
        }
    }
    return out;
}

class PluginSynthAgainstRenderer : public ::testing::TestWithParam<RControlCase> { };

TEST_P(PluginSynthAgainstRenderer, SameSamplesOneBlockLater)
{
    VELOTONE_REQUIRE_CORPUS();
    if (!std::filesystem::exists(SmallGmSoundFont))
        GTEST_SKIP() << SmallGmSoundFont << " not installed (timgm6mb-soundfont)";
    TMidiFile song;
    ASSERT_TRUE(song.LoadFromFile(test::CorpusDir() / "midi/freedoom/d_e1m1.mid"));
    const uint64_t blocks = 8 * 44100 / Block; // eight seconds
    std::vector<RHostEvent> events;
    for (const RMidiFileEvent& ev : song.Events()) {
        if (ev.TimeMs >= TSynth::FramesToMs(blocks * Block))
            break;
        uint64_t frame = 0;
        ASSERT_TRUE(HostFrameFor(ev.TimeMs, frame)) << "no host frame for an event at " << ev.TimeMs << " ms";
        events.push_back({ frame, ev.Status, ev.Data1, ev.Data2 });
    }
    ASSERT_GT(events.size(), 100u);

    const RControlCase& c = GetParam();
    test::TTempDir dir;
    const std::string overrides = c.Overrides ? WriteOverrideTable(dir) : "";
    const std::vector<int16_t> offline = RenderOffline(song, blocks, c.Controls, overrides);
    const std::vector<int16_t> plugin
        = RenderPlugin(events, (blocks + 1) * Block, c.HostBlock, c.Controls, overrides);
    ASSERT_TRUE(std::any_of(offline.begin(), offline.end(), [](int16_t s) { return s != 0; }));
    if (c.Overrides) {
        ASSERT_NE(offline, RenderOffline(song, blocks, c.Controls, ""))
            << "the override table changed nothing";
    }
    EXPECT_TRUE(std::all_of(plugin.begin(), plugin.begin() + Block * 2, [](int16_t s) { return s == 0; }));
    for (size_t i = 0; i < offline.size(); ++i)
        ASSERT_EQ(plugin[i + Block * 2], offline[i]) << "sample " << i / 2 << (i % 2 ? " right" : " left");
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, PluginSynthAgainstRenderer,
    ::testing::Values(RControlCase { 64, {} }, RControlCase { 1000, {} }, RControlCase { 4096, {} },
        RControlCase { 1000,
            { .Volume = 170,
                .ReverbOn = true,
                .ReverbAmount = 80,
                .ReverbWidth = 20,
                .ReverbSize = 5,
                .Polyphony = 12 } },
        RControlCase { 64,
            { .Volume = 60,
                .ReverbOn = false,
                .ReverbAmount = 50,
                .ReverbWidth = 80,
                .ReverbSize = 3,
                .Polyphony = 120 } },
        RControlCase { 1000, {}, true }, RControlCase { 4096, {}, true }),
    [](const ::testing::TestParamInfo<RControlCase>& Info) {
        const RControlCase& c = Info.param;
        return "Host" + std::to_string(c.HostBlock)
            + (c.Controls == RPluginControls {} ? "" : "OtherControls") + (c.Overrides ? "Overrides" : "");
    });

} // namespace
} // namespace velotone
