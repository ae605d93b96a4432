// Block preparation (voice count, polyphony limit, end threshold), the modulation wheel ramp,
// filter coefficients and the channel mix.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestScene.h"
#include "engine/RenderWorker.h"

namespace velotone::test {
namespace {

// A constant sample of 1000 makes every expected output a plain product of 1000 and the gains on
// the way.
const std::vector<int16_t> Flat(64, 1000);

// Fills slots with Mono plain voices and Stereo pairs, all in State States[i % size].
void Crowd(TEngine& E, int Mono, int Stereo, std::initializer_list<uint8_t> States)
{
    // States cycle by slot. With the three states of the polyphony test, slots 0, 3, 6 and so on
    // are key-down and the rest are sustained or releasing.
    const std::vector<uint8_t> states(States);
    int slot = 0;
    // Slot and n advance together. The first Mono voices are plain and the rest are stereo pairs,
    // each taking one slot.
    for (int n = 0; n < Mono + Stereo; ++n, ++slot) {
        RVoice v = PlainVoice(Flat.data(), 64);
        v.Stereo = n >= Mono;
        v.Wave2 = Flat.data();
        v.Wave2Frames = 64;
        v.State = states[slot % states.size()];
        v.Frame.VolEnv.Level = 1.0f;
        // A release of 5000 lets the test tell an untouched voice from one whose release was cut
        // short (at most 660).
        v.Frame.VolEnv.ReleaseLen = 5000;
        v.Frame.VolEnv.ReleaseSpan = 100;
        Place(E, slot, v);
    }
}

TEST(RenderBlockPreparation, PolyphonyLimitKillsOnlyVoicesWhoseKeyIsUp)
{
    struct RCase {
        int Mono, Stereo;
        bool Killed;
    };
    // 120 and 121 counted voices with MaxPolyphony 120 (a stereo voice counts 2).
    for (const RCase c : { RCase { 0, 60, false }, RCase { 1, 60, true }, RCase { 121, 0, true } }) {
        SCOPED_TRACE(c.Mono);
        TRenderRig rig(1);
        // Counted voices are Mono + 2 × Stereo: 0 + 120 = 120 sits at the limit with nothing
        // killed, while 1 + 120 and 121 + 0 both give 121, which goes over.
        Crowd(*rig.Engine, c.Mono, c.Stereo, { VoiceKeyDown, VoiceSustained, VoiceReleasing });
        rig.Render();
        EXPECT_EQ(rig.Engine->ActiveVoices.load(), c.Mono + 2 * c.Stereo);
        for (int slot = 0; slot < c.Mono + c.Stereo; ++slot) {
            const RVoice& v = rig.Engine->Voices[slot];
            ASSERT_TRUE(v.Active.load()) << slot; // killed voices still render this block
            // Key-down slots keep their state and release even over the limit. Only sustained and
            // releasing voices are moved to fast release.
            if (slot % 3 == 0) {
                EXPECT_EQ(v.State.load(), VoiceKeyDown) << slot;
                EXPECT_EQ(v.Frame.VolEnv.ReleaseLen, 5000u) << slot;
            } else if (c.Killed) {
                EXPECT_EQ(v.State.load(), VoiceFastRelease) << slot;
                EXPECT_LE(v.Frame.VolEnv.ReleaseLen, 660u) << slot;
            } else {
                EXPECT_NE(v.State.load(), VoiceFastRelease) << slot;
            }
        }
    }
}

TEST(RenderBlockPreparation, EndThresholdRisesAboveEightyCountedVoices)
{
    struct RCase {
        int Mono, Stereo;
        float Threshold;
    };
    // The fading voice counts too.
    const RCase cases[] = { { 79, 0, 0.02f }, { 80, 0, 0.05f }, { 0, 40, 0.05f }, { 1, 39, 0.02f } };
    for (const RCase& c : cases) {
        SCOPED_TRACE(c.Mono);
        TRenderRig rig(1);
        Crowd(*rig.Engine, c.Mono, c.Stereo, { VoiceKeyDown });
        // A releasing voice at level 0.03 ends only under the higher threshold.
        RVoice fading = PlainVoice(Flat.data(), 64);
        fading.State = VoiceReleasing;
        fading.Frame.VolEnv.Level = 0.03f;
        fading.Frame.VolEnv.StepCount = 10;
        fading.Channel = 5;
        // Slot 400 and channel 5 keep the fading voice clear of the crowd, which fills at most the
        // first 80 slots.
        RVoice& placed = Place(*rig.Engine, 400, fading);
        rig.Render();
        EXPECT_EQ(rig.Mixer->EndThreshold, c.Threshold);
        // At level 0.03 the voice stays active under the 0.02 threshold and ends under 0.05.
        EXPECT_EQ(placed.Active.load(), c.Threshold == 0.02f);
    }
}

TEST(RenderBlock, ModWheelRampIsReadFramePerFrameByEveryVoiceOfTheChannel)
{
    // The wheel borrows the vibrato LFO, held at SineTable[500] (about 1.0).
    TRenderRig rig(3);
    TEngine& e = *rig.Engine;
    RSmoothParam& wheel = e.ChModulation[2];
    wheel.Value = 0.02f;
    wheel.Step = -0.001f;
    wheel.Ramping = true;
    wheel.Steps = 100;
    wheel.StepNo = 2;
    // The copy starts at the same value. The test then checks that it does not move.
    e.ChModulation[3] = wheel; // no voice on channel 3: its ramp waits
    RVoice v = PlainVoice(Flat.data(), 64);
    v.Channel = 2;
    v.VibLfo.On = true;
    v.Frame.VibLfo.Phase = 500u << 16;
    v.WheelOn = true;
    v.WheelLfo = WheelVibLfo;
    // Both voices point at the one wheel ramp. Positions match and the ramp moves three steps, not
    // six, because it advances once per frame and not once per voice.
    v.WheelDepth = &wheel;
    RVoice& first = Place(e, 0, v);
    RVoice& second = Place(e, 1, v);
    rig.Render();

    const float w = e.T.SineTable[500];
    // Each frame adds 32768 × (depth × w + 1) to the position, with the depth read before that
    // frame's step. The expected depth moves by minus Step, so −0.001 raises it by 0.001 each
    // frame.
    int64_t position = 0;
    float d = 0.02f;
    for (int k = 0; k < 3; ++k) {
        position += std::lrint(32768.0f * ((d * w + 1.0f) * 1.0f));
        d = d - -0.001f;
    }
    EXPECT_EQ(first.Frame.Position, position);
    EXPECT_EQ(second.Frame.Position, position);
    EXPECT_EQ(wheel.Value, d); // three steps for three frames
    EXPECT_EQ(e.ChModulation[3].Value, 0.02f);
}

TEST(RenderBlock, FilterCoefficientsFollowTheShiftInSteps)
{
    // The modulation LFO moves the cutoff by SineTable[j] octaves; one frame per block, the
    // phase set by hand, increment 0.
    TRenderRig rig(1);
    TEngine& e = *rig.Engine;
    const TTables& t = e.T;
    RVoice v = PlainVoice(Flat.data(), 64);
    Freeze(v, 32768);
    // The cutoff is held in octaves above 8.176 Hz: log2(1000 / 8.176) ≈ 6.93 for 1000 Hz.
    v.Filter.Fc = std::log2(1000.0f / 8.176f);
    v.Frame.Filter.On = true;
    v.ModLfo.On = true;
    v.ModLfo.ToFilterOn = true;
    v.ModLfo.ToFilterFc = 1.0f;
    v.FltHist[0] = 12.0f;
    v.FltHist[1] = 11.0f;
    RVoice& placed = Place(e, 0, v);

    auto step = [&](uint32_t J) {
        // The upper 16 bits of the phase select the SineTable entry. The increment is 0, so the
        // LFO stays where it is set.
        placed.Frame.ModLfo.Phase = J << 16;
        rig.Render();
    };
    auto expectCoefficientsFor = [&](float M) {
        // The shifted cutoff in Hz is 8.176 × 2^(Fc + M), rounded to index CutoffTable. The
        // coefficients are then the two-pole formulas built from c and Damping.
        const long fc = std::lrint(8.176f * std::exp2(placed.Filter.Fc + M));
        const float c = t.CutoffTable[fc];
        const float a0 = 1.0f / (c * c + placed.Filter.Damping * c + 1.0f);
        EXPECT_EQ(placed.Frame.Filter.A0, a0);
        EXPECT_EQ(placed.Frame.Filter.B1, (2.0f - 2.0f * (c * c)) * a0);
        EXPECT_EQ(placed.Frame.Filter.B2, (c * c - placed.Filter.Damping * c + 1.0f) * a0);
        EXPECT_EQ(placed.Frame.Filter.LastFcShift, M);
    };

    step(500); // about +1 octave: far from the start value 100000
    expectCoefficientsFor(t.SineTable[500]);
    const float a0 = placed.Frame.Filter.A0;
    step(520); // moves less than 0.05 octave: nothing recomputed
    EXPECT_EQ(placed.Frame.Filter.A0, a0);
    EXPECT_EQ(placed.Frame.Filter.LastFcShift, t.SineTable[500]);
    step(1500); // about -1 octave
    expectCoefficientsFor(t.SineTable[1500]);
    EXPECT_TRUE(placed.Frame.Filter.On);

    // A cutoff at or above 20000 Hz turns the filter off; its history stays.
    placed.Filter.Fc = 11.2f;
    const float hist0 = placed.FltHist[0], hist1 = placed.FltHist[1];
    const float b1 = placed.Frame.Filter.B1;
    step(500);
    EXPECT_FALSE(placed.Frame.Filter.On);
    EXPECT_EQ(placed.FltHist[0], hist0);
    EXPECT_EQ(placed.FltHist[1], hist1);
    EXPECT_EQ(placed.Frame.Filter.B1, b1);
    // The first frame's output equals the sample, so no filtering was applied.
    EXPECT_EQ(rig.Left(0, 0), 1000.0f); // unfiltered
}

TEST(RenderBlock, FilterPassesDirectCurrentAtUnityGain)
{
    TRenderRig rig(2048);
    const TTables& t = rig.Engine->T;
    RVoice v = PlainVoice(Flat.data(), 64);
    Freeze(v, 32768);
    // With the same formulas as the engine, a0 × (2 + B1/a0 ... ) sums to unity gain at zero
    // frequency. The output therefore settles on the constant input.
    const float c = t.CutoffTable[2000];
    v.Frame.Filter.On = true;
    v.Frame.Filter.A0 = 1.0f / (c * c + v.Filter.Damping * c + 1.0f);
    v.Frame.Filter.B1 = (2.0f - 2.0f * c * c) * v.Frame.Filter.A0;
    v.Frame.Filter.B2 = (c * c - v.Filter.Damping * c + 1.0f) * v.Frame.Filter.A0;
    Place(*rig.Engine, 0, v);
    rig.Render();
    // The history starts at zero, so the first frame is far below 1000. By frame 2047 it is within
    // 1 of it.
    EXPECT_LT(rig.Left(0, 0), 100.0f); // starts from rest
    EXPECT_NEAR(rig.Left(0, 2047), 1000.0f, 1.0f);
}

TEST(RenderChannelMix, VolumeExpressionAndPanWeightTheChannel)
{
    TRenderRig rig(4);
    TEngine& e = *rig.Engine;
    RVoice v = PlainVoice(Flat.data(), 64);
    v.Channel = 6;
    Place(e, 0, v);
    e.ChVolume[6].Value = 0.5f;
    e.ChExpression[6].Value = 0.8f;
    e.ChPan[6].Pos = -0.25f;
    e.ChPan[6].Left = 0.75f;
    e.ChPan[6].Right = 0.25f;
    rig.Render();
    // Volume times expression gives 0.4. Left is 1000 × 0.4 × 0.75 = 300 and right is 1000 × 0.4 ×
    // 0.25 = 100.
    const float g = 0.5f * 0.8f;
    EXPECT_EQ(rig.Mixer->MixL[0], 1000.0f * (g * 0.75f));
    EXPECT_EQ(rig.Mixer->MixR[3], 1000.0f * (g * 0.25f));
    // The 16-bit output is the left mix rounded to the nearest integer.
    EXPECT_EQ(rig.Out[0], static_cast<int16_t>(std::lrint(1000.0f * (g * 0.75f))));
}

TEST(RenderChannelMix, RampsAdvanceOncePerFrameOnlyOnSoundingChannels)
{
    TRenderRig rig(4);
    TEngine& e = *rig.Engine;
    Place(e, 0, PlainVoice(Flat.data(), 64));
    // Channel 1 gets the same ramps but has no voice. Its values must stay where they were set.
    for (int c : { 0, 1 }) { // channel 1 has no voice
        RSmoothParam& volume = e.ChVolume[c];
        volume.Value = 1.0f;
        volume.Step = 0.25f;
        volume.Ramping = true;
        volume.Steps = 3;
        volume.StepNo = 2;
        RPanParam& pan = e.ChPan[c];
        pan.Step = 0.125f;
        pan.Ramping = true;
        pan.Steps = 10;
        pan.StepNo = 2;
    }
    rig.Render();
    // Volume 1.0, 0.75, 0.5 (ramp ends at StepNo = Steps), 0.5; pan moves left each frame.
    const float volume[] = { 1.0f, 0.75f, 0.5f, 0.5f };
    for (int k = 0; k < 4; ++k) {
        const float left = 0.5f + 0.125f * k;
        EXPECT_EQ(rig.Mixer->MixL[k], 1000.0f * (volume[k] * 1.0f * left)) << k;
        EXPECT_EQ(rig.Mixer->MixR[k], 1000.0f * (volume[k] * 1.0f * (1.0f - left))) << k;
    }
    EXPECT_FALSE(e.ChVolume[0].Ramping);
    // After four frames the pan position is 0 − 4 × 0.125 = −0.5. At StepNo 6 of 10 it is still
    // ramping.
    EXPECT_EQ(e.ChPan[0].Pos, -0.5f);
    EXPECT_EQ(e.ChVolume[1].Value, 1.0f);
    EXPECT_EQ(e.ChPan[1].Pos, 0.0f);
}

TEST(RenderBlock, HaltedEngineLeavesTheOutputBlockAlone)
{
    TRenderRig rig(8);
    Place(*rig.Engine, 0, PlainVoice(Flat.data(), 64));
    rig.Engine->EngineHalted = true;
    std::fill(rig.Out.begin(), rig.Out.end(), int16_t { 77 });
    // Render reports false when halted and leaves Out untouched, even though the mix buffers were
    // filled.
    EXPECT_FALSE(rig.Render());
    EXPECT_EQ(rig.Out[0], 77);
    EXPECT_EQ(rig.Mixer->MixL[0], 500.0f); // the voices and the mix still ran
}

// The cut of the sounding channels into the groups the two rendering threads claim.
TEST(RenderChannelGroups, EverySoundingChannelInOneGroupHeaviestGroupFirst)
{
    struct RCase {
        const char* Name;
        int Load[NumChannels];
        int Groups;
    };
    const RCase cases[] = {
        { "silence", {}, 0 },
        { "one channel", { 0, 0, 0, 9 }, 1 },
        { "three channels", { 1, 5, 0, 0, 0, 0, 0, 0, 0, 3 }, 3 },
        { "one heavy channel among many", { 40, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 },
            MaxChannelGroups },
        { "sixteen equal channels", { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 }, MaxChannelGroups },
    };
    for (const RCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // In the three-channel case, loads 5, 3 and 1 become three groups in that order.
        const RChannelGroups groups = ChannelGroups(c.Load);
        ASSERT_EQ(groups.Count, c.Groups);
        uint32_t seen = 0;
        // The start above any load lets the first group pass the heaviest-first check.
        int previous = 1 << 30;
        int total = 0;
        for (int g = 0; g < groups.Count; ++g) {
            EXPECT_NE(groups.Masks[g], 0u) << "group " << g;
            // Disjoint masks, with their union equal to the sounding set, mean each sounding
            // channel is in exactly one group and silent channels are in none.
            EXPECT_EQ(seen & groups.Masks[g], 0u) << "group " << g << " repeats a channel";
            seen |= groups.Masks[g];
            int load = 0;
            for (int ch = 0; ch < NumChannels; ++ch)
                if (groups.Masks[g] & (1u << ch))
                    load += c.Load[ch];
            EXPECT_LE(load, previous) << "group " << g;
            previous = load;
            total += load;
        }
        uint32_t sounding = 0;
        int expectedTotal = 0;
        for (int ch = 0; ch < NumChannels; ++ch) {
            if (c.Load[ch] > 0)
                sounding |= 1u << ch;
            expectedTotal += c.Load[ch];
        }
        EXPECT_EQ(seen, sounding);
        EXPECT_EQ(total, expectedTotal);
    }
    // Sixteen equal channels: groups of equal size.
    const int equal[NumChannels] = { 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2 };
    // The loop goes over every entry of Masks. So with sixteen equal loads each of the
    // MaxChannelGroups groups must hold the same number of channels.
    for (const uint32_t mask : ChannelGroups(equal).Masks)
        EXPECT_EQ(__builtin_popcount(mask), NumChannels / MaxChannelGroups);
}

} // namespace
} // namespace velotone::test
