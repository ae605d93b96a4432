// Wave output through the system's default output. In CI that is the PulseAudio daemon of
// scripts/audio-servers.sh, whose only sink is a null sink that consumes audio in real time.

#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/SoundServers.h"
#include "audio/rtaudio/RtWaveOut.h"
#include "audio/rtaudio/WaveOutputList.h"

using namespace velotone;
using namespace std::chrono_literals;

// RtAudio 5.2's PulseAudio device probe leaks the libpulse objects of each sink query
// (allocated in libpulse on RtAudio's behalf); not ours to free. libpulse is built
// without frame pointers, so the leak stack shows libpulse only.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpulse.so\n";
}

// libpulse hands its objects between its own threads with atomics that ThreadSanitizer does
// not see (the library is not instrumented), so the first lock of a fresh mutex looks like a
// race with its creation. Its calls into pthread are left out; our code does not rely on them.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libpulsecommon-16.1.so\ncalled_from_lib:libpulse.so.0\n";
}

namespace {

constexpr uint32_t BlockFrames = 661; // 15 ms, the engine's default block

bool DefaultIsPulse()
{
    const auto names = WaveOutputDeviceNames();
    return !names.empty() && names[0] == "Default output (PulseAudio)";
}

#define VELOTONE_REQUIRE_PULSE()                                                                             \
    do {                                                                                                     \
        if (!DefaultIsPulse()) {                                                                             \
            if (test::ServerExpected("VELOTONE_EXPECT_PULSE"))                                               \
                FAIL() << "PulseAudio not the default output although scripts/audio-servers.sh started it";  \
            GTEST_SKIP() << "no PulseAudio server answering (scripts/audio-servers.sh starts one with a "    \
                            "null sink)";                                                                    \
        }                                                                                                    \
    } while (0)

// The engine's ring: 20 blocks of a quiet 441 Hz tone.
struct TRing {
    TRing()
    {
        for (size_t s = 0; s < Slots.size(); ++s) {
            Data[s].resize(BlockFrames * 2);
            Slots[s].Frames = Data[s].data();
            Slots[s].FrameCount = BlockFrames;
            Slots[s].Done = true;
        }
    }
    void Fill(size_t Slot, uint64_t Block)
    {
        for (uint32_t f = 0; f < BlockFrames; ++f) {
            const double t = double(Block * BlockFrames + f) / 44100.0;
            Data[Slot][2 * f] = Data[Slot][2 * f + 1] = int16_t(3000 * std::sin(2 * 3.14159265 * 441 * t));
        }
    }
    std::array<std::vector<int16_t>, 20> Data;
    std::array<RFrameBlock, 20> Slots;
};

} // namespace

TEST(RtWaveOut, DeviceListStartsWithTheDefaultOutput)
{
    VELOTONE_REQUIRE_PULSE();
    const auto names = WaveOutputDeviceNames();
    ASSERT_GE(names.size(), 2u) << "the default entry and the null sink itself";
    EXPECT_EQ(names[0], "Default output (PulseAudio)");
}

TEST(RtWaveOut, OpenReportsTheCodesOfTheWaveInterface)
{
    TRtWaveOut missing(1000);
    EXPECT_EQ(missing.Open(44100).Code(), TErrorCode::NoDevice);
    TRtWaveOut negative(-1);
    EXPECT_EQ(negative.Open(44100).Code(), TErrorCode::NoDevice);

    VELOTONE_REQUIRE_PULSE();
    TRtWaveOut out;
    ASSERT_TRUE(out.Open(44100).Ok());
    EXPECT_EQ(out.Name(), "Default output (PulseAudio)");
    EXPECT_EQ(out.Open(44100).Code(), TErrorCode::Busy);
    out.Close();
    EXPECT_TRUE(out.Open(44100).Ok()) << "a closed device opens again";
}

// The render thread's schedule (six blocks in flight, a new one as soon as the oldest is done)
// over one second of audio: every block comes back done, always in the order written, and the
// null sink takes them at its real-time pace rather than all at once.
TEST(RtWaveOut, PlaysOneSecondOfQueuedBlocksEachDoneInOrder)
{
    VELOTONE_REQUIRE_PULSE();
    TRing ring;
    TRtWaveOut out;
    ASSERT_TRUE(out.Open(44100).Ok());

    constexpr int InFlight = 6;
    constexpr uint64_t Blocks = 67; // 67 x 15 ms: one second
    std::vector<uint64_t> slotBlock(20, 0); // the block number each slot holds
    uint64_t written = 0, completed = 0;
    const auto start = std::chrono::steady_clock::now();
    auto write = [&] {
        const size_t slot = written % 20;
        ring.Fill(slot, written);
        slotBlock[slot] = written;
        out.Write(ring.Slots[slot]);
        ++written;
    };
    for (int i = 0; i < InFlight; ++i)
        write();
    while (completed < Blocks) {
        RFrameBlock& oldest = ring.Slots[completed % 20];
        const auto waitStart = std::chrono::steady_clock::now();
        while (!oldest.Done.load(std::memory_order_acquire)) {
            ASSERT_LT(std::chrono::steady_clock::now() - waitStart, 5s)
                << "block " << completed << " never done";
            std::this_thread::sleep_for(1ms);
        }
        // Done blocks form a prefix of what is queued: nothing written later is done earlier.
        for (uint64_t b = completed + 1; b < written; ++b)
            if (!ring.Slots[b % 20].Done.load()) {
                for (uint64_t later = b + 1; later < written; ++later)
                    ASSERT_FALSE(ring.Slots[later % 20].Done.load()) << "block " << later << " before " << b;
                break;
            }
        ++completed;
        if (written < Blocks)
            write();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("seconds_for_one_second_of_blocks", std::to_string(seconds));
    // Wide bounds: only "paced by the sink, not swallowed at once" and "not stuck".
    EXPECT_GT(seconds, 0.5);
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(out.Blocks().Queued(), 0u);
    out.Close();
}

TEST(RtWaveOut, ResetReturnsEveryQueuedBlockAndPlayingGoesOn)
{
    VELOTONE_REQUIRE_PULSE();
    TRing ring;
    TRtWaveOut out;
    ASSERT_TRUE(out.Open(44100).Ok());
    for (size_t s = 0; s < 20; ++s) {
        ring.Fill(s, s);
        out.Write(ring.Slots[s]);
    }
    out.Reset();
    for (auto& h : ring.Slots)
        EXPECT_TRUE(h.Done.load());
    EXPECT_EQ(out.Blocks().Queued(), 0u);

    out.Write(ring.Slots[0]);
    const auto start = std::chrono::steady_clock::now();
    while (!ring.Slots[0].Done.load() && std::chrono::steady_clock::now() - start < 5s)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ring.Slots[0].Done.load()) << "a block written after Reset plays";

    for (size_t s = 1; s < 10; ++s)
        out.Write(ring.Slots[s]);
    out.Close();
    for (auto& h : ring.Slots)
        EXPECT_TRUE(h.Done.load()) << "Close leaves no block waiting";
}
