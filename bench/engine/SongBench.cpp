// The cost of a whole song per voice-sample, ours and FluidSynth's (through its API), on the same
// song and SoundFont: one core, reverb and chorus off, sample data already in memory (a first
// pass loads ours; FluidSynth loads everything when it opens the file), blocks of 661 frames.
// Counter "ns/voice-sample" = render time / sum over blocks of (sounding voices x frames); both
// count a stereo pair as two voices.
//
//   VELOTONE_BENCH_SONG  the song (default: bench/workloads/polyphony_stress.mid, written by
//                        make_workloads.py into the build folder by the bench target)
//   VELOTONE_BENCH_SF2   the SoundFont (default /usr/share/sounds/sf2/FluidR3_GM.sf2)
//   VELOTONE_BENCH_SECONDS  audio rendered per iteration (default 30)
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef VELOTONE_BENCH_FLUIDSYNTH
#include <fluidsynth.h>
#endif

#include "RenderInputs.h"
#include "RenderSession.h"
#include "common/Log.h"

namespace velotone {
namespace {

constexpr uint32_t BlockFrames = 661;

std::string Env(const char* Name, const char* Default)
{
    const char* value = std::getenv(Name);
    return value && *value ? value : Default;
}

std::string SongPath()
{
    return Env("VELOTONE_BENCH_SONG", VELOTONE_BENCH_DEFAULT_SONG);
}
std::string SoundFontPath()
{
    return Env("VELOTONE_BENCH_SF2", "/usr/share/sounds/sf2/FluidR3_GM.sf2");
}
double Seconds()
{
    return std::atof(Env("VELOTONE_BENCH_SECONDS", "30").c_str());
}
// Our render threads: VELOTONE_BENCH_THREADS=2 measures the second thread with every sample in
// memory (no loader beside it).
int RenderThreads()
{
    return Env("VELOTONE_BENCH_THREADS", "1") == "2" ? 2 : 1;
}

void Report(benchmark::State& State, double VoiceFrames, double Blocks, double Frames)
{
    State.counters["ns/voice-sample"] = benchmark::Counter(
        VoiceFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    State.counters["voices"] = Blocks > 0 ? VoiceFrames / Frames : 0.0;
}

// Renders the song once through a fresh engine; returns the sum of voices x frames.
double RenderOurs(TSf2Riff& Font, const TMidiFile& Song, uint64_t Frames, std::vector<int16_t>& Block)
{
    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    settings.ReverbOn = false;
    settings.RenderThreads = RenderThreads();
    TRenderSession session(settings, Font, nullptr, Song, BlockFrames);
    if (!session.Start())
        return 0.0;
    double voiceFrames = 0.0;
    while (session.FramesRendered() < Frames) {
        session.RenderBlock(Block.data());
        voiceFrames += static_cast<double>(session.ActiveVoices()) * BlockFrames;
    }
    session.Stop();
    return voiceFrames;
}

void BM_SongVelotone(benchmark::State& State)
{
    TMidiFile song;
    std::unique_ptr<TSf2Riff> font;
    if (!LoadSong(SongPath(), song) || !(font = OpenSoundFont(SoundFontPath()))) {
        State.SkipWithError("song or SoundFont missing (VELOTONE_BENCH_SONG, VELOTONE_BENCH_SF2)");
        return;
    }
    SetLogToStderr(false);
    const auto frames = static_cast<uint64_t>(Seconds() * SampleRate);
    std::vector<int16_t> block(2 * BlockFrames);
    RenderOurs(*font, song, frames, block); // loads the samples the song uses
    double voiceFrames = 0.0;
    for (auto _ : State)
        voiceFrames = RenderOurs(*font, song, frames, block);
    Report(State, voiceFrames, static_cast<double>(frames) / BlockFrames, static_cast<double>(frames));
}
BENCHMARK(BM_SongVelotone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#ifdef VELOTONE_BENCH_FLUIDSYNTH
void BM_SongFluidSynth(benchmark::State& State)
{
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 44100.0);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_settings_setint(settings, "synth.polyphony", 512); // no voice stealing
    fluid_settings_setint(settings, "synth.cpu-cores", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (fluid_synth_sfload(synth, SoundFontPath().c_str(), 1) == FLUID_FAILED) {
        State.SkipWithError("FluidSynth cannot open the SoundFont");
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
        return;
    }
    const auto frames = static_cast<uint64_t>(Seconds() * SampleRate);
    std::vector<float> left(BlockFrames), right(BlockFrames);
    double voiceFrames = 0.0;
    for (auto _ : State) {
        fluid_synth_system_reset(synth);
        fluid_player_t* player = new_fluid_player(synth);
        fluid_player_add(player, SongPath().c_str());
        fluid_player_play(player);
        voiceFrames = 0.0;
        for (uint64_t done = 0; done < frames; done += BlockFrames) {
            fluid_synth_write_float(synth, BlockFrames, left.data(), 0, 1, right.data(), 0, 1);
            voiceFrames += static_cast<double>(fluid_synth_get_active_voice_count(synth)) * BlockFrames;
        }
        fluid_player_stop(player);
        delete_fluid_player(player);
    }
    Report(State, voiceFrames, static_cast<double>(frames) / BlockFrames, static_cast<double>(frames));
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
}
BENCHMARK(BM_SongFluidSynth)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

} // namespace
} // namespace velotone
