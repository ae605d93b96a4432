// The drain that carries a program change and the first note of a preset whose samples are not
// loaded yet, with FluidR3_GM: its cost on the thread that runs the render cycle. Live ("queue")
// the note waits in the queue while the loader thread reads; offline ("wait") the cycle waits for
// the loader, which is what reading on the spot used to cost the audio thread.
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "common/Settings.h"
#include "engine/Controllers.h"
#include "engine/EngineState.h"
#include "engine/MidiIn.h"
#include "midi/MidiInputDevice.h"
#include "soundfont/Sf2File.h"

namespace velotone {
namespace {

const char* const FluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

void BM_ProgramChangeAndFirstNote(benchmark::State& State)
{
    if (!std::filesystem::exists(FluidR3)) {
        State.SkipWithError("FluidR3_GM.sf2 not installed");
        return;
    }
    const bool wait = State.range(0) != 0;
    auto font = TSf2Riff::Open(FluidR3, false).Value();
    TSettings settings;
    auto engine = std::make_unique<TEngine>(settings);
    TEngine& e = *engine;
    e.DefaultSf2 = font.get();
    e.EngineHalted = false;
    int marker = 0;
    e.RenderThread = reinterpret_cast<TRender*>(&marker);
    ResetControllers(e, -1);
    uint8_t program = 0;
    for (auto _ : State) {
        State.PauseTiming();
        e.Loader.WaitIdle();
        font->FreeAllSampleData(); // every note is a first use
        for (RVoice& v : e.Voices)
            v.Active = false;
        e.MidiQueue.Clear();
        e.WaitForLoader = wait;
        program = static_cast<uint8_t>((program + 1) % 24);
        MidiInProc(&e, RMidiInputEvent { 0xC0, program, 0, 0 });
        MidiInProc(&e, RMidiInputEvent { 0x90, 60, 100, 0 });
        State.ResumeTiming();
        DispatchEvents(e);
    }
    e.Loader.WaitIdle();
    e.RenderThread = nullptr;
}
BENCHMARK(BM_ProgramChangeAndFirstNote)->ArgName("wait")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace velotone
