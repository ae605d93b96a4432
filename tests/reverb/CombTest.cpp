#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "reverb/fReeverbFilter.h"

namespace velotone {
namespace {

// Feeds Input (zeros after its end) for Calls samples and returns the outputs.
std::vector<float> Feed(TComb& Comb, const std::vector<float>& Input, int Calls)
{
    std::vector<float> out;
    for (int k = 0; k < Calls; ++k)
        out.push_back(Comb.Process(k < static_cast<int>(Input.size()) ? Input[k] : 0.0f));
    return out;
}

TEST(Comb, FirstEchoOfAnImpulseArrivesAfterExactlyBufferSizeCalls)
{
    for (int length : { 1, 2, 7, 1116, 1640 }) {
        SCOPED_TRACE(length);
        TComb comb(length);
        comb.SetFeedback(0.95f);
        comb.SetDamp(0.05f);
        const std::vector<float> out = Feed(comb, { 1.0f }, length + 1);
        for (int k = 0; k < length; ++k)
            ASSERT_EQ(out[k], 0.0f) << "call " << k;
        EXPECT_EQ(out[length], 1.0f);
    }
}

TEST(Comb, FeedbackAndDampingShapeTheRepeats)
{
    // An impulse of 1 comes back after N calls; the low-pass passes 1 - damp of it to the
    // delay line, which feeds it back scaled by the feedback; its state leaks into the
    // following cells.
    constexpr int N = 4;
    TComb comb(N);
    comb.SetFeedback(0.5f);
    comb.SetDamp(0.25f);
    const std::vector<float> out = Feed(comb, { 1.0f }, 3 * N);
    EXPECT_EQ(out[N], 1.0f);
    const float fs1 = 1.0f * 0.75f; // low-pass output at call N
    EXPECT_FLOAT_EQ(out[2 * N], fs1 * 0.5f);
    const float fs2 = fs1 * 0.25f; // the state alone at call N + 1
    EXPECT_FLOAT_EQ(out[2 * N + 1], fs2 * 0.5f);
}

TEST(Comb, ZeroFeedbackGivesASingleEcho)
{
    TComb comb(5);
    comb.SetFeedback(0.0f);
    comb.SetDamp(0.05f);
    const std::vector<float> out = Feed(comb, { 1.0f }, 20);
    EXPECT_EQ(out[5], 1.0f);
    for (int k = 6; k < 20; ++k)
        EXPECT_EQ(out[k], 0.0f) << "call " << k;
}

TEST(Comb, DenormalCellIsReadAsExactZero)
{
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;
    ASSERT_EQ(std::fpclassify(denormal), FP_SUBNORMAL);
    TComb comb(3);
    comb.SetFeedback(1.0f);
    comb.SetDamp(0.0f);
    const std::vector<float> out = Feed(comb, { denormal, -denormal }, 9);
    for (float value : out) {
        EXPECT_EQ(value, 0.0f);
        EXPECT_FALSE(std::signbit(value)); // cleared, not passed on
    }
}

TEST(Comb, MuteSilencesUntilNewInputHasTravelledThroughTheLine)
{
    TComb comb(6);
    comb.SetFeedback(0.9f);
    comb.SetDamp(0.0f);
    Feed(comb, { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f }, 8);
    comb.Mute();
    const std::vector<float> out = Feed(comb, { 0.5f }, 7);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(out[k], 0.0f) << "call " << k;
    EXPECT_EQ(out[6], 0.5f);
}

TEST(Comb, ResizingKeepsTheCellsAndRestartsAtTheFirst)
{
    TComb comb(4);
    comb.SetFeedback(0.0f);
    comb.SetDamp(0.0f);
    Feed(comb, { 1.0f, 2.0f, 3.0f }, 3); // cells 0..2 hold 1, 2, 3; the index is at 3
    comb.SetBufferSize(2);
    EXPECT_EQ(comb.BufferSize(), 2);
    const std::vector<float> out = Feed(comb, {}, 4);
    EXPECT_EQ(out, (std::vector<float> { 1.0f, 2.0f, 0.0f, 0.0f }));
    comb.SetBufferSize(5); // new cells start at 0
    EXPECT_EQ(Feed(comb, {}, 5), std::vector<float>(5, 0.0f));
}

TEST(Comb, DampSetterLeavesTheReadSideAlone)
{
    TComb comb(3);
    comb.SetDamp(0.3f);
    EXPECT_EQ(comb.Damp(), 0.0f);
    comb.SetFeedback(0.93f);
    EXPECT_EQ(comb.Feedback(), 0.93f);
}

} // namespace
} // namespace velotone
