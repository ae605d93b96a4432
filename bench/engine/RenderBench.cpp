// RenderBlock cost per voice-sample: N looping voices over 1024-frame blocks, with and without
// their low-pass filter and the reverb, and (modulated:1) with a vibrato and a modulation envelope
// on the filter cutoff of every voice, on one thread, with the kernels this processor runs
// (VELOTONE_KERNELS=baseline for the others). Counter "ns/voice-sample" = block time / (N x
// frames). BM_KernelLimit: the sample kernels alone (interpolation, filter, accumulation) on the
// same voices with nothing to plan - what the voice loop costs when control costs nothing.
#include <cstdlib>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/Settings.h"
#include "engine/EngineState.h"
#include "engine/Mixer.h"
#include "engine/RenderVoices.h"
#include "engine/VoiceKernels.h"

namespace velotone {
namespace {

constexpr uint32_t Frames = 1024;

// 100-frame sawtooth cycles: 4,410 frames of a loud, plain wave.
std::vector<int16_t> SawWave()
{
    std::vector<int16_t> wave(4410);
    for (size_t j = 0; j < wave.size(); ++j)
        wave[j] = static_cast<int16_t>((static_cast<int>(j % 100) - 50) * 400);
    return wave;
}

// The low-pass filter on, at a cutoff near 1.2 kHz (c = 1 / tan of it).
void SetLowPass(RFilterLane& Lane)
{
    const float c = 12.0f;
    Lane.On = true;
    Lane.A0 = 1.0f / (c * c + c + 1.0f);
    Lane.B1 = (2.0f - 2.0f * c * c) * Lane.A0;
    Lane.B2 = (c * c - c + 1.0f) * Lane.A0;
}

// A 5.6 Hz vibrato of 50 cents, and a modulation envelope that opens the cutoff by two octaves
// in 20 ms, then closes it towards half of that by 100 steps of 200 frames (0.45 s).
void Modulate(RVoice& V, int N)
{
    V.VibLfo.On = true;
    V.VibLfo.ToPitchOn = true;
    V.VibLfo.ToPitch = 50.0f;
    V.VibLfo.Inc = 16644 + 37 * static_cast<uint32_t>(N % 16);
    V.VibLfo.Delay = 0;
    V.ModEnv.On = true;
    V.ModEnv.ToFilterOn = true;
    V.ModEnv.ToFilterFc = 2.0f;
    V.ModEnv.DelayEnd = 0;
    V.ModEnv.AttackEnd = 882 + 3 * static_cast<uint32_t>(N);
    V.ModEnv.AttackInc = 1.0f / static_cast<float>(V.ModEnv.AttackEnd);
    V.ModEnv.HoldEnd = V.ModEnv.AttackEnd;
    V.ModEnv.Sustain = 0.5f;
    V.ModEnv.DecaySpan = 200;
    V.ModEnv.ReleaseSpan = 200;
    V.Frame.ModEnv.DecayCount = 200;
    V.Frame.ModEnv.ReleaseCount = 200;
    V.Filter.Fc = 7.2f; // about 1.2 kHz
    V.Frame.Filter.LastFcShift = -1.0f; // the first frame works the coefficients out
}

void BM_RenderBlock(benchmark::State& State)
{
    const int voices = static_cast<int>(State.range(0));
    const bool filter = State.range(1) != 0;
    const bool reverb = State.range(2) != 0;
    const bool modulated = State.range(3) != 0;

    const std::vector<int16_t> wave = SawWave();

    TSettings settings;
    settings.MaxPolyphony = 1000; // measure the voices, not the limit
    auto engine = std::make_unique<TEngine>(settings);
    auto mixer = std::make_unique<TMixer>();
    std::vector<int16_t> out(2 * MaxBlockFrames);
    engine->EngineHalted = false;
    mixer->BlockFrames = Frames;
    mixer->Reverb.sampleframes = Frames;
    mixer->ReverbOn = reverb;
    for (int c = 0; c < NumChannels; ++c) {
        engine->ChVolume[c].Value = 1.0f;
        engine->ChExpression[c].Value = 1.0f;
    }
    const float cutoff = engine->T.CutoffTable[3000];
    for (int n = 0; n < voices; ++n) {
        RVoice& v = engine->Voices[n];
        v.Wave = wave.data();
        v.EndPos = 4410;
        v.Frame.Looping = true;
        v.LoopStart = 100;
        v.LoopEnd = 4299;
        v.LoopJump = 100 - 4300;
        v.StopAt = 0xFFFFFFFFu;
        v.State = VoiceKeyDown;
        v.Frame.VolEnv.Level = 1.0f;
        v.VolEnv.Sustain = 1.0f;
        v.Frame.ModLfo.Gain = v.Frame.VibLfo.Gain = 1.0f;
        v.CurInc = 0.5 + n * 0.013;
        v.Frame.LastInc = 1000000.0;
        v.OutGainL = v.OutGainR = 0.01f;
        v.Channel = static_cast<uint8_t>(n % NumChannels);
        v.Frame.Filter.On = filter;
        v.Filter.Damping = 1.0f;
        v.Frame.Filter.A0 = 1.0f / (cutoff * cutoff + cutoff + 1.0f);
        v.Frame.Filter.B1 = (2.0f - 2.0f * (cutoff * cutoff)) * v.Frame.Filter.A0;
        v.Frame.Filter.B2 = (cutoff * cutoff - cutoff + 1.0f) * v.Frame.Filter.A0;
        if (modulated)
            Modulate(v, n);
        v.Active = true;
    }
    // Modulated voices start over every 16 blocks (0.37 s), so that the envelope keeps moving.
    std::vector<RVoiceFrame> start(static_cast<size_t>(voices));
    for (int n = 0; n < voices; ++n)
        start[static_cast<size_t>(n)] = engine->Voices[n].Frame;
    uint32_t blocks = 0;
    for (auto _ : State) {
        if (modulated && ++blocks % 16 == 0) {
            for (int n = 0; n < voices; ++n)
                engine->Voices[n].Frame = start[static_cast<size_t>(n)];
        }
        benchmark::DoNotOptimize(RenderBlock(*engine, *mixer, out.data()));
        benchmark::ClobberMemory();
    }
    State.SetLabel(VoiceKernels().Name);
    State.counters["ns/voice-sample"]
        = benchmark::Counter(static_cast<double>(State.iterations()) * voices * Frames,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_KernelLimit(benchmark::State& State)
{
    const int voices = static_cast<int>(State.range(0));
    const std::vector<int16_t> wave = SawWave();
    const TVoiceKernels& k = VoiceKernels();
    auto scratch = std::make_unique<TVoiceScratch>();
    auto mixer = std::make_unique<TMixer>();
    // One plan per lane: a steady run over the whole chunk.
    for (int l = 0; l < MaxFilterLanes; ++l) {
        RFramePlan& p = scratch->Plans[l];
        p.NumRuns = 1;
        p.Runs[0] = { 0, PlanChunkFrames, true, false, false, static_cast<uint32_t>(16384 + 426 * l),
            100 * 32768, 0.5f };
        p.Frames = PlanChunkFrames;
    }
    for (auto _ : State) {
        for (int first = 0; first < voices; first += MaxFilterLanes) {
            const int lanes = std::min(MaxFilterLanes, voices - first);
            for (uint32_t chunk = 0; chunk < Frames; chunk += PlanChunkFrames) {
                RFilterLane filter[MaxFilterLanes];
                for (int l = 0; l < lanes; ++l) {
                    k.Interpolate(
                        wave.data(), UINT32_MAX, scratch->Plans[l], PlanChunkFrames, scratch->Samples[l]);
                    filter[l].Samples = scratch->Samples[l];
                    SetLowPass(filter[l]);
                }
                k.Filter(filter, lanes, PlanChunkFrames);
                for (int l = 0; l < lanes; ++l)
                    k.Accumulate(mixer->ChannelBufL[(first + l) % NumChannels] + chunk,
                        mixer->ChannelBufR[(first + l) % NumChannels] + chunk, scratch->Samples[l], 0.01f,
                        0.01f, PlanChunkFrames);
            }
        }
        benchmark::ClobberMemory();
    }
    State.counters["ns/voice-sample"]
        = benchmark::Counter(static_cast<double>(State.iterations()) * voices * Frames,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    State.SetLabel(k.Name);
}
// One kernel alone on lanes side by side (stage 0: interpolation of steady runs with increment
// Inc/1000, 1: the filter, 2: the accumulation), per lane-sample.
void BM_KernelStage(benchmark::State& State)
{
    const int stage = static_cast<int>(State.range(0));
    const int lanes = static_cast<int>(State.range(1));
    const auto inc = static_cast<uint32_t>(State.range(2) * 32768 / 1000);
    const std::vector<int16_t> wave = SawWave();
    const TVoiceKernels& k = VoiceKernels();
    auto scratch = std::make_unique<TVoiceScratch>();
    auto mixer = std::make_unique<TMixer>();
    RFramePlan& p = scratch->Plans[0];
    p.NumRuns = 1;
    p.Runs[0] = { 0, PlanChunkFrames, true, false, false, inc, 100 * 32768, 0.5f };
    p.Frames = PlanChunkFrames;
    RFilterLane filter[MaxFilterLanes];
    for (int l = 0; l < lanes; ++l) {
        filter[l].Samples = scratch->Samples[l];
        SetLowPass(filter[l]);
    }
    for (auto _ : State) {
        for (int l = 0; l < lanes; ++l) {
            if (stage == 0)
                k.Interpolate(wave.data(), UINT32_MAX, p, PlanChunkFrames, scratch->Samples[l]);
            else if (stage == 2)
                k.Accumulate(mixer->ChannelBufL[l], mixer->ChannelBufR[l], scratch->Samples[l], 0.01f, 0.01f,
                    PlanChunkFrames);
        }
        if (stage == 1)
            k.Filter(filter, lanes, PlanChunkFrames);
        benchmark::ClobberMemory();
    }
    State.counters["ns/lane-sample"]
        = benchmark::Counter(static_cast<double>(State.iterations()) * lanes * PlanChunkFrames,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    State.SetLabel(k.Name);
}
BENCHMARK(BM_KernelStage)
    ->ArgNames({ "stage", "lanes", "inc_milli" })
    ->Args({ 0, 8, 590 })
    ->Args({ 0, 8, 1500 })
    ->Args({ 0, 8, 3700 })
    ->Args({ 1, 8, 0 })
    ->Args({ 1, 16, 0 })
    ->Args({ 2, 8, 0 });

BENCHMARK(BM_KernelLimit)->ArgName("voices")->Arg(64)->Arg(256)->Arg(501)->Unit(benchmark::kMicrosecond);

// VELOTONE_BENCH_ITERATIONS=N runs each case N iterations exactly, so that instruction counts under
// callgrind do not depend on how many iterations the clock asked for (modulated voices cost more
// in the blocks right after they start over).
void IterationsFromEnvironment(benchmark::internal::Benchmark* B)
{
    if (const char* n = std::getenv("VELOTONE_BENCH_ITERATIONS"); n && std::atoll(n) > 0)
        B->Iterations(std::atoll(n));
}

BENCHMARK(BM_RenderBlock)
    ->Apply(IterationsFromEnvironment)
    ->ArgNames({ "voices", "filter", "reverb", "modulated" })
    ->ArgsProduct({ { 16, 64, 256, 501 }, { 0, 1 }, { 0 }, { 0 } })
    ->Args({ 64, 1, 1, 0 })
    ->Args({ 256, 1, 0, 1 })
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velotone
