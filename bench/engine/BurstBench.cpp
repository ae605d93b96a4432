// A burst of 4,096 note-ons queued at once and the one drain that applies them, and the same for
// the 4,096 note-offs that follow: what the render cycle pays when a sequencer or a broken
// device floods the input. Each note of the fixture SoundFont gives eight voices (eight zones
// over the whole keyboard), so the 501-slot voice table fills after some sixty notes and the
// rest of the burst meets a full table.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "common/Settings.h"
#include "engine/Controllers.h"
#include "engine/EngineState.h"
#include "engine/MidiIn.h"
#include "fixtures/Sf2Builder.h"
#include "midi/MidiInputDevice.h"
#include "soundfont/Sf2File.h"

namespace velotone {
namespace {

constexpr int ZonesPerNote = 8;
constexpr int BurstNotes = 4096;

std::filesystem::path WriteEightZoneFont()
{
    test::TSf2Builder b;
    std::vector<test::TSf2Zone> zones;
    for (int z = 0; z < ZonesPerNote; ++z) {
        const int s = b.AddSample({ .Name = "wave" + std::to_string(z),
            .Frames = test::TSf2Builder::Sine(2000, 50 + z),
            .LoopStart = 100,
            .LoopEnd = 1900 });
        zones.push_back({ { test::TSf2Gen::Set(54, 1), test::TSf2Gen::Sample(s) } }); // looped
    }
    const int inst = b.AddInstrument({ "eight", zones });
    b.AddPreset({ "Eight", 0, 0, { { { test::TSf2Gen::Inst(inst) } } } });
    auto path = std::filesystem::temp_directory_path() / "velotone-bench-burst.sf2";
    b.WriteTo(path);
    return path;
}

// An engine playing the eight-zone font, as the render thread sees it: running, waiting for the
// loader (every sample is loaded at open), overlapping notes turned off or not.
struct RBurstEngine {
    std::filesystem::path Path = WriteEightZoneFont();
    std::unique_ptr<TSf2Riff> Font;
    TSettings Settings; // the engine keeps a reference
    std::unique_ptr<TEngine> Engine;
    int Marker = 0; // stands for the render thread

    explicit RBurstEngine(bool TurnOffOverlapping)
        : Font(TSf2Riff::Open(Path.string(), true).Value())
        , Engine(std::make_unique<TEngine>(Settings))
    {
        TEngine& e = *Engine;
        e.DefaultSf2 = Font.get();
        e.EngineHalted = false;
        e.WaitForLoader = true;
        e.TurnOffOverlapping = TurnOffOverlapping;
        e.RenderThread = reinterpret_cast<TRender*>(&Marker);
        ResetControllers(e, -1);
    }
    ~RBurstEngine() { std::filesystem::remove(Path); }
};

// Arg: 0 = every note on its own key and channel, 1 = each key struck twice (the second note
// of a key releases the first: overlapping notes are turned off).
void BM_NoteOnBurst(benchmark::State& State)
{
    const bool repeatKeys = State.range(0) != 0;
    RBurstEngine burst(true);
    TEngine& e = *burst.Engine;

    auto queueBurst = [&] {
        for (RVoice& v : e.Voices)
            v.Active = false;
        e.MidiQueue.Clear();
        for (int n = 0; n < BurstNotes; ++n) {
            const int key = repeatKeys ? (n / 2) % 128 : n % 128;
            const int channel = repeatKeys ? (n / 256) % 16 : (n / 128) % 16;
            MidiInProc(&e,
                RMidiInputEvent { static_cast<uint8_t>(0x90 | channel), static_cast<uint8_t>(key), 100, 0 });
        }
    };
    queueBurst();
    DispatchEvents(e); // loads the samples
    int placed = 0;
    for (auto _ : State) {
        State.PauseTiming();
        queueBurst();
        State.ResumeTiming();
        DispatchEvents(e);
        State.PauseTiming();
        placed = 0;
        for (const RVoice& v : e.Voices)
            placed += v.Active.load() ? 1 : 0;
        State.ResumeTiming();
    }
    State.counters["voices"] = placed;
    e.Loader.WaitIdle();
    e.RenderThread = nullptr;
}
BENCHMARK(BM_NoteOnBurst)->ArgName("repeat_keys")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The drain of the note-offs alone, kept out of line so that a profile shows its cost apart
// from the note-on drain before it.
[[gnu::noinline]] void DrainNoteOffs(TEngine& E)
{
    DispatchEvents(E);
}

// 4,096 note-ons (every key of every channel, twice), drained, then their 4,096 note-offs in one
// drain: each finds the voices of its key (the first 62 notes have eight each, the rest none
// and stay queued for two more drains, as a note-off without its note does).
void BM_NoteOffBurst(benchmark::State& State)
{
    RBurstEngine burst(false);
    TEngine& e = *burst.Engine;

    auto queue = [&](uint8_t Status, uint32_t Time) {
        for (int n = 0; n < BurstNotes; ++n)
            MidiInProc(&e,
                RMidiInputEvent { static_cast<uint8_t>(Status | ((n / 128) % 16)),
                    static_cast<uint8_t>(n % 128), 100, Time });
    };
    auto playBurst = [&] {
        for (RVoice& v : e.Voices)
            v.Active = false;
        e.MidiQueue.Clear();
        queue(0x90, 0);
        DispatchEvents(e);
        queue(0x80, 100);
    };
    int stopped = 0;
    for (auto _ : State) {
        State.PauseTiming();
        playBurst();
        State.ResumeTiming();
        DrainNoteOffs(e);
        State.PauseTiming();
        stopped = 0;
        for (const RVoice& v : e.Voices)
            stopped += v.Active.load() && v.StopAt.load() == 4410u ? 1 : 0;
        State.ResumeTiming();
    }
    State.counters["voices_stopped"] = stopped;
    e.Loader.WaitIdle();
    e.RenderThread = nullptr;
}
BENCHMARK(BM_NoteOffBurst)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace velotone
