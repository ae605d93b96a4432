// The host side of an offline render: the block port the engine fills (TBlockOutput) and the
// conversion of its floats back into the engine's 16-bit samples (FloatToSample).
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "audio/offline/FloatSample.h"
#include "engine/BlockOutput.h"
#include "engine/CallbackOutput.h"

namespace velotone {
namespace {

// The engine hands the host each 16-bit sample divided by 32767; every one of them must come
// back as itself, or an offline render would not be the engine's output.
// Pulls one block from Host and converts it as velotone-render does; returns the refused values.
int PullSamples(TBlockOutput& Host, std::vector<int16_t>& Out)
{
    const uint32_t frames = Host.BufferSize();
    std::vector<float> left(frames), right(frames);
    Host.Pull(left.data(), right.data());
    Out.assign(2 * frames, 0);
    int failures = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        failures += FloatToSample(left[i], Out[2 * i]) ? 0 : 1;
        failures += FloatToSample(right[i], Out[2 * i + 1]) ? 0 : 1;
    }
    return failures;
}

TEST(BlockHost, EverySixteenBitSampleComesBackExactly)
{
    constexpr uint32_t Frames = 32768; // two channels: all 65536 values
    std::vector<int16_t> block(2 * Frames);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<int16_t>(static_cast<int>(i) - 32768);
    TBlockOutput host(Frames);
    host.OnBufferSwitch32 = [&](float* const* Out, int Channels, uint32_t N) {
        ConvertBlockToFloat(block.data(), Frames, Out, Channels, N);
    };
    host.SetActive(true);
    std::vector<int16_t> out;
    EXPECT_EQ(PullSamples(host, out), 0);
    EXPECT_EQ(out, block);
}

TEST(BlockHost, GivesSilenceUnlessActiveWithAHandler)
{
    TBlockOutput host(64);
    int calls = 0;
    std::vector<float> left(64, 7.0f), right(64, 7.0f);
    EXPECT_FALSE(host.Pull(left.data(), right.data())); // inactive, no handler
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));
    host.SetActive(true);
    EXPECT_FALSE(host.Pull(left.data(), right.data())); // active, still no handler
    host.OnBufferSwitch32 = [&](float* const* Out, int, uint32_t N) {
        ++calls;
        std::fill(Out[0], Out[0] + N, 0.5f);
        std::fill(Out[1], Out[1] + N, -0.5f);
    };
    host.SetActive(false);
    std::fill(left.begin(), left.end(), 7.0f);
    EXPECT_FALSE(host.Pull(left.data(), right.data()));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(host.BufferSize(), 64u);
    EXPECT_EQ(TBlockOutput(0).BufferSize(), 1u);
}

TEST(BlockHost, CountsValuesThatAreNoSampleAndWritesThemAsZero)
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

    TBlockOutput host(4);
    host.OnBufferSwitch32 = [&](float* const* Out, int, uint32_t) {
        const float left[4] = { nan, 0.5f, inf, 1.0f };
        std::copy(left, left + 4, Out[0]);
        std::fill(Out[1], Out[1] + 4, 0.0f);
    };
    host.SetActive(true);
    std::vector<int16_t> out;
    EXPECT_EQ(PullSamples(host, out), 3);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[6], 32767);
}

} // namespace
} // namespace velotone
