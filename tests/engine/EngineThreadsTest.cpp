// The MIDI input thread, the render thread and the main thread at work together on one engine.
#include <atomic>
#include <random>
#include <thread>

#include "EngineFixture.h"
#include "FakeDevices.h"
#include "audio/file/WaveFileDevice.h"
#include "engine/SynthRender.h"

using namespace velotone;
using namespace velotone::test;

TEST(EngineThreads, InputHammeredWhileRenderingLeavesNoStuckNote)
{
    TLogCapture log; // thousands of controller lines
    TTempDir dir;
    SineFont().WriteTo(dir / "default.sf2");
    auto font = TSf2Riff::Open((dir / "default.sf2").string(), true).Value();
    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    TEngine engine(settings);
    engine.DefaultSf2 = font.get();
    TWaveFileDevice file((dir / "out.wav").string(), TFilePacing::AsFastAsPossible);
    TRenderDevices devices;
    devices.WaveOut = &file;
    auto render = TRender::Create(engine, devices);
    ASSERT_FALSE(engine.EngineHalted.load());

    auto send = [&](uint8_t Status, uint8_t D1, uint8_t D2, uint32_t T) {
        MidiInProc(&engine, RMidiInputEvent { Status, D1, D2, T });
    };
    std::atomic<bool> inputDone { false };
    std::thread input([&] {
        std::mt19937 rng(7);
        const uint8_t controllers[] = { 1, 7, 10, 11, 64, 121, 0, 6 };
        uint32_t t = 0;
        for (int i = 0; i < 10000; ++i) {
            const uint8_t c = rng() % 16;
            const uint8_t key = 30 + rng() % 60;
            t += rng() % 3;
            switch (rng() % 8) {
            case 0:
            case 1:
            case 2:
                send(0x90 | c, key, 1 + rng() % 126, t);
                send(0x80 | c, key, 0, t + rng() % 40);
                break;
            case 3:
                send(0xB0 | c, controllers[rng() % 8], rng() % 128, t);
                break;
            case 4:
                send(0xE0 | c, rng() % 128, rng() % 128, t);
                break;
            case 5:
                send(0xC0 | c, rng() % 128, 0, t);
                break;
            case 6:
                send(0xA0 | c, key, rng() % 128, t);
                break;
            default:
                send(0x90 | c, key, 0, t); // velocity-0 note-off
                break;
            }
            if (i % 100 == 99) {
                // A dense stream (about 150 events a block) that still moves with the rendering,
                // as live input does, so the queue never overflows even under the sanitizers.
                const uint64_t frames = file.FramesWritten();
                for (int wait = 0; wait < 25000 && file.FramesWritten() == frames; ++wait)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        for (uint8_t c = 0; c < 16; ++c)
            send(0xB0 | c, 64, 0, t); // pedals up
        inputDone = true;
    });
    // The main thread meanwhile uses its own controls.
    while (!inputDone.load()) {
        render->AllTrackNotesOff(3);
        render->ResetControllers();
        render->LatencyChanged = true;
        TDisplaySnapshot snapshot;
        render->TakeDisplay(snapshot);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    input.join();
    // Every note got its note-off: the voices all fade out (slowly under the sanitizers).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (engine.ActiveVoices.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(engine.ActiveVoices.load(), 0);
    render->Stop();
    render.reset();
    EXPECT_FALSE(engine.MidiQueue.HasEvents());
    EXPECT_EQ(engine.MidiQueue.Dropped.load(), 0u);
}
