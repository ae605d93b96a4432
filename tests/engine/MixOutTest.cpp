// MixOut: output gains, rounding, clipping, peaks, failed conversions and the display countdown.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestScene.h"

namespace velotone::test {
namespace {

// One side's mixed sample and gain, with the expected int16 output and the expected peak. Peak is
// the magnitude before clipping, so −40000 gives 40000.
struct RSideCase {
    const char* Name;
    float Mix;
    float Gain;
    int16_t Out;
    int32_t Peak;
};

TEST(MixOut, RoundsClipsAndMeasuresEachSide)
{
    // Rounding is to nearest with ties to even (1.5 → 2, 2.5 → 2, −2.5 → −2). Gain multiplies
    // before rounding (100 × 2.5 = 250), and 32767.4 still rounds into range.
    const RSideCase cases[] = {
        { "clipped high, peak before clipping", 40000.0f, 1.0f, 32767, 40000 },
        { "clipped low", -40000.0f, 1.0f, -32768, 40000 },
        { "denormal range is silence", 5e-11f, 1.0f, 0, 0 },
        { "rounds to zero", 0.5f, 1.0f, 0, 0 },
        { "ties to even, up", 1.5f, 1.0f, 2, 2 },
        { "ties to even, down", 2.5f, 1.0f, 2, 2 },
        { "ties to even, negative", -2.5f, 1.0f, -2, 2 },
        { "gain applies before rounding", 100.0f, 2.5f, 250, 250 },
        { "gain of a quiet side", 1000.0f, 0.0f, 0, 0 },
        { "largest value that fits", 32767.4f, 1.0f, 32767, 32767 },
    };
    for (const RSideCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case runs first on the left side and then on the right, checking that the other
        // side's output and peak stay 0.
        for (int side = 0; side < 2; ++side) {
            TRenderRig rig(1);
            TMixer& m = *rig.Mixer;
            (side == 0 ? m.MixL : m.MixR)[0] = c.Mix;
            (side == 0 ? rig.Settings.LGain : rig.Settings.RGain) = c.Gain;
            MixOut(*rig.Engine, m, rig.Out.data());
            EXPECT_EQ(rig.Out[side], c.Out);
            EXPECT_EQ(rig.Out[1 - side], 0);
            EXPECT_EQ(side == 0 ? m.PeakL : m.PeakR, c.Peak);
            EXPECT_EQ(side == 0 ? m.PeakR : m.PeakL, 0);
        }
    }
}

TEST(MixOut, FrameWithAFailedConversionIsSilentOnBothSides)
{
    // NaN, infinity, and values beyond the 32-bit integer range (−3e9 and 2^31) cannot be
    // converted.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -3e9f, 2147483648.0f };
    for (float value : bad) {
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(testing::Message() << value << " side " << side);
            TRenderRig rig(3);
            TMixer& m = *rig.Mixer;
            for (int k = 0; k < 3; ++k)
                m.MixL[k] = m.MixR[k] = 1000.0f;
            (side == 0 ? m.MixL : m.MixR)[1] = value;
            MixOut(*rig.Engine, m, rig.Out.data());
            // Frames interleave left and right. Frame 1 is zeroed on both sides, not only on the
            // bad one, while frames 0 and 2 keep 1000.
            const int16_t expected[] = { 1000, 1000, 0, 0, 1000, 1000 };
            EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), rig.Out.begin()));
            EXPECT_EQ(m.PeakR, 1000); // the other frames still count
        }
    }
}

