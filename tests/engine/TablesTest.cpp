/*
 * Checks the shared lookup tables from Tables() against the formulas they come from, at chosen
 * indices and at their ends, where some entries are forced to zero. It also checks that threads
 * calling Tables() for the first time at once all get the same object, and that a fresh TEngine
 * starts from the default channel table with no render object and uses those same tables. The last
 * test runs one step of a pan ramp and compares the gains it gives.
 */
#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "engine/EngineState.h"
#include "engine/Tables.h"

namespace velotone {
namespace {

TEST(Tables, DecayTableFollowsExpWithSingleConstantAndEndsAtZero)
{
    const TTables& t = Tables();
    EXPECT_EQ(t.DecayTable[0], 1.0f);
    for (int i : { 1, 2, 250, 1000, 1498 }) {
        SCOPED_TRACE(i);
        // The expected value widens the float constant 0.004f to double before the multiply, so
        // the table must use that same float step. For i = 250 this gives about exp(-1.0) ≈ 0.368.
        EXPECT_EQ(t.DecayTable[i], static_cast<float>(std::exp(-i * static_cast<double>(0.004f))));
    }
    EXPECT_GT(t.DecayTable[1498], 0.0f);
    // The formula would still give about 0.0025 here, so the last entry is set to zero on purpose.
    EXPECT_EQ(t.DecayTable[1499], 0.0f);
    // Strictly falling over the whole table, including the last drop to zero.
    for (int i = 1; i < 1500; ++i)
        ASSERT_LT(t.DecayTable[i], t.DecayTable[i - 1]) << i;
}

TEST(Tables, SineTableUsesDivisor1999SoTheLastEntryEqualsTheFirst)
{
    const TTables& t = Tables();
    EXPECT_EQ(t.SineTable[0], 0.0f);
    // Entry 1999 is sin(2π), which is zero up to rounding.
    EXPECT_NEAR(t.SineTable[1999], 0.0f, 1e-6f);
    for (int j : { 1, 500, 999, 1000, 1500 }) {
        SCOPED_TRACE(j);
        EXPECT_EQ(t.SineTable[j], static_cast<float>(std::sin(2.0 * j * std::numbers::pi / 1999.0)));
    }
    // With 2000 as divisor entry 500 would be exactly 1; with 1999 it is just below.
    EXPECT_LT(t.SineTable[500], 1.0f);
}

TEST(Tables, StepTableWalksSingleStepsAndItsLastEntryIsZero)
{
    const TTables& t = Tables();
    float expected = 1.0f;
    // The expected value is built with repeated float subtraction, so exact equality holds only if
    // the table is built the same way.
    for (int k = 0; k < 99; ++k) {
        ASSERT_EQ(t.StepTable[k], expected) << k;
        expected -= 0.01f;
    }
    // After 98 subtractions of 0.01 the walk is near 0.02.
    EXPECT_NEAR(t.StepTable[98], 0.02f, 1e-5f);
    EXPECT_EQ(t.StepTable[99], 0.0f); // not the 0.01 the walk would give
}

TEST(Tables, VelocityTableIsOneMinusSquareAndZeroAt127)
{
    const TTables& t = Tables();
    struct {
        int V;
        float Expected;
    } cases[] = { { 0, 1.0f }, { 1, static_cast<float>(1.0 - 1.0 / 16129.0) },
        { 64, static_cast<float>(1.0 - 4096.0 / 16129.0) },
        { 126, static_cast<float>(1.0 - 15876.0 / 16129.0) }, { 127, 0.0f } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.V);
        EXPECT_FLOAT_EQ(t.VelocityTable[c.V], c.Expected);
    }
    // A velocity-127 note gets the factor 1 whatever the depth.
    EXPECT_EQ(1.0f - t.VelocityTable[127] * 0.7f, 1.0f);
}

TEST(Tables, CutoffTableCovers20To20000HzWithSinglePiOverRate)
{
    const TTables& t = Tables();
    const float piOverRate = static_cast<float>(std::numbers::pi / 44100.0);
    EXPECT_EQ(t.PiOverRate, piOverRate);
    // Each entry is cot(f·π/44100). For f = 1000 that is about 1/tan(0.0712) ≈ 14.0.
    for (int f : { 20, 21, 1000, 8372, 19999, 20000 }) {
        SCOPED_TRACE(f);
        EXPECT_EQ(t.CutoffTable[f], static_cast<float>(1.0 / std::tan(f * static_cast<double>(piOverRate))));
    }
    // 20000·π/44100 ≈ 1.42 is below π/2, so the cotangent stays positive and keeps falling across
    // the whole range.
    EXPECT_GT(t.CutoffTable[20], t.CutoffTable[20000]);
    EXPECT_EQ(t.CutoffTable[19], 0.0f); // below 20 Hz nothing is stored; cutoffs are clamped first
}

TEST(Tables, AreBuiltOnceAndSharedByConcurrentFirstUsers)
{
    const TTables* seen[4] {};
    std::thread threads[4];
    for (int i = 0; i < 4; ++i)
        threads[i] = std::thread([&seen, i] { seen[i] = &Tables(); });
    for (auto& th : threads)
        th.join();
    // Each thread's address must equal the one a later call returns.
    for (const TTables* s : seen)
        EXPECT_EQ(s, &Tables());
}

TEST(EngineState, StartsWithDefaultChannelTableAndNoRenderObject)
{
    TSettings settings;
    TEngine e(settings);
    for (int c = 0; c < NumChannels; ++c) {
        SCOPED_TRACE(c);
        // Channel 9 starts on bank 128 and every other channel on bank 0.
        EXPECT_EQ(e.ChannelTable[c].Bank, c == 9 ? 128 : 0);
        EXPECT_EQ(e.ChannelTable[c].Program, 0);
        EXPECT_EQ(e.ChannelTable[c].Audible, 1);
        EXPECT_EQ(e.ChannelPreset[c].load(), nullptr);
        EXPECT_EQ(e.ChCutoffOverride[c], 0);
    }
    EXPECT_TRUE(e.EngineHalted.load());
    EXPECT_EQ(e.RenderThread.load(), nullptr);
    EXPECT_EQ(e.ActiveVoices.load(), 0);
    EXPECT_EQ(e.BankSelectCC.load(), 0);
    EXPECT_FALSE(e.MidiQueue.HasEvents());
    // The engine refers to the shared tables and does not hold its own copy.
    EXPECT_EQ(&e.T, &Tables());
}

// Pan ramps use no clamp: the extreme controller values overshoot 0..1 slightly.
TEST(EngineState, PanPositionsGiveTheDocumentedGains)
{
    struct {
        int Value;
        float Left, Right;
    } cases[] = { { 0, 1.0039f, -0.0039f }, { 64, 0.5f, 0.5f }, { 127, 0.0039f, 0.9961f } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        RPanParam p;
        p.Ramping = true;
        p.Steps = 2;
        p.StepNo = 2;
        // StepNo equals Steps, so this single Advance is expected to end the ramp, as the Ramping
        // check afterwards confirms.
        p.Step = p.Pos - (static_cast<float>(c.Value) - 64.0f) / 127.0f; // one step to the target
        p.Advance();
        EXPECT_NEAR(p.Left, c.Left, 1e-4f);
        EXPECT_NEAR(p.Right, c.Right, 1e-4f);
        EXPECT_FALSE(p.Ramping);
    }
}

} // namespace
} // namespace velotone
