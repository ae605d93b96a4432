// The fast voice renderer against the frame-by-frame reference: the same randomised voices
// (every envelope stage, LFOs with and without readers, the wheel ramping, filter sweeps, loops,
// sample ends, stereo pairs, releases, kills and the pedal) rendered by both, block after block;
// output frames, channel buffers and the state of every voice still sounding must be the same
// bit for bit, with the baseline kernels and with the AVX2 ones where the processor has them.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestScene.h"
#include "engine/RenderWorker.h"
#include "engine/VoiceControl.h"
#include "engine/VoiceKernels.h"

namespace velotone::test {
namespace {

class TRng {
public:
    explicit TRng(uint32_t Seed)
        : Gen(Seed)
    {
    }
    int Int(int Lo, int Hi) { return std::uniform_int_distribution<int>(Lo, Hi)(Gen); }
    uint32_t U32(uint32_t Lo, uint32_t Hi) { return std::uniform_int_distribution<uint32_t>(Lo, Hi)(Gen); }
    float Real(float Lo, float Hi) { return std::uniform_real_distribution<float>(Lo, Hi)(Gen); }
    bool Chance(int Percent) { return Int(0, 99) < Percent; }
    template <typename T, size_t N> T Pick(const T (&Values)[N]) { return Values[Int(0, N - 1)]; }

private:
    std::mt19937 Gen;
};

// Sample data: noise with the extremes, a slow ramp, a tiny sample; each ends in the zero
// frame the loader keeps after a sample (not counted in its length).
std::vector<std::vector<int16_t>> MakeWaves(TRng& R)
{
    std::vector<std::vector<int16_t>> waves;
    for (int w = 0; w < 6; ++w) {
        std::vector<int16_t> wave(static_cast<size_t>(R.Int(2, 5000)));
        for (int16_t& s : wave)
            s = static_cast<int16_t>(R.Chance(5) ? (R.Chance(50) ? -32768 : 32767) : R.Int(-32768, 32767));
        waves.push_back(std::move(wave));
    }
    std::vector<int16_t> ramp(3000);
    for (size_t j = 0; j < ramp.size(); ++j)
        ramp[j] = static_cast<int16_t>(static_cast<int>(j) * 20 - 30000);
    waves.push_back(std::move(ramp));
    waves.push_back({ 1234 });
    for (std::vector<int16_t>& wave : waves)
        wave.push_back(0);
    return waves;
}

// A voice somewhere in its life, with short stages so that many of them fall into a few blocks.
RVoice RandomVoice(TRng& R, const std::vector<std::vector<int16_t>>& Waves)
{
    const std::vector<int16_t>& wave = Waves[R.Int(0, static_cast<int>(Waves.size()) - 1)];
    const auto length = static_cast<uint32_t>(wave.size() - 1);
    RVoice v = PlainVoice(wave.data(), R.Chance(80) ? length : R.U32(0, length));
    const uint8_t channel = static_cast<uint8_t>(R.Int(0, NumChannels - 1));
    v.Channel = channel;
    v.Track = static_cast<uint8_t>(channel + 1);

    const double incs[] = { 0.0, 0.25, 0.5, 0.999, 1.0, 1.37, 2.0, 3.7, 7.9 };
    v.CurInc = R.Chance(70) ? R.Pick(incs) : R.Real(0.01f, 5.0f);
    v.BaseInc = v.CurInc.load();
    v.Frame.LastInc = R.Chance(50) ? 1000000.0 : static_cast<double>(static_cast<float>(v.CurInc.load()));
    v.Frame.IncFixed = static_cast<int32_t>(32768.0 * v.CurInc.load());
    v.Frame.Position
        = R.Chance(30) ? 0 : static_cast<int64_t>(R.U32(0, length - 1)) * 32768 + R.Int(0, 32767);

    if (length > 1 && R.Chance(60)) {
        v.Frame.Looping = true;
        v.SampleModes = R.Chance(50) ? 1 : 3;
        const int le = R.Int(1, static_cast<int>(length));
        const int ls = R.Chance(20) ? 0 : R.Int(0, le - 1);
        v.LoopEnd = le - 1;
        v.LoopStart = ls;
        v.LoopJump = ls - le;
    }

    // Volume envelope.
    v.Frame.Played = R.Chance(40) ? 0 : R.U32(0, 600);
    v.VolEnv.DelayEnd = R.U32(0, 200);
    v.VolEnv.AttackEnd = v.VolEnv.DelayEnd + R.U32(0, 200);
    v.VolEnv.AttackInc = 1.0f / static_cast<float>(std::max(1u, v.VolEnv.AttackEnd - v.VolEnv.DelayEnd));
    v.VolEnv.HoldEnd = R.Chance(30) ? 0 : v.VolEnv.AttackEnd + R.U32(0, 300);
    v.Frame.VolEnv.DecayOn = R.Chance(60);
    v.VolEnv.Sustain = R.Chance(20) ? 1.0f : R.Real(0.001f, 0.9f);
    v.VolEnv.DecayRate = R.U32(1, 25);
    v.VolEnv.DecaySpan = static_cast<uint16_t>(R.Int(0, 40));
    v.Frame.VolEnv.Level = R.Chance(30) ? 0.0f : R.Real(0.0f, 1.0f);
    v.Frame.VolEnv.Index = R.U32(0, 1499);
    v.Frame.VolEnv.StepCount = static_cast<uint16_t>(R.Int(0, 40));
    const uint8_t states[]
        = { VoiceKeyDown, VoiceKeyDown, VoiceKeyDown, VoiceSustained, VoiceReleasing, VoiceFastRelease };
    v.State = R.Pick(states);
    v.StopAt = R.Chance(50) ? 0xFFFFFFFFu : v.Frame.Played + R.U32(0, 2500);
    v.Frame.VolEnv.ReleaseLen = R.Chance(5) ? 0 : R.U32(1, 3000);
    v.Frame.VolEnv.ReleaseRate = R.U32(1, 3);
    v.Frame.VolEnv.ReleaseSpan = static_cast<uint16_t>(R.Int(0, 25));

    // Modulation envelope.
    if (R.Chance(50)) {
        v.ModEnv.On = true;
        v.ModEnv.ToPitchOn = R.Chance(50);
        v.ModEnv.ToFilterOn = R.Chance(60);
        v.ModEnv.ToPitch = v.ModEnv.ToPitchOn ? R.Real(-300.0f, 300.0f) : 0.0f;
        v.ModEnv.ToFilterFc = v.ModEnv.ToFilterOn ? R.Real(-4.0f, 4.0f) : 0.0f;
        v.ModEnv.DelayEnd = R.U32(0, 150);
        v.ModEnv.AttackEnd = v.ModEnv.DelayEnd + R.U32(0, 150);
        v.ModEnv.AttackInc = 1.0f / static_cast<float>(std::max(1u, v.ModEnv.AttackEnd - v.ModEnv.DelayEnd));
        v.ModEnv.HoldEnd = v.ModEnv.AttackEnd + R.U32(0, 200);
        v.ModEnv.Sustain = R.Real(0.0f, 1.0f);
        v.ModEnv.DecaySpan = static_cast<uint16_t>(R.Int(0, 30));
        v.ModEnv.ReleaseSpan = static_cast<uint16_t>(R.Int(0, 30));
        v.Frame.ModEnv.DecayCount = static_cast<uint16_t>(R.Int(0, 30));
        v.Frame.ModEnv.ReleaseCount = static_cast<uint16_t>(R.Int(0, 30));
        v.Frame.ModEnv.Level = R.Real(0.0f, 1.0f);
        v.Frame.ModEnv.Index = static_cast<uint16_t>(R.Int(0, 99));
    }

    // LFOs: fast, slow, stopped, or past the end of the table.
    const uint32_t lfoIncs[] = { 0, 3000, 14861, 90000, 400000 };
    if (R.Chance(70)) {
        v.VibLfo.On = true;
        v.VibLfo.Delay = R.Chance(50) ? 0 : R.U32(0, 800);
        v.VibLfo.Inc = R.Pick(lfoIncs);
        v.Frame.VibLfo.Phase = R.Chance(10) ? (2000u << 16) + R.U32(0, 100) : R.U32(0, (2000u << 16) - 1);
        v.VibLfo.ToPitchOn = R.Chance(40);
        v.VibLfo.ToPitch = v.VibLfo.ToPitchOn ? R.Real(-80.0f, 80.0f) : 0.0f;
        v.VibLfo.ToVolume = R.Chance(25) ? R.Real(-60.0f, -1.0f) : 0.0f;
        v.Frame.VibLfo.Value = R.Real(-1.0f, 1.0f);
    }
    if (R.Chance(50)) {
        v.ModLfo.On = true;
        v.ModLfo.Delay = R.Chance(50) ? 0 : R.U32(0, 800);
        v.ModLfo.Inc = R.Pick(lfoIncs);
        v.Frame.ModLfo.Phase = R.U32(0, (2000u << 16) - 1);
        v.ModLfo.ToPitchOn = R.Chance(30);
        v.ModLfo.ToPitch = v.ModLfo.ToPitchOn ? R.Real(-50.0f, 50.0f) : 0.0f;
        v.ModLfo.ToFilterOn = R.Chance(40);
        v.ModLfo.ToFilterFc = v.ModLfo.ToFilterOn ? R.Real(-2.0f, 2.0f) : 0.0f;
        v.ModLfo.ToVolumeOn = R.Chance(30);
        v.ModLfo.ToVolume = v.ModLfo.ToVolumeOn ? R.Real(-60.0f, 60.0f) : 0.0f;
        v.Frame.ModLfo.Value = R.Real(-1.0f, 1.0f);
    }
    if (R.Chance(70)) {
        v.WheelOn = true;
        v.WheelLfo = static_cast<uint8_t>(R.Int(0, 2));
    }

    // Filter: on, off, sweeping across 20 kHz.
    v.Filter.Fc = R.Real(4.0f, 11.256667f);
    v.Filter.Damping = 1.530734f / R.Real(1.0f, 30.0f);
    v.Frame.Filter.LastFcShift = R.Chance(50) ? 100000.0f : R.Real(-1.0f, 1.0f);
    v.Frame.Filter.On = R.Chance(60);
    const float c = R.Real(0.2f, 50.0f);
    v.Frame.Filter.A0 = 1.0f / (c * c + v.Filter.Damping * c + 1.0f);
    v.Frame.Filter.B1 = (2.0f - 2.0f * c * c) * v.Frame.Filter.A0;
    v.Frame.Filter.B2 = (c * c - v.Filter.Damping * c + 1.0f) * v.Frame.Filter.A0;
    v.FltHist[0] = R.Real(-1000.0f, 1000.0f);
    v.FltHist[1] = R.Real(-1000.0f, 1000.0f);

    v.OutGainL = R.Real(-1.0f, 1.0f);
    v.OutGainR = R.Real(0.0f, 1.0f);
    v.Frame.ModLfo.Gain = R.Chance(80) ? 1.0f : R.Real(0.5f, 1.5f);
    v.Frame.VibLfo.Gain = R.Chance(80) ? 1.0f : R.Real(0.5f, 1.5f);

    // A stereo pair reads a second sample with the same positions; a shorter one reads silence
    // beyond its end.
    if (R.Chance(30)) {
        const std::vector<int16_t>& other = Waves[R.Int(0, static_cast<int>(Waves.size()) - 1)];
        if (other.data() != wave.data()) {
            v.Stereo = true;
            v.Wave2 = other.data();
            v.Wave2Frames = static_cast<uint32_t>(other.size() - 1);
            v.EndPos2 = static_cast<uint32_t>(other.size() - 1);
        }
        v.OutGainL2 = R.Real(0.0f, 1.0f);
        v.OutGainR2 = R.Real(-1.0f, 1.0f);
        v.Frame.Filter.A20 = R.Chance(80) ? v.Frame.Filter.A0 : R.Real(0.0f, 0.5f);
        v.Frame.Filter.B21 = v.Frame.Filter.B1;
        v.Frame.Filter.B22 = v.Frame.Filter.B2;
        v.Flt2Hist[0] = R.Real(-100.0f, 100.0f);
        v.Flt2Hist[1] = R.Real(-100.0f, 100.0f);
    }
    return v;
}

uint32_t Bits(float X)
{
    return std::bit_cast<uint32_t>(X);
}

// Every field the renderer reads or writes.
std::string VoiceDifference(const RVoice& A, const RVoice& B)
{
    std::string d;
    auto check = [&](const char* Name, auto X, auto Y) {
        if (X != Y)
            d += std::string(Name) + " ";
    };
    check("Position", A.Frame.Position, B.Frame.Position);
    check("Played", A.Frame.Played, B.Frame.Played);
    check("ReleaseLen", A.Frame.VolEnv.ReleaseLen, B.Frame.VolEnv.ReleaseLen);
    check("EnvIndex", A.Frame.VolEnv.Index, B.Frame.VolEnv.Index);
    check("ReleaseRate", A.Frame.VolEnv.ReleaseRate, B.Frame.VolEnv.ReleaseRate);
    check("VibLfoPhase", A.Frame.VibLfo.Phase, B.Frame.VibLfo.Phase);
    check("ModLfoPhase", A.Frame.ModLfo.Phase, B.Frame.ModLfo.Phase);
    check("LastInc", std::bit_cast<uint64_t>(A.Frame.LastInc), std::bit_cast<uint64_t>(B.Frame.LastInc));
    check("IncFixed", A.Frame.IncFixed, B.Frame.IncFixed);
    check("VolEnvLevel", Bits(A.Frame.VolEnv.Level), Bits(B.Frame.VolEnv.Level));
    check("ModEnvLevel", Bits(A.Frame.ModEnv.Level), Bits(B.Frame.ModEnv.Level));
    check("VibLfoValue", Bits(A.Frame.VibLfo.Value), Bits(B.Frame.VibLfo.Value));
    check("ModLfoValue", Bits(A.Frame.ModLfo.Value), Bits(B.Frame.ModLfo.Value));
    check("VibLfoGain", Bits(A.Frame.VibLfo.Gain), Bits(B.Frame.VibLfo.Gain));
    check("ModLfoGain", Bits(A.Frame.ModLfo.Gain), Bits(B.Frame.ModLfo.Gain));
    check("LastFcShift", Bits(A.Frame.Filter.LastFcShift), Bits(B.Frame.Filter.LastFcShift));
    check("FltA0", Bits(A.Frame.Filter.A0), Bits(B.Frame.Filter.A0));
    check("FltB1", Bits(A.Frame.Filter.B1), Bits(B.Frame.Filter.B1));
    check("FltB2", Bits(A.Frame.Filter.B2), Bits(B.Frame.Filter.B2));
    check("FltHist0", Bits(A.FltHist[0]), Bits(B.FltHist[0]));
    check("FltHist1", Bits(A.FltHist[1]), Bits(B.FltHist[1]));
    check("Flt2A0", Bits(A.Frame.Filter.A20), Bits(B.Frame.Filter.A20));
    check("Flt2Hist0", Bits(A.Flt2Hist[0]), Bits(B.Flt2Hist[0]));
    check("Flt2Hist1", Bits(A.Flt2Hist[1]), Bits(B.Flt2Hist[1]));
    check("StepCount", A.Frame.VolEnv.StepCount, B.Frame.VolEnv.StepCount);
    check("ReleaseSpan", A.Frame.VolEnv.ReleaseSpan, B.Frame.VolEnv.ReleaseSpan);
    check("ModEnvIndex", A.Frame.ModEnv.Index, B.Frame.ModEnv.Index);
    check("ModDecayCount", A.Frame.ModEnv.DecayCount, B.Frame.ModEnv.DecayCount);
    check("ModReleaseCount", A.Frame.ModEnv.ReleaseCount, B.Frame.ModEnv.ReleaseCount);
    check("State", A.State.load(), B.State.load());
    check("DecayOn", A.Frame.VolEnv.DecayOn, B.Frame.VolEnv.DecayOn);
    check("Looping", A.Frame.Looping, B.Frame.Looping);
    check("FilterOn", A.Frame.Filter.On, B.Frame.Filter.On);
    return d;
}

// A voice whose pitch only a fast vibrato moves, its LFO at or just before the end of its table,
// and a volume envelope that steps every few frames: the frames between two of its steps are
// planned at once, and many such stretches start where the LFO restarts its table.
RVoice VibratoVoice(TRng& R, const std::vector<std::vector<int16_t>>& Waves)
{
    RVoice v = RandomVoice(R, Waves);
    v.ModEnv.ToPitchOn = false;
    v.ModEnv.ToPitch = 0.0f;
    v.ModLfo.ToPitchOn = false;
    v.ModLfo.ToPitch = 0.0f;
    v.VibLfo.On = true;
    v.VibLfo.Delay = 0;
    const uint32_t incs[] = { 14861, 90000, 400000 };
    v.VibLfo.Inc = R.Pick(incs);
    v.VibLfo.ToPitchOn = true;
    v.VibLfo.ToPitch = R.Real(5.0f, 80.0f);
    v.Frame.VibLfo.Phase = (2000u << 16) - R.U32(0, 40) * v.VibLfo.Inc;
    v.State = VoiceKeyDown;
    v.StopAt = 0xFFFFFFFFu;
    v.Frame.Played = std::max(v.VolEnv.AttackEnd, v.VolEnv.HoldEnd) + 1;
    v.Frame.VolEnv.DecayOn = true;
    v.VolEnv.Sustain = 0.0f;
    v.VolEnv.DecayRate = 1;
    v.VolEnv.DecaySpan = static_cast<uint16_t>(R.Int(0, 4));
    v.Frame.VolEnv.Index = R.U32(0, 400);
    v.Frame.VolEnv.Level = R.Real(0.5f, 1.0f);
    return v;
}

// One engine per way of rendering, fed the same voices and the same changes between blocks.
struct RScene {
    TRenderRig Rig { 1 };
};

// How the fast scene renders: one thread, two that claim channel groups as they come, or two
// whose worker never claims (the cycle renders every group itself, as when the worker is late).
enum class EThreads { One, Two, TwoWorkerLate };

using TVoiceMaker = RVoice (*)(TRng&, const std::vector<std::vector<int16_t>>&);

void CompareScenes(uint32_t Seed, const TVoiceKernels& Kernels, EThreads Threads = EThreads::One,
    TVoiceMaker MakeVoice = RandomVoice)
{
    const bool TwoThreads = Threads != EThreads::One;
    SCOPED_TRACE("seed " + std::to_string(Seed) + ", kernels " + Kernels.Name
        + (Threads == EThreads::Two                  ? ", two threads"
                : Threads == EThreads::TwoWorkerLate ? ", worker late"
                                                     : ""));
    TRng r(Seed);
    const std::vector<std::vector<int16_t>> waves = MakeWaves(r);
    RScene reference, fast;
    reference.Rig.Mixer->ReferencePath = true;
    fast.Rig.Mixer->Kernels = &Kernels;
    if (TwoThreads)
        fast.Rig.Mixer->Worker = std::make_unique<TRenderWorker>(TPriorityLevel::Normal);
    if (Threads == EThreads::TwoWorkerLate)
        fast.Rig.Mixer->Worker->HoldForTest(true);
    const int voices = r.Int(1, 90);
    const bool crowded = r.Chance(30); // above 80 counted voices the end threshold rises
    for (RScene* s : { &reference, &fast })
        s->Rig.Settings.MaxPolyphony = crowded ? 40 : 200;

    for (int n = 0; n < voices; ++n) {
        const RVoice v = MakeVoice(r, waves);
        const int slot = r.Int(0, NumVoices - 1);
        for (RScene* s : { &reference, &fast }) {
            RVoice& placed = Place(*s->Rig.Engine, slot, v);
            placed.WheelDepth = &s->Rig.Engine->ChModulation[v.Channel.load()];
        }
    }
    for (int c = 0; c < NumChannels; ++c) {
        const bool pedal = r.Chance(30);
        const bool ramp = r.Chance(30);
        const float depth = r.Chance(50) ? 0.0f : r.Real(0.0f, 0.02f);
        const float step = r.Real(-0.0003f, 0.0003f);
        const uint16_t steps = static_cast<uint16_t>(r.Int(2, 700));
        for (RScene* s : { &reference, &fast }) {
            TEngine& e = *s->Rig.Engine;
            e.ChSustain[c] = pedal;
            RSmoothParam& wheel = e.ChModulation[c];
            wheel.Value = depth;
            wheel.Ramping = ramp;
            wheel.Step = step;
            wheel.Steps = steps;
            wheel.StepNo = 2;
        }
    }

    const uint32_t sizes[] = { 1, 7, 64, 255, 256, 257, 441, 661, 1024 };
    for (int block = 0; block < 6; ++block) {
        const uint32_t frames = r.Chance(20) ? r.U32(1, 2000) : r.Pick(sizes);
        // Between blocks: a note-off, a kill, the pedal up, a bend, as the drain would do them.
        const int slot = r.Int(0, NumVoices - 1);
        const int change = r.Int(0, 5);
        const double bend = r.Real(0.5f, 2.0f);
        const int channel = r.Int(0, NumChannels - 1);
        for (RScene* s : { &reference, &fast }) {
            TEngine& e = *s->Rig.Engine;
            s->Rig.Mixer->BlockFrames = frames;
            RVoice& v = e.Voices[slot];
            if (v.Active.load()) {
                if (change == 1)
                    v.StopAt = v.Frame.Played;
                else if (change == 2)
                    KillVoice(e, v);
                else if (change == 3)
                    v.CurInc = v.CurInc.load() * bend;
            }
            if (change == 4)
                e.ChSustain[channel] = false;
            s->Rig.Render();
        }
        SCOPED_TRACE("block " + std::to_string(block) + " of " + std::to_string(frames) + " frames");
        const TMixer& a = *reference.Rig.Mixer;
        const TMixer& b = *fast.Rig.Mixer;
        for (int c = 0; c < NumChannels; ++c) {
            ASSERT_EQ(std::memcmp(a.ChannelBufL[c], b.ChannelBufL[c], frames * sizeof(float)), 0)
                << "channel " << c;
            ASSERT_EQ(std::memcmp(a.ChannelBufR[c], b.ChannelBufR[c], frames * sizeof(float)), 0)
                << "channel " << c;
        }
        ASSERT_EQ(
            std::memcmp(reference.Rig.Out.data(), fast.Rig.Out.data(), frames * 2 * sizeof(int16_t)), 0);
        for (int n = 0; n < NumVoices; ++n) {
            const RVoice& va = reference.Rig.Engine->Voices[n];
            const RVoice& vb = fast.Rig.Engine->Voices[n];
            ASSERT_EQ(va.Active.load(), vb.Active.load()) << "slot " << n;
            if (va.Active.load()) {
                ASSERT_EQ(VoiceDifference(va, vb), "") << "slot " << n;
            }
        }
    }
}

TEST(RenderKernels, BaselineKernelsGiveTheReferenceBitForBit)
{
    for (uint32_t seed = 1; seed <= 24; ++seed)
        CompareScenes(seed, BaselineKernels());
}

TEST(RenderKernels, TwoThreadsGiveTheReferenceBitForBit)
{
    // The channel groups go to whichever thread claims them first, or all to the cycle.
    for (const EThreads threads : { EThreads::Two, EThreads::TwoWorkerLate })
        for (uint32_t seed = 100; seed < 106; ++seed)
            CompareScenes(seed, VoiceKernels(), threads);
}

TEST(RenderKernels, Avx2KernelsGiveTheReferenceBitForBit)
{
    const TVoiceKernels* avx2 = Avx2Kernels();
    if (!avx2)
        GTEST_SKIP() << "this processor has no AVX2";
    for (uint32_t seed = 1; seed <= 24; ++seed)
        CompareScenes(seed, *avx2);
}

TEST(RenderKernels, VibratoStretchesAcrossTheLfoTableEndGiveTheReferenceBitForBit)
{
    for (uint32_t seed = 200; seed < 206; ++seed)
        CompareScenes(seed, VoiceKernels(), EThreads::One, VibratoVoice);
}

// The interpolation kernels alone on steady runs of every shape the fast paths tell apart:
// increments below one sample, up to the window's limit of two and beyond it, runs too short or
// too slow for a window, the first frame at sample 1, per-frame gains, and a linked sample that
// ends before the run. The wave holds exactly the samples the runs read (the sanitizers see any
// read beyond them).
TEST(RenderKernels, Avx2InterpolationOfSteadyRunsGivesTheBaselineBitForBit)
{
    const TVoiceKernels* avx2 = Avx2Kernels();
    if (!avx2)
        GTEST_SKIP() << "this processor has no AVX2";
    struct RCase {
        double Inc;
        uint32_t Count;
        int64_t Position;
    };
    const RCase cases[] = {
        { 0.01, 256, 1 * 32768 },
        { 0.25, 16, 1 * 32768 + 32767 },
        { 0.25, 256, 5 * 32768 + 77 },
        { 0.5, 64, 1 * 32768 },
        { 0.999, 23, 3 * 32768 + 32767 },
        { 1.0, 17, 2 * 32768 },
        { 1.37, 256, 40 * 32768 + 12345 },
        { 1.9999, 64, 1 * 32768 + 1 },
        { 2.0, 64, 9 * 32768 },
        { 2.0001, 31, 1 * 32768 },
        { 2.1, 64, 1 * 32768 + 30000 },
        { 3.7, 256, 11 * 32768 + 32000 },
        { 7.9, 255, 1 * 32768 + 5 },
    };
    TRng r(7);
    for (const RCase& c : cases) {
        for (const bool frameGains : { false, true }) {
            SCOPED_TRACE("inc " + std::to_string(c.Inc) + ", " + std::to_string(c.Count) + " frames"
                + (frameGains ? ", frame gains" : ""));
            auto plan = std::make_unique<RFramePlan>();
            const auto inc = static_cast<uint32_t>(c.Inc * 32768.0);
            // Two runs: the case, then the same increment again from a later position.
            const uint32_t second = c.Count / 3;
            const uint32_t first = c.Count - second;
            plan->Runs[0] = { 0, first, true, frameGains, false, inc, c.Position, r.Real(-2.0f, 2.0f) };
            const int64_t later = c.Position + static_cast<int64_t>(first) * inc + 3 * 32768 + 999;
            plan->Runs[1] = { first, second, true, frameGains, false, inc, later, r.Real(-2.0f, 2.0f) };
            plan->NumRuns = second ? 2 : 1;
            plan->Frames = c.Count;
            for (uint32_t k = 0; k < c.Count; ++k)
                plan->Gain[k] = r.Real(-1.0f, 1.0f);
            const int64_t lastPosition = second ? later + static_cast<int64_t>(second - 1) * inc
                                                : c.Position + (first - 1) * int64_t { inc };
            std::vector<int16_t> wave(
                static_cast<size_t>((lastPosition >> 15) + 2)); // up to the last next sample
            for (int16_t& v : wave)
                v = static_cast<int16_t>(
                    r.Chance(5) ? (r.Chance(50) ? -32768 : 32767) : r.Int(-32768, 32767));
            const auto size = static_cast<uint32_t>(wave.size());
            for (const uint32_t frames : { UINT32_MAX, size, size / 2 }) {
                std::vector<float> expected(c.Count), actual(c.Count);
                BaselineKernels().Interpolate(wave.data(), frames, *plan, c.Count, expected.data());
                avx2->Interpolate(wave.data(), frames, *plan, c.Count, actual.data());
                ASSERT_EQ(std::memcmp(expected.data(), actual.data(), c.Count * sizeof(float)), 0)
                    << "wave frames " << frames;
            }
        }
    }
}

// Runs whose increment changes from frame to frame (a vibrato), through the AVX2 interpolation:
// increments around one sample (windows), around three (64-bit loads), a run that starts at
// sample 1 (gathers), increments from 2^28 on (frame by frame), lengths that leave eight or
// fewer frames, and waves that end inside the run. The wave holds the samples the run reads and
// no more when WaveFrames counts them all.
TEST(RenderKernels, Avx2InterpolationOfRunsWithFrameIncrementsGivesTheBaselineBitForBit)
{
    const TVoiceKernels* avx2 = Avx2Kernels();
    if (!avx2)
        GTEST_SKIP() << "this processor has no AVX2";
    struct RCase {
        double Inc; // samples per frame about which the increments move
        double Swing; // their largest change from it, in samples
        uint32_t Count;
        int64_t Position;
    };
    const RCase cases[] = {
        { 1.0, 0.03, 256, 5 * 32768 + 77 }, { 0.5, 0.01, 37, 1 * 32768 + 32767 },
        { 1.9, 0.1, 256, 2 * 32768 }, { 3.1, 0.2, 200, 3 * 32768 + 1 }, { 0.2, 0.05, 16, 1 * 32768 },
        { 1.0, 0.03, 8, 1 * 32768 }, { 7.0, 1.0, 255, 2 * 32768 + 12345 },
        { 9000.0, 50.0, 24, 2 * 32768 }, // increments from 2^28 on
    };
    TRng r(19);
    for (const RCase& c : cases) {
        SCOPED_TRACE(
            "about " + std::to_string(c.Inc) + " samples per frame, " + std::to_string(c.Count) + " frames");
        auto plan = std::make_unique<RFramePlan>();
        plan->Runs[0] = { 0, c.Count, true, true, true, 0, c.Position, 0.0f };
        plan->NumRuns = 1;
        plan->Frames = c.Count;
        int64_t last = c.Position;
        for (uint32_t k = 0; k < c.Count; ++k) {
            // A few frames at each increment, as a vibrato holds its value between table steps.
            plan->Inc[k] = k % 4 && k
                ? plan->Inc[k - 1]
                : static_cast<uint32_t>((c.Inc + r.Real(-1.0f, 1.0f) * c.Swing) * 32768.0);
            plan->Gain[k] = r.Real(-1.0f, 1.0f);
            if (k + 1 < c.Count)
                last += plan->Inc[k];
        }
        std::vector<int16_t> wave(static_cast<size_t>((last >> 15) + 2)); // up to the last next sample
        for (int16_t& v : wave)
            v = static_cast<int16_t>(r.Chance(5) ? (r.Chance(50) ? -32768 : 32767) : r.Int(-32768, 32767));
        const auto size = static_cast<uint32_t>(wave.size());
        for (const uint32_t frames : { size, size / 2, size - 3 }) {
            std::vector<float> expected(c.Count), actual(c.Count);
            BaselineKernels().Interpolate(wave.data(), frames, *plan, c.Count, expected.data());
            avx2->Interpolate(wave.data(), frames, *plan, c.Count, actual.data());
            ASSERT_EQ(std::memcmp(expected.data(), actual.data(), c.Count * sizeof(float)), 0)
                << "wave frames " << frames;
        }
    }
}

// Every one of the 32768 fractions through the AVX2 interpolation, on windows (one sample and a
// fraction step per frame) and on 64-bit loads (three samples and a fraction step).
TEST(RenderKernels, Avx2InterpolationTakesEveryFractionLikeTheBaseline)
{
    const TVoiceKernels* avx2 = Avx2Kernels();
    if (!avx2)
        GTEST_SKIP() << "this processor has no AVX2";
    TRng r(11);
    std::vector<int16_t> wave(3 * PlanChunkFrames + 8);
    for (int16_t& v : wave)
        v = static_cast<int16_t>(r.Chance(10) ? (r.Chance(50) ? -32768 : 32767) : r.Int(-32768, 32767));
    auto plan = std::make_unique<RFramePlan>();
    plan->NumRuns = 1;
    plan->Frames = PlanChunkFrames;
    std::vector<float> expected(PlanChunkFrames), actual(PlanChunkFrames);
    for (const uint32_t samples : { 1u, 3u }) {
        for (int64_t fraction = 0; fraction < 32768; fraction += PlanChunkFrames) {
            plan->Runs[0] = { 0, PlanChunkFrames, true, false, false, samples * 32768 + 1,
                2 * 32768 + fraction, 0.75f };
            BaselineKernels().Interpolate(wave.data(), UINT32_MAX, *plan, PlanChunkFrames, expected.data());
            avx2->Interpolate(wave.data(), UINT32_MAX, *plan, PlanChunkFrames, actual.data());
            ASSERT_EQ(std::memcmp(expected.data(), actual.data(), PlanChunkFrames * sizeof(float)), 0)
                << samples << " samples per frame, fractions from " << fraction;
        }
    }
}

} // namespace
} // namespace velotone::test