// A block converts each frame as a block of that one frame does (the cases above), whatever
// its neighbours: outputs frame for frame, peaks the largest of the frames' peaks.
TEST(MixOut, ABlockIsItsFramesConvertedOneByOne)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float awkward[] = { -2147483648.0f, 2147483648.0f, nan, -std::numeric_limits<float>::infinity(),
        -3e9f, 40000.0f, -40000.0f, 32767.5f, -32768.5f, 1.5f, 2.5f, -0.5f, 5e-11f, -1e-12f, 0.0f, -0.0f };
    struct RGainCase {
        float Left, Right;
    };
    // Gains include 0 and 3e9, so the gain times a sample can itself overflow the conversion.
    const RGainCase gains[] = { { 1.0f, 1.0f }, { 2.5f, 0.75f }, { 0.0f, 1.0f }, { 3e9f, 1.0f } };
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so every run checks the same data.
    const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const RGainCase& gain : gains) {
        for (int round = 0; round < 8; ++round) {
            SCOPED_TRACE(
                testing::Message() << "gains " << gain.Left << "/" << gain.Right << ", round " << round);
            constexpr uint32_t Frames = 67; // not a multiple of four
            TRenderRig block(Frames);
            block.Settings.LGain = gain.Left;
            block.Settings.RGain = gain.Right;
            for (uint32_t k = 0; k < Frames; ++k)
                for (auto* side : { &block.Mixer->MixL, &block.Mixer->MixR }) {
                    // One value in eight (r % 8 == 0) picks an awkward value. The rest are (r >>
                    // 8) % 80000 halved, from 0 to 39999.5, which covers half steps and values
                    // past 32767.
                    const uint32_t r = next();
                    (*side)[k] = r % 8 == 0 ? awkward[(r >> 3) % std::size(awkward)]
                                            : static_cast<float>(static_cast<int32_t>(r >> 8) % 80000) / 2.0f;
                }
            int32_t peakL = 0, peakR = 0;
            std::vector<int16_t> expected;
            for (uint32_t k = 0; k < Frames; ++k) {
                // Each frame goes alone through a one-frame rig with the same gains; its two
                // outputs and its peaks build the expected block.
                TRenderRig one(1);
                one.Settings.LGain = gain.Left;
                one.Settings.RGain = gain.Right;
                one.Mixer->MixL[0] = block.Mixer->MixL[k];
                one.Mixer->MixR[0] = block.Mixer->MixR[k];
                MixOut(*one.Engine, *one.Mixer, one.Out.data());
                expected.insert(expected.end(), one.Out.begin(), one.Out.begin() + 2);
                peakL = std::max(peakL, one.Mixer->PeakL);
                peakR = std::max(peakR, one.Mixer->PeakR);
            }
            MixOut(*block.Engine, *block.Mixer, block.Out.data());
            // The whole 67-frame block must match the frame-by-frame result, including the 3
            // frames after its 16 groups of four.
            EXPECT_EQ(std::vector<int16_t>(block.Out.begin(), block.Out.begin() + 2 * Frames), expected);
            EXPECT_EQ(block.Mixer->PeakL, peakL);
            EXPECT_EQ(block.Mixer->PeakR, peakR);
        }
    }
}

TEST(MixOut, WritesLittleEndianFramesLeftThenRight)
{
    TRenderRig rig(2);
    rig.Mixer->MixL[0] = 0x1234;
    rig.Mixer->MixR[0] = -2;
    rig.Mixer->MixL[1] = 1;
    MixOut(*rig.Engine, *rig.Mixer, rig.Out.data());
    unsigned char bytes[8];
    std::memcpy(bytes, rig.Out.data(), sizeof bytes);
    // 0x1234 gives 34 12, −2 gives FE FF and 1 gives 01 00; the right side of frame 1 stays 0.
    const unsigned char expected[8] = { 0x34, 0x12, 0xFE, 0xFF, 0x01, 0x00, 0x00, 0x00 };
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof bytes), 0);
}

TEST(MixOut, ReverbRunsOnlyWhileSwitchedOn)
{
    for (bool on : { false, true }) {
        TRenderRig rig(4);
        TMixer& m = *rig.Mixer;
        m.ReverbOn = on;
        m.Reverb.SetAmount(50); // dry 0.5; the first echo is 1116 frames away
        m.MixL[0] = 1000.0f;
        MixOut(*rig.Engine, m, rig.Out.data());
        // All four frames end before any echo arrives, so with reverb on only the dry half of 1000
        // comes out.
        EXPECT_EQ(rig.Out[0], on ? 500 : 1000);
    }
}

TEST(MixOut, CountsDownToTheDisplayOnlyWithShowActivity)
{
    TRenderRig rig(1);
    TMixer& m = *rig.Mixer;
    m.DisplayInterval = 2;
    m.DisplayCountdown = 2;
    // Without ShowActivity, no display is due and the countdown is left alone.
    EXPECT_FALSE(MixOut(*rig.Engine, m, rig.Out.data()));
    EXPECT_EQ(m.DisplayCountdown, 2);

    rig.Settings.ShowActivity = true;
    m.MixL[0] = 300.0f;
    EXPECT_FALSE(MixOut(*rig.Engine, m, rig.Out.data()));
    // With ShowActivity each call counts down once: 2 → 1 returns false, and 1 → 0 returns true.
    EXPECT_TRUE(MixOut(*rig.Engine, m, rig.Out.data()));
    EXPECT_EQ(m.DisplayCountdown, 0); // the display hand-off sets it back
    EXPECT_EQ(m.PeakL, 300); // the caller publishes and then clears the peaks
}

} // namespace
} // namespace velotone::test
