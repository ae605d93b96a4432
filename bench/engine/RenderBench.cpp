// RenderBlock cost per voice-sample: N looping voices over 1024-frame blocks, with and without
// their low-pass filter and the reverb. Counter "ns/voice-sample" = block time / (N x frames).
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/Settings.h"
#include "engine/EngineState.h"
#include "engine/Mixer.h"

namespace velotone {
namespace {

constexpr uint32_t Frames = 1024;

void BM_RenderBlock(benchmark::State& State)
{
    const int voices = static_cast<int>(State.range(0));
    const bool filter = State.range(1) != 0;
    const bool reverb = State.range(2) != 0;

    std::vector<int16_t> wave(4410);
    for (size_t j = 0; j < wave.size(); ++j)
        wave[j] = static_cast<int16_t>((static_cast<int>(j % 100) - 50) * 400);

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
        v.Looping = true;
        v.LoopStart = 100;
        v.LoopEnd = 4299;
        v.LoopJump = 100 - 4300;
        v.StopAt = 0xFFFFFFFFu;
        v.State = VoiceKeyDown;
        v.VolEnvLevel = 1.0f;
        v.VolSustain = 1.0f;
        v.ModLfoGain = v.VibLfoGain = 1.0f;
        v.CurInc = 0.5 + n * 0.013;
        v.LastInc = 1000000.0;
        v.OutGainL = v.OutGainR = 0.01f;
        v.Channel = static_cast<uint8_t>(n % NumChannels);
        v.FilterOn = filter;
        v.FilterDamping = 1.0f;
        v.FltA0 = 1.0f / (cutoff * cutoff + cutoff + 1.0f);
        v.FltB1 = (2.0f - 2.0f * (cutoff * cutoff)) * v.FltA0;
        v.FltB2 = (cutoff * cutoff - cutoff + 1.0f) * v.FltA0;
        v.Active = true;
    }
    for (auto _ : State) {
        benchmark::DoNotOptimize(RenderBlock(*engine, *mixer, out.data()));
        benchmark::ClobberMemory();
    }
    State.counters["ns/voice-sample"]
        = benchmark::Counter(static_cast<double>(State.iterations()) * voices * Frames,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RenderBlock)
    ->ArgNames({ "voices", "filter", "reverb" })
    ->ArgsProduct({ { 16, 64, 256, 501 }, { 0, 1 }, { 0 } })
    ->Args({ 64, 1, 1 })
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velotone
