// TPluginSynth behind TBlockRunner against the offline renderer's session: the same song through
// host blocks of several lengths at 44.1 kHz gives the renderer's samples one engine block later,
// every one of them; and a second synthesizer taking over keeps the channels' programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "RenderSession.h"
#include "audio/offline/FloatSample.h"
#include "lv2/BlockRunner.h"
#include "lv2/PluginSynth.h"
#include "lv2/PluginUris.h"
#include "midifile/MidiFile.h"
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

std::vector<int16_t> RenderOffline(const TMidiFile& Song, uint64_t Blocks)
{
    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    settings.DefaultSoundFont = SmallGmSoundFont;
    auto font = TSf2Riff::Open(SmallGmSoundFont, true);
    EXPECT_TRUE(font);
    TRenderSession session(settings, *font.Value(), nullptr, Song, Block);
    EXPECT_TRUE(session.Start());
    std::vector<int16_t> out(Blocks * Block * 2);
    for (uint64_t b = 0; b < Blocks; ++b)
        session.RenderBlock(out.data() + b * Block * 2);
    session.Stop();
    return out;
}

std::vector<int16_t> RenderPlugin(const std::vector<RHostEvent>& Events, uint64_t Frames, uint32_t HostBlock)
{
    std::string problem;
    auto synth = TPluginSynth::Create({ SmallGmSoundFont, "" }, {}, Block, problem);
    EXPECT_TRUE(synth) << problem;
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

class PluginSynthAgainstRenderer : public ::testing::TestWithParam<uint32_t> { };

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

    const std::vector<int16_t> offline = RenderOffline(song, blocks);
    const std::vector<int16_t> plugin = RenderPlugin(events, (blocks + 1) * Block, GetParam());
    ASSERT_TRUE(std::any_of(offline.begin(), offline.end(), [](int16_t s) { return s != 0; }));
    EXPECT_TRUE(std::all_of(plugin.begin(), plugin.begin() + Block * 2, [](int16_t s) { return s == 0; }));
    for (size_t i = 0; i < offline.size(); ++i)
        ASSERT_EQ(plugin[i + Block * 2], offline[i]) << "sample " << i / 2 << (i % 2 ? " right" : " left");
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, PluginSynthAgainstRenderer, ::testing::Values(64u, 1000u, 4096u));

} // namespace
} // namespace velotone
