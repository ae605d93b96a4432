// Reading a voice's sample: interpolation, read position, loops and ends, pitch, stereo pairs.
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestScene.h"
#include "engine/VoiceKernels.h"

namespace velotone::test {
namespace {

struct RInterpolationCase {
    const char* Name;
    std::vector<int16_t> Wave;
    int64_t Position;
    float Expected;
};

TEST(RenderVoice, InterpolatesThreePointsInIntegers)
{
    const RInterpolationCase cases[] = {
        { "fraction 0 gives the sample itself", { 5, -7, 1234, 9, 3 }, 2 * 32768, 1234.0f },
        { "constant signal, small fraction", { 700, 700, 700, 700 }, 32768 + 1, 700.0f },
        { "constant signal, half", { -700, -700, -700, -700 }, 32768 + 16384, -700.0f },
        { "constant signal, almost the next", { 32767, 32767, 32767, 32767 }, 32768 + 32767, 32767.0f },
        // x = 0.5: -0.125 x 100 + 0.75 x 200 + 0.375 x 400 = 287.5, truncated toward zero
        { "half way, positive", { 100, 200, 400, 0 }, 32768 + 16384, 287.0f },
        { "half way, negative truncates toward zero", { -100, -200, -400, 0 }, 32768 + 16384, -287.0f },
        { "extremes stay within 32 bits", { -32768, 32767, 32767, 0 }, 32768 + 16384, 40958.0f },
        { "index 0 with a fraction: no interpolation", { 321, 999, 999 }, 20000, 321.0f },
    };
    for (const RInterpolationCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRenderRig rig(1);
        RVoice v = PlainVoice(c.Wave.data(), static_cast<uint32_t>(c.Wave.size()));
        Freeze(v, c.Position);
        Place(*rig.Engine, 0, v);
        rig.Render();
        EXPECT_EQ(rig.Left(0, 0), c.Expected);
        EXPECT_EQ(rig.Right(0, 0), c.Expected);
    }
}

TEST(RenderVoice, PositionZeroReadsTheFirstSampleWithoutAnEndTest)
{
    const int16_t wave[] = { 4321, 1, 2 };
    TRenderRig rig(4);
    Place(*rig.Engine, 0, PlainVoice(wave, 0)); // EndPos 0: only frame 0 can play
    rig.Render();
    EXPECT_EQ(rig.Left(0, 0), 4321.0f);
    EXPECT_EQ(rig.Left(0, 1), 0.0f);
    EXPECT_FALSE(rig.Engine->Voices[0].Active.load());
}

TEST(RenderVoice, NonLoopingVoiceEndsWhenTheNextIndexReachesEndPos)
{
    const int16_t wave[] = { 10, 20, 30, 40, 50, 60, 70, 80 };
    struct RCase {
        uint32_t EndPos;
        bool Plays;
    };
    for (const RCase c : { RCase { 4, false }, RCase { 5, true }, RCase { 3, false } }) {
        SCOPED_TRACE(c.EndPos);
        TRenderRig rig(2);
        RVoice v = PlainVoice(wave, c.EndPos);
        Freeze(v, 3 * 32768); // i = 3, n = 4
        Place(*rig.Engine, 0, v);
        rig.Render();
        EXPECT_EQ(rig.Engine->Voices[0].Active.load(), c.Plays);
        EXPECT_EQ(rig.Left(0, 0), c.Plays ? 40.0f : 0.0f);
    }

    // Played through at increment 1: samples 0..6 sound, then the voice ends at i = 7.
    TRenderRig rig(12);
    Place(*rig.Engine, 0, PlainVoice(wave, 8));
    rig.Render();
    for (uint32_t k = 0; k < 12; ++k)
        EXPECT_EQ(rig.Left(0, k), k < 7 ? wave[k] : 0.0f) << "frame " << k;
    EXPECT_FALSE(rig.Engine->Voices[0].Active.load());
}

TEST(RenderVoice, LoopPlaysSeamlesslyFromLoopEndBackToLoopStart)
{
    // Loop 2..5 (LoopEnd is the last sample of the loop): indices 0 1 2 3 4 5 2 3 4 5 2 ...
    const int16_t wave[] = { 100, 101, 102, 103, 104, 105, 106, 107 };
    TRenderRig rig(16);
    RVoice v = PlainVoice(wave, 8);
    v.Frame.Looping = true;
    v.LoopStart = 2;
    v.LoopEnd = 5;
    v.LoopJump = 2 - 6;
    Place(*rig.Engine, 0, v);
    rig.Render();
    const int expected[] = { 0, 1, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3, 4, 5, 2, 3 };
    for (uint32_t k = 0; k < 16; ++k)
        EXPECT_EQ(rig.Left(0, k), wave[expected[k]]) << "frame " << k;
    EXPECT_TRUE(rig.Engine->Voices[0].Active.load()); // a loop never reaches EndPos
}

TEST(RenderVoice, LoopEndInterpolatesTowardsLoopStartAndWrapsKeepTheFraction)
{
    const std::vector<int16_t> wave = { 0, 0, 1000, 0, 0, 3000, 0, 0, 0, 0, 0, 0, 0, 0 };
    auto loopVoice = [&](int64_t Position) {
        RVoice v = PlainVoice(wave.data(), 14);
        v.Frame.Looping = true;
        v.LoopStart = 2;
        v.LoopEnd = 5;
        v.LoopJump = -4;
        Freeze(v, Position);
        return v;
    };
    {
        // At i = LoopEnd the third point is LoopStart: (0, 3000, 1000) at x = 0.5.
        TRenderRig rig(1);
        Place(*rig.Engine, 0, loopVoice(5 * 32768 + 16384));
        rig.Render();
        EXPECT_EQ(rig.Left(0, 0), static_cast<float>((3000 * 24576 + 1000 * 12288) / 32768));
    }
    struct RWrapCase {
        int Index;
        int Expected;
    };
    // One past the end goes back one loop length; far past it lands just before LoopStart.
    for (const RWrapCase c : { RWrapCase { 6, 2 }, RWrapCase { 9, 5 }, RWrapCase { 12, 1 } }) {
        SCOPED_TRACE(c.Index);
        TRenderRig rig(1);
        Place(*rig.Engine, 0, loopVoice(int64_t { c.Index } * 32768 + 1234));
        rig.Render();
        EXPECT_EQ(rig.Engine->Voices[0].Frame.Position, int64_t { c.Expected } * 32768 + 1234);
    }
}

TEST(RenderVoice, StartFarPastALoopAtSampleZeroNeverReadsBeforeTheSample)
{
    // Loop 0..3, start at 9: the wrap lands on index -1; that frame and the next (position 0)
    // play Wave[0] alone, then the loop runs from sample 1.
    const std::vector<int16_t> wave = { 700, 10, 20, 30, 40, 50, 60, 70, 80, 90 };
    for (const bool fast : { false, true }) {
        SCOPED_TRACE(fast ? "kernels" : "reference");
        TRenderRig rig(5);
        rig.Mixer->ReferencePath = !fast;
        RVoice v = PlainVoice(wave.data(), 10);
        v.Frame.Looping = true;
        v.LoopStart = 0;
        v.LoopEnd = 3;
        v.LoopJump = -4;
        v.Frame.Position = 9 * 32768;
        Place(*rig.Engine, 0, v);
        rig.Render();
        const float expected[] = { 700, 700, 10, 20, 30 };
        for (uint32_t k = 0; k < 5; ++k)
            EXPECT_EQ(rig.Left(0, k), expected[k]) << "frame " << k;
    }
}

// Sign changes of the left channel buffer over a block.
int ZeroCrossings(const TRenderRig& Rig, uint32_t Frames)
{
    int crossings = 0;
    for (uint32_t k = 1; k < Frames; ++k)
        crossings += (Rig.Left(0, k - 1) < 0.0f) != (Rig.Left(0, k) < 0.0f);
    return crossings;
}

TEST(RenderVoice, IncrementOfTwoDoublesTheFrequency)
{
    std::vector<int16_t> sine(8192);
    for (size_t j = 0; j < sine.size(); ++j)
        sine[j] = static_cast<int16_t>(
            std::lround(20000.0 * std::sin(2.0 * std::numbers::pi * (j + 0.5) / 64.0)));
    int crossings[2] = {};
    for (int octave = 0; octave < 2; ++octave) {
        TRenderRig rig(2048);
        RVoice v = PlainVoice(sine.data(), 8192);
        v.CurInc = octave == 0 ? 1.0 : 2.0;
        Place(*rig.Engine, 0, v);
        rig.Render();
        crossings[octave] = ZeroCrossings(rig, 2048);
    }
    EXPECT_EQ(crossings[0], 63);
    EXPECT_EQ(crossings[1], 127);
}

TEST(RenderVoice, IncrementIsRoundedToNearestEvenOnlyWhenThePitchMoves)
{
    struct RCase {
        double CurInc;
        int32_t IncFixed;
    };
    const RCase cases[] = {
        { 1.0 + 0.5 / 32768, 32768 }, // 32768.5: ties to even
        { 1.0 + 1.5 / 32768, 32770 }, // 32769.5
        { 0.5, 16384 }, { 1.0 / 3.0, 10923 }, // rounded to Single first, then to nearest
    };
    for (const RCase& c : cases) {
        SCOPED_TRACE(c.CurInc);
        TRenderRig rig(1);
        const int16_t wave[4] = {};
        RVoice v = PlainVoice(wave, 100);
        v.CurInc = c.CurInc;
        RVoice& placed = Place(*rig.Engine, 0, v);
        rig.Render();
        EXPECT_EQ(placed.Frame.IncFixed, c.IncFixed);
        EXPECT_EQ(placed.Frame.LastInc, static_cast<double>(static_cast<float>(c.CurInc)));
        EXPECT_EQ(placed.Frame.Position, c.IncFixed);
    }
}

TEST(RenderVoice, StereoPairReadsBothSamplesWithTheirOwnGains)
{
    const int16_t right[] = { 1000, 1000, 1000, 1000 };
    const int16_t left[] = { -200, -200, -200, -200 };
    TRenderRig rig(2);
    RVoice v = PlainVoice(right, 4);
    v.Stereo = true;
    v.Wave2 = left;
    v.Wave2Frames = 4;
    v.EndPos2 = 4;
    v.OutGainL = 0.25f;
    v.OutGainR = 0.75f;
    v.OutGainL2 = 0.5f;
    v.OutGainR2 = 0.125f;
    Place(*rig.Engine, 0, v);
    rig.Render();
    EXPECT_EQ(rig.Left(0, 1), 0.25f * 1000 + 0.5f * -200);
    EXPECT_EQ(rig.Right(0, 1), 0.75f * 1000 + 0.125f * -200);
    EXPECT_EQ(rig.Engine->ActiveVoices.load(), 2); // a pair counts twice
}

// A looped pair whose left half is shorter than the loop of the right half: the left half
// plays its frames, then silence, and is never read beyond them (ASan watches the array).
TEST(RenderVoice, StereoPairReadsSilenceBeyondAShorterLeftHalf)
{
    const int16_t right[] = { 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000 };
    const auto left = std::make_unique<int16_t[]>(3);
    std::fill_n(left.get(), 3, int16_t { -200 });
    TRenderRig rig(12);
    RVoice v = PlainVoice(right, 8);
    v.Frame.Looping = true;
    v.LoopStart = 2;
    v.LoopEnd = 7;
    v.LoopJump = 2 - 8;
    v.Stereo = true;
    v.Wave2 = left.get();
    v.Wave2Frames = 3;
    v.EndPos2 = 3;
    v.OutGainL = 0.0f; // only the left half is heard on the left side
    v.OutGainL2 = 1.0f;
    Place(*rig.Engine, 0, v);
    rig.Render();
    // Frame k reads i = k (whole increments: no interpolation weight off the centre).
    const struct {
        int Frame;
        float Left;
    } expected[]
        = { { 0, -200 }, { 1, -200 }, { 2, -200 }, { 3, 0 }, { 7, 0 }, { 8, -200 }, { 9, 0 }, { 11, 0 } };
    for (const auto& e : expected)
        EXPECT_EQ(rig.Left(0, e.Frame), e.Left) << "frame " << e.Frame;
    EXPECT_TRUE(rig.Engine->Voices[0].Active.load()) << "a looped voice plays on";
}

// A sample whose header claims more frames than its file holds: only the frames held are in
// memory (the array below, which the sanitizers watch), and every path that renders voices reads
// the frames beyond them as silence, in a loop as well as up to the end.
TEST(RenderVoice, FramesBeyondThoseHeldReadAsSilence)
{
    constexpr uint32_t Held = 8;
    const auto wave = std::make_unique<int16_t[]>(Held);
    std::fill_n(wave.get(), Held, int16_t { 1000 });
    struct RPath {
        const char* Name;
        const TVoiceKernels* Kernels; // nullptr: the reference
    };
    std::vector<RPath> paths = { { "reference", nullptr }, { "baseline", &BaselineKernels() } };
    if (const TVoiceKernels* avx2 = Avx2Kernels())
        paths.push_back({ "avx2", avx2 });
    for (const bool looping : { false, true }) {
        for (const RPath& path : paths) {
            SCOPED_TRACE(std::string(path.Name) + (looping ? ", looping" : ", to the end"));
            TRenderRig rig(64);
            rig.Mixer->ReferencePath = path.Kernels == nullptr;
            rig.Mixer->Kernels = path.Kernels;
            RVoice v = PlainVoice(wave.get(), 40); // the header claims 40 frames
            v.WaveFrames = Held;
            if (looping) {
                v.Frame.Looping = true;
                v.LoopStart = 4;
                v.LoopEnd = 15;
                v.LoopJump = 4 - 16;
            }
            Place(*rig.Engine, 0, v);
            rig.Render();
            for (uint32_t k = 0; k < 64; ++k) {
                // Whole increments: frame k reads sample k, or its place in the loop.
                const uint32_t i = looping && k >= 16 ? 4 + (k - 16) % 12 : k;
                const bool sounds = i < Held && (looping || k < 39);
                ASSERT_EQ(rig.Left(0, k), sounds ? 1000.0f : 0.0f) << "frame " << k;
            }
            EXPECT_EQ(rig.Engine->Voices[0].Active.load(), looping) << "the unlooped voice ends at its end";
        }
    }
}

TEST(RenderVoice, VoicesAccumulateInTheirOwnChannel)
{
    const int16_t wave[] = { 100, 100, 100, 100 };
    TRenderRig rig(2);
    RVoice a = PlainVoice(wave, 4);
    a.Channel = 3;
    Place(*rig.Engine, 0, a);
    Place(*rig.Engine, 7, a);
    RVoice b = PlainVoice(wave, 4);
    b.Channel = 9;
    b.OutGainL = 2.0f;
    Place(*rig.Engine, 2, b);
    rig.Render();
    EXPECT_EQ(rig.Left(3, 0), 200.0f);
    EXPECT_EQ(rig.Left(9, 0), 200.0f);
    EXPECT_EQ(rig.Right(9, 0), 100.0f);
    EXPECT_EQ(rig.Left(0, 0), 0.0f);
    EXPECT_TRUE(rig.Mixer->ChannelActive[3]);
    EXPECT_FALSE(rig.Mixer->ChannelActive[4]);
}

} // namespace
} // namespace velotone::test
