// Opening FluidR3_GM.sf2 (148 MB; only the headers are read) and loading all of its samples.
// The file is taken from $VELOTONE_BENCH_SF2, else /usr/share/sounds/sf2/FluidR3_GM.sf2.

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>

#include "common/UserMessages.h"
#include "soundfont/Sf2File.h"

namespace {

using namespace velotone;

// A set but empty VELOTONE_BENCH_SF2 falls back to the default path as if it were unset.
std::string BenchFile()
{
    const char* env = std::getenv("VELOTONE_BENCH_SF2");
    return env && *env ? env : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
}

// Answers every message at once with the button FirstButton picks from those offered, so a message
// raised while opening or loading cannot stop a timed loop; it is installed before each loop and
// reset to null afterwards.
class TSilentSink final : public TUserMessageSink {
public:
    TMsgButton Show(TMsgKind, std::string_view, unsigned Buttons) override { return FirstButton(Buttons); }
};

void BM_OpenHeaders(benchmark::State& State)
{
    const std::string file = BenchFile();
    if (!std::filesystem::exists(file)) {
        State.SkipWithError("SoundFont not found");
        return;
    }
    TSilentSink sink;
    SetUserMessageSink(&sink);
    for (auto _ : State) {
        // Each iteration opens the file anew, so every timed pass reads the headers from scratch.
        auto sf2 = TSf2Riff::Open(file, false).Value();
        benchmark::DoNotOptimize(sf2->numPresets);
    }
    SetUserMessageSink(nullptr);
}
BENCHMARK(BM_OpenHeaders)->Unit(benchmark::kMillisecond);

void BM_LoadAllSamples(benchmark::State& State)
{
    const std::string file = BenchFile();
    if (!std::filesystem::exists(file)) {
        State.SkipWithError("SoundFont not found");
        return;
    }
    TSilentSink sink;
    SetUserMessageSink(&sink);
    auto sf2 = TSf2Riff::Open(file, false).Value();
    size_t bytes = 0;
    for (auto _ : State) {
        sf2->GetAllRSampleDataWav();
        // Only GetAllRSampleDataWav is timed; counting the bytes and freeing the data run paused,
        // and the freeing makes every pass load from nothing again.
        State.PauseTiming();
        bytes = 0;
        for (const RSampleData& s : sf2->AllSamples)
            bytes += s.Wave.size() * sizeof(int16_t);
        sf2->FreeAllSampleData();
        State.ResumeTiming();
    }
    // The byte count comes from the last pass and is multiplied by the iteration count, since
    // every pass loads the same file.
    State.SetBytesProcessed(static_cast<int64_t>(bytes) * State.iterations());
    State.counters["samples"] = static_cast<double>(sf2->AllSamples.size());
    SetUserMessageSink(nullptr);
}
// Fixed at five iterations because each one loads every sample of the file.
BENCHMARK(BM_LoadAllSamples)->Unit(benchmark::kMillisecond)->Iterations(5);

// A loaded sample asked for again: the lock-free path a note start takes.
void BM_LoadedSampleLookup(benchmark::State& State)
{
    const std::string file = BenchFile();
    if (!std::filesystem::exists(file)) {
        State.SkipWithError("SoundFont not found");
        return;
    }
    auto sf2 = TSf2Riff::Open(file, false).Value();
    // Sample 0 is loaded once before the loop, so every timed call finds it already loaded.
    sf2->GetRSampleDataWav(0);
    for (auto _ : State)
        benchmark::DoNotOptimize(sf2->GetRSampleDataPtr(0, true)->Wave.data());
}
BENCHMARK(BM_LoadedSampleLookup);

} // namespace

BENCHMARK_MAIN();
