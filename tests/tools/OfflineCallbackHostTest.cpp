/*
 * Checks TOfflineCallbackHost, which pulls one block of floats from the engine's handler and
 * writes it back as interleaved 16-bit samples. One test sends every 16-bit value through and
 * expects it back unchanged. Another expects silence and no handler call unless the host is active
 * and has a handler. A third expects that floats which are no sample become zero and are counted
 * by ConversionFailures.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/offline/OfflineCallbackHost.h"
#include "engine/CallbackOutput.h"

namespace velotone {
namespace {

// The engine hands the host each 16-bit sample divided by 32767; every one of them must come
// back as itself, or an offline render would not be the engine's output.
TEST(OfflineCallbackHost, EverySixteenBitSampleComesBackExactly)
{
    // 32768 frames by 2 channels gives 65536 slots, and slot i holds i - 32768, so -32768 through
    // 32767 each appear once.
    constexpr uint32_t Frames = 32768; // two channels: all 65536 values
    std::vector<int16_t> block(2 * Frames);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int16_t>(static_cast<int>(i) - 32768);
    TOfflineCallbackHost host(Frames);
    // Pull calls this handler, which turns the test block into floats the same way the engine
    // does.
    host.OnBufferSwitch32 = [&](float* const* Out, int Channels, uint32_t N) {
        ConvertBlockToFloat(block.data(), Frames, Out, Channels, N);
    };
    host.SetActive(true);
    // Every slot is filled with 1 first, so slots that Pull never writes show up in the
    // comparison.
    std::vector<int16_t> out(2 * Frames, 1);
    ASSERT_TRUE(host.Pull(out.data()));
    EXPECT_EQ(out, block);
    EXPECT_EQ(host.ConversionFailures(), 0u);
}

TEST(OfflineCallbackHost, GivesSilenceUnlessActiveWithAHandler)
{
    TOfflineCallbackHost host(64);
    int calls = 0;
    // 7 is no silence, so the zeros seen afterwards must have been written by Pull.
    std::vector<int16_t> out(128, 7);
    EXPECT_FALSE(host.Pull(out.data())); // inactive, no handler
    EXPECT_EQ(out, std::vector<int16_t>(128, 0));
    host.SetActive(true);
    EXPECT_FALSE(host.Pull(out.data())); // active, still no handler
    host.OnBufferSwitch32 = [&](float* const* Out, int, uint32_t N) {
        ++calls;
        std::fill(Out[0], Out[0] + N, 0.5f);
        std::fill(Out[1], Out[1] + N, -0.5f);
    };
    // Once the host is inactive, the handler is not called even though one is set.
    host.SetActive(false);
    std::fill(out.begin(), out.end(), int16_t { 7 });
    EXPECT_FALSE(host.Pull(out.data()));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(out, std::vector<int16_t>(128, 0));
    EXPECT_EQ(host.BufferSize(), 64u);
    // A size of 0 is raised to one frame.
    EXPECT_EQ(TOfflineCallbackHost(0).BufferSize(), 1u);
}

TEST(OfflineCallbackHost, CountsValuesThatAreNoSampleAndWritesThemAsZero)
{
    struct RCase {
        float Value;
        bool Ok;
        int16_t Sample;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const RCase cases[] = {
        { 0.0f, true, 0 },
        { 1.0f, true, 32767 },
        { static_cast<float>(-32768 / 32767.0), true, -32768 },
        { static_cast<float>(1234 / 32767.0), true, 1234 },
        { nan, false, 0 },
        { inf, false, 0 },
        { -inf, false, 0 },
        { static_cast<float>(0.5 / 32767.0), false, 0 }, // halfway between two samples
        { 1.01f, false, 0 }, // beyond 16 bits
        { -1.01f, false, 0 },
    };
    for (const RCase& c : cases) {
        SCOPED_TRACE(c.Value);
        int16_t sample = 99;
        EXPECT_EQ(FloatToSample(c.Value, sample), c.Ok);
        EXPECT_EQ(sample, c.Sample);
    }

    TOfflineCallbackHost host(4);
    host.OnBufferSwitch32 = [&](float* const* Out, int, uint32_t) {
        const float left[4] = { nan, 0.5f, inf, 1.0f };
        std::copy(left, left + 4, Out[0]);
        std::fill(Out[1], Out[1] + 4, 0.0f);
    };
    host.SetActive(true);
    // Four frames by two channels gives 8 interleaved slots; out[0] is left frame 0 (NaN, written
    // as 0) and out[6] is left frame 3 (1.0, giving 32767). NaN, inf and 0.5 are refused, the last
    // because 0.5 × 32767 = 16383.5 lies halfway, which makes 3 failures.
    int16_t out[8];
    host.Pull(out);
    EXPECT_EQ(host.ConversionFailures(), 3u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[6], 32767);
}

} // namespace
} // namespace velotone
