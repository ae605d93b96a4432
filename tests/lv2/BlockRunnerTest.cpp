// TBlockRunner and TRateFifo: which engine block and time stamp each event gets, where the
// engine's frames land in the host's output, and the latency reported, for host blocks of any
// length and several sample rates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "lv2/BlockRunner.h"

namespace velotone {
namespace {

constexpr uint32_t Block = 661; // the plugin's engine block

// An engine that notes when each event arrived and renders numbered frames: engine frame N
// (from 0) is N + 1 on the left and -(N + 1) on the right, or, with ImpulseAt set, a single 1.0
// at that frame.
class TRecordingEngine final : public TBlockEngine {
public:
    struct REvent {
        uint64_t Block;
        uint32_t TimeMs;
        uint8_t Data1;
    };
    std::vector<REvent> Events;
    uint64_t Blocks = 0;
    int64_t ImpulseAt = -1;

    void Event(uint32_t TimeMs, uint8_t /*Status*/, uint8_t Data1, uint8_t /*Data2*/) noexcept override
    {
        Events.push_back({ Blocks, TimeMs, Data1 });
    }
    void Render(float* Left, float* Right) noexcept override
    {
        for (uint32_t i = 0; i < Block; ++i) {
            const auto frame = static_cast<int64_t>(Blocks * Block + i);
            Left[i] = ImpulseAt >= 0 ? (frame == ImpulseAt ? 1.0f : 0.0f) : static_cast<float>(frame + 1);
            Right[i] = -Left[i];
        }
        ++Blocks;
    }
};

// Runs Total host frames in host blocks of HostBlock frames, with a note-on at each frame of
// EventFrames (Data1 = its index); returns the left output.
std::vector<float> Drive(
    TBlockRunner& Runner, uint32_t HostBlock, uint64_t Total, const std::vector<uint64_t>& EventFrames)
{
    std::vector<float> left(Total), right(Total);
    size_t next = 0;
    for (uint64_t start = 0; start < Total; start += HostBlock) {
        const auto frames = static_cast<uint32_t>(std::min<uint64_t>(HostBlock, Total - start));
        Runner.Begin(left.data() + start, right.data() + start);
        while (next < EventFrames.size() && EventFrames[next] < start + frames) {
            Runner.Advance(static_cast<uint32_t>(EventFrames[next] - start));
            Runner.Event(0x90, static_cast<uint8_t>(next), 100);
            ++next;
        }
        Runner.Advance(frames);
        for (uint32_t i = 0; i < frames; ++i)
            EXPECT_EQ(left[start + i], -right[start + i]);
    }
    return left;
}

const std::vector<uint64_t> EventFrames
    = { 0, 1, 43, 44, 660, 661, 662, 1321, 1322, 1323, 5000, 12345, 19999 };

class BlockRunnerAt44100 : public ::testing::TestWithParam<uint32_t> { };

// At 44.1 kHz an event at host frame F goes into engine block F / 661 with the stamp F / 44.1 ms
// rounded down, as the offline renderer times an event at F / 44.1 ms; engine frame N is heard
// at host frame N + 661, and the latency port says 661.
TEST_P(BlockRunnerAt44100, EventsAndFramesLandWhereTheOfflineRendererPutsThem)
{
    TBlockRunner runner;
    ASSERT_TRUE(runner.Setup(44100, Block));
    TRecordingEngine engine;
    runner.UseEngine(&engine);
    const uint64_t total = 20000;
    const std::vector<float> left = Drive(runner, GetParam(), total, EventFrames);

    EXPECT_EQ(runner.Latency(), Block);
    ASSERT_EQ(engine.Events.size(), EventFrames.size());
    for (size_t i = 0; i < EventFrames.size(); ++i) {
        const uint64_t f = EventFrames[i];
        EXPECT_EQ(engine.Events[i].Data1, i);
        EXPECT_EQ(engine.Events[i].Block, f / Block) << "event at frame " << f;
        EXPECT_EQ(
            engine.Events[i].TimeMs, static_cast<uint32_t>(std::floor(static_cast<double>(f) / 44.1 + 1e-9)))
            << "event at frame " << f;
    }
    for (uint64_t h = 0; h < total; ++h)
        ASSERT_EQ(left[h], h < Block ? 0.0f : static_cast<float>(h - Block + 1)) << "host frame " << h;
    EXPECT_EQ(runner.Shortfall(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HostBlocks, BlockRunnerAt44100, ::testing::Values(1u, 64u, 661u, 1000u, 4096u, 8192u));

struct ROtherRate {
    uint32_t Rate;
    uint32_t HostBlock;
};

class BlockRunnerAtOtherRates : public ::testing::TestWithParam<ROtherRate> { };

// At other rates an event at host frame F goes into the block of engine frame F * 44100 / rate;
// the queue never runs dry; and an impulse at engine frame E is heard at host frame
// E * rate / 44100 plus the latency reported, within a frame and a half (the latency is whole
// frames, and a sampled pulse peaks on a whole frame).
TEST_P(BlockRunnerAtOtherRates, ConvertedOutputArrivesAfterTheReportedLatency)
{
    const ROtherRate p = GetParam();
    TBlockRunner runner;
    ASSERT_TRUE(runner.Setup(p.Rate, Block));
    TRecordingEngine engine;
    engine.ImpulseAt = 3000;
    runner.UseEngine(&engine);
    const uint64_t total = static_cast<uint64_t>(p.Rate) / 2;
    std::vector<uint64_t> events;
    std::copy_if(EventFrames.begin(), EventFrames.end(), std::back_inserter(events),
        [&](uint64_t f) { return f < total; });
    const std::vector<float> left = Drive(runner, p.HostBlock, total, events);

    ASSERT_EQ(engine.Events.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const uint64_t engineFrame = events[i] * 44100 / p.Rate;
        EXPECT_EQ(engine.Events[i].Block, engineFrame / Block) << "event at frame " << events[i];
        EXPECT_EQ(engine.Events[i].TimeMs, engineFrame * 10 / 441);
    }
    EXPECT_EQ(runner.Shortfall(), 0u);
    const auto peak = static_cast<double>(std::max_element(left.begin(), left.end(), [](float a, float b) {
        return std::fabs(a) < std::fabs(b);
    }) - left.begin());
    const double expected = runner.Latency() + 3000.0 * p.Rate / 44100.0;
    EXPECT_NEAR(peak, expected, 1.5) << "latency reported " << runner.Latency();
    EXPECT_GT(runner.Latency(), Block * p.Rate / 44100);
}

INSTANTIATE_TEST_SUITE_P(Rates, BlockRunnerAtOtherRates,
    ::testing::Values(ROtherRate { 48000, 64 }, ROtherRate { 48000, 1000 }, ROtherRate { 48000, 8192 },
        ROtherRate { 96000, 256 }, ROtherRate { 22050, 1 }, ROtherRate { 88200, 4096 }),
    [](const ::testing::TestParamInfo<ROtherRate>& Info) {
        return "Rate" + std::to_string(Info.param.Rate) + "Host" + std::to_string(Info.param.HostBlock);
    });

// An engine put in at a block boundary starts its own clock there: its first event is stamped
// from its start and lands in its first block.
TEST(BlockRunner, EngineTakenOverAtABoundaryCountsFromThere)
{
    TBlockRunner runner;
    ASSERT_TRUE(runner.Setup(44100, Block));
    TRecordingEngine first, second;
    runner.UseEngine(&first);
    struct TSwitch final : TBlockBoundary {
        TBlockRunner* Runner = nullptr;
        TBlockEngine* Next = nullptr;
        void AfterBlock() noexcept override
        {
            if (Next && Runner->BlocksRendered() == 2) {
                Runner->UseEngine(Next);
                Next = nullptr;
            }
        }
    } swap;
    swap.Runner = &runner;
    swap.Next = &second;
    runner.SetBoundary(&swap);
    Drive(runner, 100, 4 * Block, { 2 * Block - 1, 2 * Block, 2 * Block + 441 });
    ASSERT_EQ(first.Events.size(), 1u);
    EXPECT_EQ(first.Events[0].Block, 1u);
    ASSERT_EQ(second.Events.size(), 2u);
    EXPECT_EQ(second.Events[0].Block, 0u);
    EXPECT_EQ(second.Events[0].TimeMs, 0u);
    EXPECT_EQ(second.Events[1].TimeMs, 10u);
}

// An engine put in between two boundaries (a state restored between host blocks) is heard the
// latency after its start too; the old engine's last block is cut short, the queue never runs dry.
TEST(BlockRunner, EngineTakenOverBetweenBoundariesIsHeardTheLatencyLater)
{
    for (const uint32_t rate : { 44100u, 48000u }) {
        TBlockRunner runner;
        ASSERT_TRUE(runner.Setup(rate, Block));
        TRecordingEngine first, second;
        first.ImpulseAt = 1 << 30; // silent
        second.ImpulseAt = 0;
        runner.UseEngine(&first);
        const uint64_t total = 6000;
        std::vector<float> left(total), right(total);
        runner.Begin(left.data(), right.data());
        runner.Advance(1000);
        runner.UseEngine(&second);
        runner.Begin(left.data() + 1000, right.data() + 1000);
        runner.Advance(static_cast<uint32_t>(total - 1000));
        const auto peak = std::max_element(left.begin() + 1000, left.end()) - left.begin();
        EXPECT_NEAR(static_cast<double>(peak), 1000.0 + runner.Latency(), 1.5) << rate << " Hz";
        EXPECT_EQ(runner.Shortfall(), 0u) << rate << " Hz";
    }
}

} // namespace
} // namespace velotone
