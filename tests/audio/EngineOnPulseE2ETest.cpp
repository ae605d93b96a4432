// The engine's render thread playing through the system's default output (in CI the PulseAudio
// daemon of scripts/audio-servers.sh with its null sink): blocks flow at the audio rate.

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "audio/SoundServers.h"
#include "audio/rtaudio/RtWaveOut.h"
#include "audio/rtaudio/WaveOutputList.h"
#include "engine/EngineState.h"
#include "engine/SynthRender.h"
#include "support/TestSupport.h"

using namespace velotone;
using namespace std::chrono_literals;

// See RtWaveOutE2ETest.cpp: libpulse's own leaks and unseen hand-overs are not ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libpulse.so\n";
}
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libpulsecommon-16.1.so\ncalled_from_lib:libpulse.so.0\n";
}

namespace {

// Forwards to the real device and counts the blocks queued and played.
class TCountingWaveOut final : public TWaveOutDevice {
public:
    explicit TCountingWaveOut(TWaveOutDevice& Real)
        : Real(Real)
    {
    }
    TStatus Open(uint32_t Rate) override { return Real.Open(Rate); }
    void Write(RFrameBlock& H) override
    {
        Writes.fetch_add(1);
        Real.Write(H);
    }
    void Reset() override { Real.Reset(); }
    void Close() override { Real.Close(); }
    std::string Name() const override { return Real.Name(); }

    std::atomic<int> Writes { 0 };

private:
    TWaveOutDevice& Real;
};

} // namespace

TEST(EngineOnPulse, RenderThreadKeepsBlocksFlowingForASecond)
{
    const auto names = WaveOutputDeviceNames();
    if (names.empty() || names[0] != "Default output (PulseAudio)") {
        if (test::ServerExpected("VELOTONE_EXPECT_PULSE"))
            FAIL() << "PulseAudio not the default output although scripts/audio-servers.sh started it";
        GTEST_SKIP()
            << "no PulseAudio server answering (scripts/audio-servers.sh starts one with a null sink)";
    }
    test::TLogCapture log;
    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    TEngine engine(settings);
    TRtWaveOut device(0);
    TCountingWaveOut counting(device);
    TRenderDevices devices;
    devices.WaveOut = &counting;
    auto render = TRender::Create(engine, devices);
    ASSERT_FALSE(engine.EngineHalted.load()) << "the default output did not open";

    // The null sink needs about a second to settle; then the ring runs at the audio rate.
    std::this_thread::sleep_for(1500ms);
    const int before = counting.Writes.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1000ms);
    const int blocks = counting.Writes.load() - before;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    render->Stop();
    render.reset();

    // 15 ms blocks: about 67 a second. A wide margin: the machine may be busy.
    const double perSecond = blocks / seconds;
    EXPECT_GT(perSecond, 30.0);
    EXPECT_LT(perSecond, 140.0);
    EXPECT_FALSE(log.Contains("waveOutOpen error"));
}
