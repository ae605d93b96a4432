// The volume envelope of a voice: delay, attack, hold, decay, sustain, release and the ends.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestScene.h"

namespace velotone::test {
namespace {

// Tests the volume envelope by rendering a constant wave, so that each output frame divided by
// Level1 is that frame's envelope level. Each test builds a voice with PlainVoice, puts it in a
// slot with Place, renders one block through TRenderRig, and then checks both the levels per frame
// and the voice state that Place's reference exposes. The DecayTable values come from the rig's
// own engine, so the expectations follow whatever table that engine holds.
constexpr int16_t Level1 = 10000; // a constant signal: the output is 10000 x the level

std::vector<int16_t> Constant(size_t Length)
{
    return std::vector<int16_t>(Length, Level1);
}

// The envelope level of every frame of one block, read from the channel buffer.
std::vector<float> Levels(const TRenderRig& Rig, uint32_t Frames)
{
    // Only slot 0's left channel is read, so every test here puts its voice in slot 0.
    std::vector<float> levels;
    for (uint32_t k = 0; k < Frames; ++k)
        levels.push_back(Rig.Left(0, k) / Level1);
    return levels;
}

TEST(RenderEnvelope, WalksDelayAttackHoldDecayAndSustain)
{
    const std::vector<int16_t> wave = Constant(64);
    TRenderRig rig(14);
    const float* decay = rig.Engine->T.DecayTable;
    RVoice v = PlainVoice(wave.data(), 64);
    v.VolEnv.DelayEnd = 2;
    v.VolEnv.AttackEnd = 6;
    v.VolEnv.AttackInc = 0.25f;
    v.VolEnv.HoldEnd = 8;
    v.Frame.VolEnv.DecayOn = true;
    v.VolEnv.Sustain = 0.5f;
    v.VolEnv.DecayRate = 100;
    // With DecayRate 100, each step adds 100 to the table index: 0, then 100, then 200.
    v.VolEnv.DecaySpan = 1; // one table step every second frame
    // The checks after Render read the engine's copy through this reference, not the local v.
    RVoice& placed = Place(*rig.Engine, 0, v);
    rig.Render();
    const std::vector<float> expected = {
        0.0f, 0.0f, // delay
        0.25f, 0.5f, 0.75f, 1.0f, // attack
        1.0f, // at AttackEnd
        1.0f, 1.0f, // hold up to HoldEnd
        1.0f, // decay: StepCount counts down first
        decay[100], decay[100], decay[200], // decay[200] = 0.449 is under the sustain level
        decay[200], // sustain
    };
    const std::vector<float> levels = Levels(rig, 14);
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_FLOAT_EQ(levels[k], expected[k]) << "frame " << k;
    // Decay stops at the step that falls under Sustain 0.5, and Index stays at 200 from then on.
    EXPECT_FALSE(placed.Frame.VolEnv.DecayOn);
    EXPECT_EQ(placed.Frame.VolEnv.Index, 200u);
    EXPECT_TRUE(placed.Active.load());
}

TEST(RenderEnvelope, DecayEndsTheVoiceUnderTheEndThreshold)
{
    const std::vector<int16_t> wave = Constant(64);
    TRenderRig rig(8);
    RVoice v = PlainVoice(wave.data(), 64);
    v.Frame.Played = 10;
    v.Frame.VolEnv.Level = 0.03f;
    v.Frame.VolEnv.DecayOn = true;
    v.VolEnv.Sustain = 0.001f;
    v.VolEnv.DecayRate = 100;
    // One step of rate 100 takes index 876 to 976 in frame 0 and to 1076 in frame 1. After the
    // level at 1076 the voice ends, so frame 2 is silent.
    v.Frame.VolEnv.Index = 876; // decay[976] = 0.0201
    RVoice& placed = Place(*rig.Engine, 0, v);
    rig.Render();
    EXPECT_FLOAT_EQ(rig.Left(0, 0) / Level1, rig.Engine->T.DecayTable[976]);
    EXPECT_GT(rig.Left(0, 1), 0.0f); // decay[1076] = 0.0135: ends at the next frame
    EXPECT_EQ(rig.Left(0, 2), 0.0f);
    EXPECT_FALSE(placed.Active.load());
}

TEST(RenderEnvelope, ReleaseWalksTheDecayTable)
{
    const std::vector<int16_t> wave = Constant(64);
    TRenderRig rig(7);
    const float* decay = rig.Engine->T.DecayTable;
    RVoice v = PlainVoice(wave.data(), 64);
    v.Frame.Played = 100;
    v.State = VoiceReleasing;
    v.Frame.VolEnv.Level = 1.0f;
    v.Frame.VolEnv.ReleaseRate = 10;
    // ReleaseSpan 2 steps every third frame, so the 7 frames read entries 10, 20 and 30 at rate
    // 10.
    v.Frame.VolEnv.ReleaseSpan = 2;
    v.Frame.VolEnv.ReleaseLen = 1000;
    RVoice& placed = Place(*rig.Engine, 0, v);
    rig.Render();
    const std::vector<float> expected
        = { decay[10], decay[10], decay[10], decay[20], decay[20], decay[20], decay[30] };
    const std::vector<float> levels = Levels(rig, 7);
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_FLOAT_EQ(levels[k], expected[k]) << "frame " << k;
    // Each rendered frame takes one off ReleaseLen: 1000 - 7 = 993.
    EXPECT_EQ(placed.Frame.VolEnv.ReleaseLen, 993u);
}

TEST(RenderEnvelope, ReleaseEndsAtTheTableEndOrWhenItsLengthRunsOut)
{
    struct RCase {
        const char* Name;
        uint32_t EnvIndex;
        uint32_t ReleaseLen;
        int FramesHeard; // frames with a (possibly zero) level before the voice ends
        float FirstLevel;
    };
    // Cases 1 and 2: at rate 10, 1489 steps to 1499, the last entry, heard at level 0. 1490 steps
    // past it, so no frame is heard. Case 3: rate 0 keeps level 1.0, and the length of 3 leaves
    // two frames.
    const RCase cases[] = {
        { "stepping to 1499 gives level 0 for that frame", 1489, 1000, 1, 0.0f },
        { "stepping beyond 1499 ends", 1490, 1000, 0, 0.0f },
        { "release length 3 ends at the third frame", 0, 3, 2, 1.0f }, // rate 0 stays on entry 0
    };
    for (const RCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<int16_t> wave = Constant(64);
        TRenderRig rig(4);
        RVoice v = PlainVoice(wave.data(), 64);
        v.Frame.Played = 100;
        v.State = VoiceFastRelease;
        v.Frame.VolEnv.Level = 0.5f;
        v.Frame.VolEnv.Index = c.EnvIndex;
        v.Frame.VolEnv.ReleaseRate = c.EnvIndex ? 10 : 0;
        v.Frame.VolEnv.ReleaseLen = c.ReleaseLen;
        RVoice& placed = Place(*rig.Engine, 0, v);
        rig.Render();
        EXPECT_FALSE(placed.Active.load());
        if (c.FramesHeard > 0) {
            EXPECT_FLOAT_EQ(rig.Left(0, 0) / Level1, c.FirstLevel);
        }
        for (int k = c.FramesHeard; k < 4; ++k)
            EXPECT_EQ(rig.Left(0, k), 0.0f) << "frame " << k;
        // Played counts only the frames that were heard, so it shows exactly where the voice
        // ended.
        EXPECT_EQ(placed.Frame.Played, 100u + c.FramesHeard);
    }
}

TEST(RenderEnvelope, ReachingStopAtReleasesOrHoldsWithThePedal)
{
    for (bool pedal : { false, true }) {
        SCOPED_TRACE(pedal);
        const std::vector<int16_t> wave = Constant(64);
        TRenderRig rig(8);
        rig.Engine->ChSustain[0] = pedal;
        RVoice v = PlainVoice(wave.data(), 64);
        v.StopAt = 5;
        // ReleaseSpan 0 steps every frame, so at rate 1 frame 6 reads entry 1 and frame 7 reads
        // entry 2.
        v.Frame.VolEnv.ReleaseSpan = 0;
        v.Frame.VolEnv.ReleaseRate = 1;
        RVoice& placed = Place(*rig.Engine, 0, v);
        rig.Render();
        const float* decay = rig.Engine->T.DecayTable;
        if (pedal) {
            EXPECT_EQ(placed.State.load(), VoiceSustained);
            // With the channel pedal down, reaching StopAt holds the voice at full level instead
            // of releasing it.
            EXPECT_FLOAT_EQ(rig.Left(0, 7) / Level1, 1.0f);
        } else {
            EXPECT_EQ(placed.State.load(), VoiceReleasing);
            // Frame 5 still follows the key-down rules; the release steps from frame 6 on.
            EXPECT_FLOAT_EQ(rig.Left(0, 5) / Level1, 1.0f);
            EXPECT_FLOAT_EQ(rig.Left(0, 6) / Level1, decay[1]);
            EXPECT_FLOAT_EQ(rig.Left(0, 7) / Level1, decay[2]);
        }
    }
}

TEST(RenderEnvelope, StopAtAndPitchWrittenByTheMidiThreadWhileRendering)
{
    const std::vector<int16_t> wave = Constant(1 << 16);
    TRenderRig rig(256);
    RVoice v = PlainVoice(wave.data(), 1 << 16);
    v.Frame.Looping = true;
    v.LoopStart = 0;
    v.LoopEnd = (1 << 16) - 2;
    // The jump at LoopEnd goes back to the start, so the long wave plays for all 50 blocks without
    // reaching its end.
    v.LoopJump = -((1 << 16) - 1);
    RVoice& placed = Place(*rig.Engine, 0, v);
    std::atomic<bool> done { false };
    std::thread midi([&] {
        for (uint32_t n = 0; !done.load(); ++n) {
            placed.CurInc.store(1.0 + (n % 100) * 0.01);
            // Every StopAt written is above 1000000, far beyond the 12800 frames that 50 blocks of
            // 256 render, so the voice stays keyed down while the thread runs.
            placed.StopAt.store(1000000 + n);
        }
    });
    for (int block = 0; block < 50; ++block)
        rig.Render();
    done = true;
    midi.join();
    placed.StopAt.store(0); // the note-off: released at the next frame that reads it
    rig.Render();
    // After one more block that reads StopAt 0, the voice has left VoiceKeyDown, whichever state
    // it went to.
    EXPECT_NE(placed.State.load(), VoiceKeyDown);
}

} // namespace
} // namespace velotone::test
