/*
 * Tests the reverb module, TfReeverb. They cover its default comb lengths and mix, how the room,
 * width and amount positions map to comb feedback, wet, dry, gain and the two wet coefficients,
 * and how processing behaves at amount zero, on a first echo, with crossfeed, after Mute and at
 * another sample rate. They also check that block and frame-by-frame processing agree to the bit,
 * and that setters can run during Process. Every test sets sampleframes before Process, because
 * Process gets only the two buffer pointers and works on them in place.
 */
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reverb/fReeverbModule.h"

namespace velotone {
namespace {

// Mapped values are computed in float, so exact equality with the decimal literals below could
// fail.
constexpr float Tolerance = 1e-6f;

TEST(Reverb, StartsWithTheTunedCombsAndDefaultMix)
{
    TfReeverb reverb;
    for (int pair = 0; pair < 8; ++pair) {
        // The second comb of each pair is the first one's tuning plus 23 samples, which separates
        // the two sides.
        EXPECT_EQ(reverb.Comb(pair, 0).BufferSize(), CombTunings[pair][0]);
        EXPECT_EQ(reverb.Comb(pair, 1).BufferSize(), CombTunings[pair][0] + 23);
        EXPECT_FLOAT_EQ(reverb.Comb(pair, 1).Feedback(), 0.929f);
    }
    EXPECT_EQ(reverb.SampleRate(), 44100.0f);
    EXPECT_FLOAT_EQ(reverb.Gain(), 0.05f);
    EXPECT_FLOAT_EQ(reverb.Wet(), 1.0f);
    EXPECT_FLOAT_EQ(reverb.Dry(), 0.5f);
    EXPECT_FLOAT_EQ(reverb.Wet1(), 0.9f);
    EXPECT_FLOAT_EQ(reverb.Wet2(), 0.1f);
}

struct RMappingCase {
    float Room, Width, Amount;
    float Feedback, Wet, Dry, Gain, Wet1, Wet2;
};

TEST(Reverb, MapsTheControlPositions)
{
    // From the table, feedback is 0.92 plus 0.01 per room step, and dry is one minus wet. Width
    // sets the split: width 80 at wet 0.5 gives Wet1 = 0.5 × (1 + 0.8) / 2 = 0.45 and Wet2 = 0.5 ×
    // (1 − 0.8) / 2 = 0.05.
    const RMappingCase cases[] = {
        // the Reset button: size 3, width 80, amount 50
        { 3, 80, 50, 0.95f, 0.5f, 0.5f, 0.08f, 0.45f, 0.05f },
        { 0, 0, 100, 0.92f, 1.0f, 0.0f, 0.13f, 0.5f, 0.5f }, // width 0: both sides the same
        { 5, 100, 20, 0.97f, 0.2f, 0.8f, 0.05f, 0.2f, 0.0f }, // width 100: no crossfeed
        { 1, 50, 0, 0.93f, 0.0f, 1.0f, 0.03f, 0.0f, 0.0f },
    };
    for (const RMappingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Room << "/" << c.Width << "/" << c.Amount);
        TfReeverb reverb;
        reverb.SetRoomSize(c.Room);
        reverb.SetWidth(c.Width);
        reverb.SetAmount(c.Amount);
        for (int pair = 0; pair < 8; ++pair) {
            EXPECT_NEAR(reverb.Comb(pair, 0).Feedback(), c.Feedback, Tolerance);
            EXPECT_NEAR(reverb.Comb(pair, 1).Feedback(), c.Feedback, Tolerance);
        }
        EXPECT_NEAR(reverb.Wet(), c.Wet, Tolerance);
        EXPECT_NEAR(reverb.Dry(), c.Dry, Tolerance);
        EXPECT_NEAR(reverb.Gain(), c.Gain, Tolerance);
        EXPECT_NEAR(reverb.Wet1(), c.Wet1, Tolerance);
        EXPECT_NEAR(reverb.Wet2(), c.Wet2, Tolerance);
    }
}

TEST(Reverb, AmountZeroLeavesTheBlockAndTheDelayLinesAlone)
{
    TfReeverb reverb;
    reverb.sampleframes = 64;
    reverb.SetAmount(0);
    std::vector<float> left(64, 1000.0f), right(64, -250.0f);
    reverb.Process(left.data(), right.data());
    // Amount zero bypasses the module entirely, so even the dry factor is not applied.
    EXPECT_EQ(left, std::vector<float>(64, 1000.0f)); // no dry scaling either
    EXPECT_EQ(right, std::vector<float>(64, -250.0f));

    // Nothing went into the combs: with the reverb on again, silence stays silent.
    reverb.SetAmount(100);
    // 2048 frames is longer than the longest comb at 44 100 Hz (about 1640 samples), so anything
    // left in any delay line would have come out.
    reverb.sampleframes = 2048;
    std::vector<float> quietL(2048, 0.0f), quietR(2048, 0.0f);
    reverb.Process(quietL.data(), quietR.data());
    EXPECT_EQ(quietL, std::vector<float>(2048, 0.0f));
    EXPECT_EQ(quietR, std::vector<float>(2048, 0.0f));
}

TEST(Reverb, ImpulseReachesEachSideThroughItsOwnCombsFirst)
{
    // Full wet, no crossfeed: the left output hears the first left comb (1116), the right
    // output the first right comb, 23 samples later.
    TfReeverb reverb;
    reverb.SetAmount(100);
    reverb.SetWidth(100);
    reverb.SetRoomSize(3);
    reverb.sampleframes = 1200;
    std::vector<float> left(1200, 0.0f), right(1200, 0.0f);
    left[0] = 1.0f;
    right[0] = 1.0f;
    reverb.Process(left.data(), right.data());
    // Both inputs are 1, and the expected comb input is their sum scaled by the gain.
    const float in = 2.0f * reverb.Gain();
    for (int k = 0; k < 1116; ++k)
        ASSERT_EQ(left[k], 0.0f) << k;
    // With width 100, Wet2 is zero, so the right combs add nothing to the left output at this
    // point.
    EXPECT_FLOAT_EQ(left[1116], in * reverb.Wet1());
    for (int k = 0; k < 1139; ++k)
        ASSERT_EQ(right[k], 0.0f) << k;
    // The first right echo comes at 1139 = 1116 + 23 samples.
    EXPECT_FLOAT_EQ(right[1139], in * reverb.Wet1());
}

TEST(Reverb, DryPartAndCrossfeedFollowTheMix)
{
    TfReeverb reverb;
    reverb.SetAmount(50);
    reverb.SetWidth(0);
    reverb.sampleframes = 1117;
    std::vector<float> left(1117, 0.0f), right(1117, 0.0f);
    left[0] = 2.0f;
    reverb.Process(left.data(), right.data());
    // The dry factor of 0.5 applied to the input of 2.
    EXPECT_FLOAT_EQ(left[0], 1.0f); // dry 0.5
    EXPECT_EQ(right[0], 0.0f);
    // Width 0: the first left echo reaches both sides equally.
    EXPECT_FLOAT_EQ(left[1116], right[1116]);
    EXPECT_GT(left[1116], 0.0f);
}

TEST(Reverb, MuteEmptiesEveryDelayLine)
{
    TfReeverb reverb;
    reverb.SetAmount(100);
    reverb.sampleframes = 256;
    std::vector<float> left(256, 3000.0f), right(256, 3000.0f);
    reverb.Process(left.data(), right.data());
    reverb.Mute();
    // 1116 is the shortest comb, so in these frames only what was already stored could reach the
    // output, and after Mute nothing should.
    reverb.sampleframes = 1116;
    std::vector<float> quietL(1116, 0.0f), quietR(1116, 0.0f);
    reverb.Process(quietL.data(), quietR.data());
    EXPECT_EQ(quietL, std::vector<float>(1116, 0.0f));
    EXPECT_EQ(quietR, std::vector<float>(1116, 0.0f));
}

TEST(Reverb, SampleRateRescalesTheCombs)
{
    TfReeverb reverb;
    reverb.SetSampleRate(22050.0f);
    EXPECT_EQ(reverb.Comb(0, 0).BufferSize(), 558);
    // The sample 1139 × 22050 / 44100 = 569.5 rounds half to even, giving 570, while 1116 halves
    // exactly to 558.
    EXPECT_EQ(reverb.Comb(0, 1).BufferSize(), 570); // 569.5 rounds to even
    EXPECT_EQ(reverb.Comb(7, 1).BufferSize(), 820);
}

TEST(Reverb, BlocksGiveTheFrameByFrameResultBitForBit)
{
    // Two reverbs, one processing whole blocks, one frame by frame through the combs: blocks
    // shorter and longer than the shortest comb, loud input, silence decaying into denormals,
    // settings moved between blocks, another sample rate.
    for (const float rate : { 44100.0f, 8000.0f }) {
        SCOPED_TRACE(rate);
        TfReeverb block, frame;
        block.SetSampleRate(rate);
        frame.SetSampleRate(rate);
        // A fixed seed means every run, and both reverbs, see the same input sequence.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> sample(-40000.0f, 40000.0f);
        const int sizes[] = { 1, 64, 661, 1116, 1500, 4096, 333 };
        int n = 0;
        for (const int frames : sizes) {
            for (int repeat = 0; repeat < 3; ++repeat, ++n) {
                for (TfReeverb* r : { &block, &frame }) {
                    r->sampleframes = frames;
                    r->SetRoomSize(static_cast<float>(n % 6));
                    // Here % binds before +, so the amount ranges from 10 to 100. For example, n =
                    // 6 gives 102 % 91 = 11 and an amount of 21.
                    r->SetAmount(static_cast<float>(10 + 17 * n % 91));
                    // Width cycles through 0 to 100.
                    r->SetWidth(static_cast<float>(n * 13 % 101));
                }
                std::vector<float> left(frames), right(frames);
                // Every fourth block silent, every other one tiny: the combs run into denormals.
                const float scale = n % 4 == 3 ? 0.0f : n % 2 == 1 ? 1e-41f : 1.0f;
                for (int k = 0; k < frames; ++k) {
                    left[k] = sample(random) * scale;
                    right[k] = sample(random) * scale;
                }
                std::vector<float> left2 = left, right2 = right;
                block.Process(left.data(), right.data());
                frame.ProcessByFrame(left2.data(), right2.data());
                // memcmp compares raw bits, so even a sign-of-zero difference between the two
                // paths fails the test.
                ASSERT_EQ(std::memcmp(left.data(), left2.data(), frames * sizeof(float)), 0) << "block " << n;
                ASSERT_EQ(std::memcmp(right.data(), right2.data(), frames * sizeof(float)), 0)
                    << "block " << n;
            }
        }
    }
}

TEST(Reverb, ParametersMayChangeWhileABlockIsProcessed)
{
    // The window moves the track bars while the render thread runs Process.
    TfReeverb reverb;
    reverb.sampleframes = 512;
    std::atomic<bool> done { false };
    std::thread render([&] {
        std::vector<float> left(512), right(512);
        for (int block = 0; block < 200; ++block) {
            for (int k = 0; k < 512; ++k)
                left[k] = right[k] = (k % 64 == 0) ? 1000.0f : 0.0f;
            reverb.Process(left.data(), right.data());
        }
        done = true;
    });
    // The step wraps from 100 to 0, sweeping all three controls over their whole ranges until the
    // render thread finishes its 200 blocks.
    for (int step = 0; !done; step = (step + 1) % 101) {
        reverb.SetAmount(static_cast<float>(step));
        reverb.SetWidth(static_cast<float>(100 - step));
        reverb.SetRoomSize(static_cast<float>(step % 6));
    }
    render.join();
    // Nothing is asserted on the output. The test passes if the concurrent setters and Process
    // finish, leaving any conflicting access to a race detector when one is in use.
    SUCCEED();
}

} // namespace
} // namespace velotone
