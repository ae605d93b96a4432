// A fixed hand-built scene rendered over several blocks and reduced to a checksum, so that any
// change to the render arithmetic (rounding points, order of steps, contraction into fused
// multiply-adds) shows up.
//
// How the checksum was made: the scene below was rendered with this code on x86-64 Linux (GCC,
// glibc libm, default rounding mode) and the FNV-1a hash of the output bytes of all blocks was
// recorded. The tables and the LFO gains use libm; a different libm may legitimately change
// the last bit of a few values. When an intended change moves the checksum, check the new
// output by ear or against the previous build, then record the printed value here.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestScene.h"

namespace velotone::test {
namespace {

constexpr uint64_t GoldenChecksum = 0xf6723c2af4f8a6c1ull;
constexpr int Blocks = 6;
constexpr uint32_t Frames = 256;

uint64_t Fnv1a(uint64_t Hash, const void* Data, size_t Size)
{
    const auto* bytes = static_cast<const unsigned char*>(Data);
    for (size_t n = 0; n < Size; ++n) {
        Hash ^= bytes[n];
        Hash *= 0x100000001b3ull;
    }
    return Hash;
}

// Deterministic sample data from integer formulas only.
std::vector<int16_t> Sawtooth(size_t Length, int Period, int Amplitude)
{
    std::vector<int16_t> wave(Length);
    for (size_t j = 0; j < Length; ++j)
        wave[j] = static_cast<int16_t>((static_cast<int>(j % Period) * 2 * Amplitude) / Period - Amplitude);
    return wave;
}
std::vector<int16_t> Noise(size_t Length, uint32_t Seed)
{
    std::vector<int16_t> wave(Length);
    for (int16_t& value : wave) {
        Seed = Seed * 1664525u + 1013904223u;
        value = static_cast<int16_t>(Seed >> 16);
    }
    return wave;
}

TEST(RenderGolden, FixedSceneGivesTheRecordedChecksum)
{
    const std::vector<int16_t> saw = Sawtooth(3000, 97, 20000);
    const std::vector<int16_t> noiseR = Noise(2500, 1);
    const std::vector<int16_t> noiseL = Noise(2500, 2);
    const std::vector<int16_t> tone = Sawtooth(600, 50, 12000);

    TRenderRig rig(Frames);
    TEngine& e = *rig.Engine;
    TMixer& m = *rig.Mixer;
    m.ReverbOn = true;
    m.Reverb.SetRoomSize(3);
    m.Reverb.SetWidth(80);
    m.Reverb.SetAmount(50);
    rig.Settings.LGain = 0.9f;
    rig.Settings.RGain = 1.1f;

    // Looping saw on channel 0: delay, attack, hold, decay to sustain; the modulation
    // envelope sweeps the filter and the pitch, the vibrato LFO moves the pitch.
    RVoice a = PlainVoice(saw.data(), 3000);
    a.Frame.Looping = true;
    a.LoopStart = 1000;
    a.LoopEnd = 2499;
    a.LoopJump = 1000 - 2500;
    a.CurInc = 1.37;
    a.VolEnv.DelayEnd = 40;
    a.VolEnv.AttackEnd = 240;
    a.VolEnv.AttackInc = 1.0f / 200;
    a.VolEnv.HoldEnd = 300;
    a.Frame.VolEnv.DecayOn = true;
    a.VolEnv.Sustain = 0.4f;
    a.VolEnv.DecayRate = 3;
    a.VolEnv.DecaySpan = 2;
    a.ModEnv.On = a.ModEnv.ToFilterOn = a.ModEnv.ToPitchOn = true;
    a.ModEnv.DelayEnd = 0;
    a.ModEnv.AttackEnd = 100;
    a.ModEnv.AttackInc = 0.01f;
    a.ModEnv.HoldEnd = 150;
    a.ModEnv.Sustain = 0.3f;
    a.ModEnv.DecaySpan = 4;
    a.ModEnv.ReleaseSpan = 2;
    a.ModEnv.ToFilterFc = 2.0f;
    a.ModEnv.ToPitch = 30.0f;
    a.Filter.Fc = 9.0f;
    a.Filter.Damping = 1.530734f / 2.0f;
    a.VibLfo.On = a.VibLfo.ToPitchOn = true;
    a.VibLfo.Delay = 100;
    a.VibLfo.Inc = 200000;
    a.VibLfo.ToPitch = 25.0f;
    a.OutGainL = 0.6f;
    a.OutGainR = 0.35f;
    a.StopAt = 1000;
    a.Frame.VolEnv.ReleaseLen = 2000;
    a.Frame.VolEnv.ReleaseSpan = 1;
    a.Frame.VolEnv.ReleaseRate = 2;
    Place(e, 0, a);

    // Stereo noise pair on channel 1, non-looping: the modulation LFO moves the volume and
    // the filter; it ends at its sample end.
    RVoice b = PlainVoice(noiseR.data(), 2500);
    b.Stereo = true;
    b.Wave2 = noiseL.data();
    b.Wave2Frames = 2500;
    b.EndPos2 = 2500;
    b.Channel = 1;
    b.CurInc = 2.0;
    b.ModLfo.On = b.ModLfo.ToVolumeOn = b.ModLfo.ToFilterOn = true;
    b.ModLfo.Inc = 300000;
    b.ModLfo.ToVolume = 60.0f;
    b.ModLfo.ToFilterFc = 1.5f;
    b.Filter.Fc = 10.0f;
    b.Frame.Filter.On = true;
    b.OutGainL = 0.3f;
    b.OutGainR = 0.1f;
    b.OutGainL2 = 0.05f;
    b.OutGainR2 = 0.25f;
    Place(e, 3, b);

    // Percussion-channel tone with the mod wheel on the modulation LFO, under a pan ramp.
    RVoice c = PlainVoice(tone.data(), 600);
    c.Channel = 9;
    c.Frame.Looping = true;
    c.LoopStart = 100;
    c.LoopEnd = 599;
    c.LoopJump = -500;
    c.CurInc = 0.75;
    c.ModLfo.On = true;
    c.ModLfo.Inc = 500000;
    c.WheelOn = true;
    c.WheelLfo = WheelModLfo;
    c.WheelDepth = &e.ChModulation[9];
    c.VibLfo.On = true;
    c.VibLfo.ToVolume = -40.0f;
    c.VibLfo.Inc = 90000;
    Place(e, 10, c);
    RSmoothParam& wheel = e.ChModulation[9];
    wheel.Value = 0.0f;
    wheel.Step = -0.01f / 127;
    wheel.Ramping = true;
    wheel.Steps = 300;
    wheel.StepNo = 2;
    RPanParam& pan = e.ChPan[9];
    pan.Step = 0.002f;
    pan.Ramping = true;
    pan.Steps = 200;
    pan.StepNo = 2;
    e.ChVolume[9].Value = 0.7f;
    e.ChExpression[1].Value = 0.9f;

    uint64_t hash = 0xcbf29ce484222325ull;
    for (int block = 0; block < Blocks; ++block) {
        rig.Render();
        hash = Fnv1a(hash, rig.Out.data(), Frames * 2 * sizeof(int16_t));
    }
    EXPECT_EQ(hash, GoldenChecksum) << std::hex << "checksum 0x" << hash;
    EXPECT_EQ(e.Voices[0].State.load(), VoiceReleasing); // the scene covers a release
    EXPECT_FALSE(e.Voices[3].Active.load()); // and a sample end
}

} // namespace
} // namespace velotone::test
