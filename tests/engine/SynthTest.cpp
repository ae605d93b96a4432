// TSynth as a host that owns the audio callback drives it: blocks pulled one at a time, events
// fed with time stamps, live controls changed between blocks, the window's channel view.
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Synth.h"
#include "fixtures/Sf2Builder.h"
#include "soundfont/Sf2File.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

constexpr uint32_t Block = 256;

// One preset (bank 0, program 0) and one more (0:5), each a looped sine on every key.
std::unique_ptr<TSf2Riff> ToneSoundFont(const test::TTempDir& Dir)
{
    using namespace test;
    TSf2Builder b;
    const int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(2000, 50), .LoopStart = 0, .LoopEnd = 2000 });
    const int i = b.AddInstrument({ "tone", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "Tone", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    b.AddPreset({ "Five", 0, 5, { { { TSf2Gen::Inst(i) } } } });
    const auto path = Dir / "tone.sf2";
    b.WriteTo(path);
    return TSf2Riff::Open(path.string(), false, true).Value();
}

struct TTimedEvent {
    uint32_t Block; // fed before this block
    uint8_t Status, Data1, Data2;
};

class SynthTest : public ::testing::Test {
protected:
    SynthTest()
    {
        Settings.Priority = TPriorityLevel::Normal;
        Settings.ReverbOn = false;
    }

    // A fresh synthesizer in block mode: Events fed before their blocks, Change (when set) run
    // before block ChangeAt. Returns the left channel of Blocks blocks.
    std::vector<float> Play(const std::vector<TTimedEvent>& Events, int Blocks,
        const std::function<void(TSynth&)>& Change = {}, int ChangeAt = 0)
    {
        TSettings settings;
        settings.Priority = TPriorityLevel::Normal;
        settings.ReverbOn = false;
        TSynth synth(settings, settings);
        synth.UseDefaultSoundFont(Font.get());
        EXPECT_TRUE(synth.StartBlocks(Block));
        std::vector<float> out;
        std::vector<float> left(Block), right(Block);
        for (int b = 0; b < Blocks; ++b) {
            if (Change && b == ChangeAt)
                Change(synth);
            for (const TTimedEvent& e : Events)
                if (e.Block == static_cast<uint32_t>(b))
                    synth.Event(static_cast<uint32_t>(synth.ClockMs()), e.Status, e.Data1, e.Data2);
            synth.RenderBlock(left.data(), right.data());
            out.insert(out.end(), left.begin(), left.end());
        }
        synth.EndRenderThread();
        return out;
    }

    static bool Silent(const std::vector<float>& Samples, size_t From = 0)
    {
        for (size_t i = From; i < Samples.size(); ++i)
            if (Samples[i] != 0.0f)
                return false;
        return true;
    }

    test::TLogCapture Log;
    test::TRecordingMessageSink Messages;
    test::TTempDir Dir;
    std::unique_ptr<TSf2Riff> Font = ToneSoundFont(Dir);
    TSettings Settings;
};

const std::vector<TTimedEvent> Note = { { 1, 0x90, 60, 100 }, { 20, 0x80, 60, 0 } };

TEST_F(SynthTest, BlockModeIsReproducibleAndFollowsTheEvents)
{
    ASSERT_NE(Font, nullptr);
    const std::vector<float> first = Play(Note, 40);
    const std::vector<float> second = Play(Note, 40);
    EXPECT_EQ(first, second) << "the clock is the block position: the same events give the same samples";
    EXPECT_TRUE(Silent(std::vector<float>(first.begin(), first.begin() + Block))) << "before the note-on";
    EXPECT_FALSE(Silent(first)) << "the note sounds";
    EXPECT_TRUE(Silent(first, 35 * Block)) << "released after the note-off";
}

// A host that writes 16-bit audio gets the engine's samples themselves: the ones the float
// blocks stand for, block by block, on both sides.
TEST_F(SynthTest, SixteenBitBlocksHoldTheSamplesTheFloatBlocksStandFor)
{
    ASSERT_NE(Font, nullptr);
    const auto play = [&](bool Sixteen) {
        TSettings settings;
        settings.Priority = TPriorityLevel::Normal;
        settings.ReverbOn = true; // the reverb's combs make the two sides differ
        TSynth synth(settings, settings);
        synth.UseDefaultSoundFont(Font.get());
        EXPECT_TRUE(synth.StartBlocks(Block));
        std::vector<int16_t> out, block(2 * Block);
        std::vector<float> left(Block), right(Block);
        for (uint32_t b = 0; b < 40; ++b) {
            for (const TTimedEvent& e : Note)
                if (e.Block == b)
                    synth.Event(static_cast<uint32_t>(synth.ClockMs()), e.Status, e.Data1, e.Data2);
            if (Sixteen) {
                synth.RenderBlock(block.data());
            } else {
                synth.RenderBlock(left.data(), right.data());
                for (uint32_t i = 0; i < Block; ++i) {
                    block[2 * i] = static_cast<int16_t>(std::lround(static_cast<double>(left[i]) * 32767.0));
                    block[2 * i + 1]
                        = static_cast<int16_t>(std::lround(static_cast<double>(right[i]) * 32767.0));
                }
            }
            out.insert(out.end(), block.begin(), block.end());
        }
        EXPECT_EQ(synth.FramesRendered(), 40u * Block);
        synth.EndRenderThread();
        return out;
    };
    const std::vector<int16_t> sixteen = play(true);
    const std::vector<int16_t> floats = play(false);
    ASSERT_EQ(sixteen, floats);
    bool sidesDiffer = false;
    for (size_t i = 0; i + 1 < sixteen.size(); i += 2)
        sidesDiffer = sidesDiffer || sixteen[i] != sixteen[i + 1];
    EXPECT_TRUE(sidesDiffer) << "left and right came from the same place";
}

// What a host changes between blocks reaches the running engine at the next block.
TEST_F(SynthTest, ControlsChangedWhilePlayingTakeEffect)
{
    ASSERT_NE(Font, nullptr);
    const std::vector<float> plain = Play(Note, 20);
    struct TCase {
        const char* What;
        std::function<void(TSynth&)> Change;
        int At; // before this block
        int SilentFrom; // the block from which on it is silent; 0: it sounds on
    };
    const TCase cases[] = {
        { "mute before the note-on", [](TSynth& s) { s.SetChannelAudible(0, false); }, 0, 1 },
        { "volume 0", [](TSynth& s) { s.SetVolume(0, 0); }, 5, 5 },
        { "reverb on", [](TSynth& s) { s.SetReverbOn(true); }, 5, 0 },
        { "all notes off", [](TSynth& s) { s.AllNotesOff(1); }, 5, 10 }, // a fast release
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const std::vector<float> changed = Play(Note, 20, c.Change, c.At);
        EXPECT_NE(changed, plain);
        EXPECT_EQ(std::vector<float>(changed.begin(), changed.begin() + c.At * Block),
            std::vector<float>(plain.begin(), plain.begin() + c.At * Block));
        if (c.SilentFrom > 0) {
            EXPECT_TRUE(Silent(changed, static_cast<size_t>(c.SilentFrom) * Block));
        }
    }
}

TEST_F(SynthTest, TheWindowSeesChannelsAndResets)
{
    ASSERT_NE(Font, nullptr);
    TSynth synth(Settings, Settings);
    synth.UseDefaultSoundFont(Font.get());
    synth.Event(0, 0xC0, 5, 0); // no render object yet: dropped
    EXPECT_FALSE(synth.ResetControllers()) << "no render cycle hands the notices over";
    EXPECT_EQ(synth.Channel(PercussionChannel).Bank, 128);

    ASSERT_TRUE(synth.StartBlocks(Block));
    std::vector<float> left(Block), right(Block);
    synth.RenderBlock(left.data(), right.data());
    EXPECT_EQ(synth.Channel(0).Program, 0);
    synth.TakePresetChanged();

    synth.Event(0, 0xC0, 5, 0);
    EXPECT_TRUE(synth.EventsWaiting());
    synth.RenderBlock(left.data(), right.data());
    EXPECT_FALSE(synth.EventsWaiting());
    const RChannelView channel = synth.Channel(0);
    EXPECT_EQ(channel.Program, 5);
    ASSERT_NE(channel.Preset, nullptr);
    EXPECT_EQ(synth.TakePresetChanged(), 1u);

    EXPECT_TRUE(synth.ResetControllers());
    synth.RenderBlock(left.data(), right.data());
    EXPECT_EQ(synth.TakeChannelReset(), 0xFFFFu);
    EXPECT_EQ(synth.FramesRendered(), 3u * Block);
    synth.EndRenderThread();
    EXPECT_FALSE(synth.Started());
}

} // namespace
} // namespace velotone
