// TfReeverb::Process per frame (sixteen comb steps), over 1024-frame blocks.
#include <vector>

#include <benchmark/benchmark.h>

#include "reverb/fReeverbModule.h"

namespace velotone {
namespace {

void BM_ReverbProcess(benchmark::State& State)
{
    constexpr int Frames = 1024;
    // Process is given only the two buffer pointers, so the block length is set on sampleframes to
    // match the 1024-frame vectors.
    TfReeverb reverb;
    reverb.sampleframes = Frames;
    reverb.SetRoomSize(3);
    reverb.SetWidth(80);
    reverb.SetAmount(50);
    std::vector<float> left(Frames), right(Frames);
    // A sawtooth of period 200 frames from -5000 (k = 0) up to 4950 (k = 199), the same on both
    // channels.
    for (int k = 0; k < Frames; ++k)
        left[k] = right[k] = static_cast<float>((k % 200) - 100) * 50.0f;
    for (auto _ : State) {
        reverb.Process(left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * Frames);
    // A rate of frames per second, inverted, reports seconds per frame: 1024 frames in 10 µs shows
    // as about 9.8 ns.
    State.counters["ns/frame"] = benchmark::Counter(static_cast<double>(State.iterations()) * Frames,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReverbProcess)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velotone
