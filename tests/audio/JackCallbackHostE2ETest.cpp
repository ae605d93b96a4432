// The callback host on real JACK servers with the dummy driver (scripts/audio-servers.sh):
// one at 44100 Hz (VELOTONE_JACK_SERVER, else the default server) and one at 48000 Hz
// (VELOTONE_JACK48_SERVER), where the back end converts the engine's 44100 Hz blocks.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/PrivateServers.h"
#include "audio/JackTestClient.h"
#include "audio/jack/JackCallbackHost.h"
#include "audio/jack/JackWaveOut.h"
#include "support/TestSupport.h"

using namespace velotone;
using namespace std::chrono_literals;

// The observer client reads the port buffer that our client's process thread wrote, in JACK's
// shared memory; JACK orders the two through futexes in that memory, which ThreadSanitizer
// cannot see. Only the observer's copy is excused.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:velotone::test::TJackTestClient::Process\n";
}

namespace {

struct TServerCase {
    const char* Variable; // names the server
    uint32_t Rate;
    bool Optional; // skipped when Variable is unset; otherwise unset means the default server
};

void PrintTo(const TServerCase& Case, std::ostream* Out)
{
    *Out << Case.Rate << " Hz";
}

std::string ServerName(const TServerCase& Case)
{
    const char* name = std::getenv(Case.Variable);
    return name ? name : "default";
}

// What the engine side sees: call count, frames per call and a 441 Hz tone at 44100 Hz.
struct TEngineSide {
    std::atomic<uint64_t> Calls { 0 }, Frames { 0 }, WrongShape { 0 };
    uint64_t Position = 0; // only the callback thread touches it
    uint32_t Expected = 0;
};

// Frequency from the median spacing of rising zero crossings (interpolated between samples).
// The median ignores the few wrong spacings where a late cycle dropped a period of the
// recording on a loaded machine.
double MeasureFrequency(const float* Samples, size_t Count, uint32_t Rate)
{
    std::vector<double> crossings;
    for (size_t i = 1; i < Count; ++i)
        if (Samples[i - 1] < 0 && Samples[i] >= 0)
            crossings.push_back(double(i - 1) + Samples[i - 1] / (Samples[i - 1] - Samples[i]));
    if (crossings.size() < 3)
        return 0.0;
    std::vector<double> spacing;
    for (size_t i = 1; i < crossings.size(); ++i)
        spacing.push_back(crossings[i] - crossings[i - 1]);
    std::nth_element(spacing.begin(), spacing.begin() + long(spacing.size() / 2), spacing.end());
    return Rate / spacing[spacing.size() / 2];
}

class JackCallbackHostOnServer : public testing::TestWithParam<TServerCase> { };

} // namespace

// About one second on the server: the host names its driver and ports, connects to the first
// two playback ports, calls the engine with whole blocks of BufferSize frames, consumes about
// 44100 engine frames per second of wall time whatever the server's rate, and the tone that
// reaches the server keeps its pitch (441 Hz measured at the server's rate).
TEST_P(JackCallbackHostOnServer, RunsTheEngineAtItsOwnRate)
{
    const TServerCase c = GetParam();
    if (c.Optional && !std::getenv(c.Variable))
        GTEST_SKIP() << c.Variable << " not set: no " << c.Rate
                     << " Hz JACK server (scripts/audio-servers.sh)";
    test::UseJackServer(ServerName(c));
    VELOTONE_REQUIRE_JACK();

    test::TJackTestClient observer("velotone-test-observer");
    ASSERT_TRUE(observer.Ok());
    ASSERT_EQ(observer.Rate(), c.Rate) << "server " << ServerName(c);
    ASSERT_TRUE(observer.AddRecorder(3.0));
    ASSERT_TRUE(observer.Activate());

    TJackCallbackHost host;
    ASSERT_EQ(host.DriverList(), std::vector<std::string>({ "JACK" }));
    ASSERT_TRUE(host.SetDriverIndex(0));
    EXPECT_EQ(host.DriverIndex(), 0);
    EXPECT_EQ(host.DeviceRate(), c.Rate);
    EXPECT_EQ(host.Converting(), c.Rate != 44100);
    const uint32_t period = jack_get_buffer_size(observer.Handle());
    // A period's worth of engine frames; converted, in blocks of at most 128 frames.
    const uint32_t engineFrames = uint32_t((uint64_t(period) * 44100 + c.Rate - 1) / c.Rate);
    if (c.Rate == 44100)
        EXPECT_EQ(host.BufferSize(), engineFrames);
    else
        EXPECT_EQ(host.BufferSize(), EngineBlockFrames(period, c.Rate, 44100));
    EXPECT_LE(host.BufferSize(), c.Rate == 44100 ? engineFrames : std::min(engineFrames, 128u));
    const auto channels = host.OutputChannelNames();
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0], "system:playback_1");
    EXPECT_EQ(channels[1], "system:playback_2");
    // "Show JACK details": the server by its name (not "default" for a named one), rate, period.
    const RCallbackHostDetails details = host.Details();
    EXPECT_EQ(details.Server, ServerName(c));
    EXPECT_EQ(details.SampleRate, c.Rate);
    EXPECT_EQ(details.PeriodFrames, period);
    EXPECT_EQ(details.Ports, channels);

    TEngineSide engine;
    engine.Expected = host.BufferSize();
    host.OnBufferSwitch32 = [&engine](float* const* Out, int Channels, uint32_t Frames) {
        engine.Calls.fetch_add(1, std::memory_order_relaxed);
        engine.Frames.fetch_add(Frames, std::memory_order_relaxed);
        if (Channels < 2 || Frames != engine.Expected)
            engine.WrongShape.fetch_add(1, std::memory_order_relaxed);
        for (uint32_t i = 0; i < Frames; ++i) {
            const float v
                = float(0.5 * std::sin(2 * 3.14159265358979 * 441.0 * double(engine.Position++) / 44100.0));
            Out[0][i] = v;
            Out[1][i] = -v;
        }
    };
    host.SetActive(true);
    ASSERT_TRUE(host.Active());

    // Our left output feeds system:playback_1; the observer records it too.
    std::string ourLeft;
    for (int i = 0; i < 100 && ourLeft.empty(); ++i) {
        for (const auto& port : observer.ConnectionsOf("system:playback_1"))
            if (port.rfind("Velotone", 0) == 0)
                ourLeft = port;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(ourLeft.empty()) << "our output is not connected to system:playback_1";
    EXPECT_FALSE(observer.ConnectionsOf("system:playback_2").empty());
    ASSERT_EQ(jack_connect(observer.Handle(), ourLeft.c_str(), observer.PortName(true).c_str()), 0);

    const uint64_t framesBefore = host.EngineFrames();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const uint64_t framesAfter = host.EngineFrames();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.SetActive(false);
    EXPECT_FALSE(host.Active());
    observer.Stop();

    EXPECT_EQ(engine.WrongShape.load(), 0u);
    EXPECT_GT(engine.Calls.load(), 0u);
    EXPECT_EQ(engine.Frames.load(), host.EngineFrames());
    const double perSecond = double(framesAfter - framesBefore) / seconds;
    RecordProperty("engine_frames_per_second", std::to_string(perSecond));
    // Wide margin: a loaded CI machine may delay the dummy driver's cycles.
    EXPECT_GT(perSecond, 44100 * 0.5);
    EXPECT_LT(perSecond, 44100 * 1.5);

    // The recording starts with silence until our port was connected to the observer.
    const size_t recorded = observer.RecordedFrames();
    ASSERT_GT(recorded, size_t(c.Rate / 10)); // a loaded machine drops cycles: only a little is needed
    const float* samples = observer.Recording().data();
    size_t from = 0;
    while (from < recorded && samples[from] == 0.0f)
        ++from;
    ASSERT_GT(recorded - from, size_t(c.Rate / 10)) << "too little tone recorded";
    from += c.Rate / 50; // skip the first 20 ms (converter settling)
    EXPECT_NEAR(MeasureFrequency(samples + from, recorded - from, c.Rate), 441.0, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Servers, JackCallbackHostOnServer,
    testing::Values(TServerCase { "VELOTONE_JACK_SERVER", 44100, false },
        TServerCase { "VELOTONE_JACK48_SERVER", 48000, true }),
    [](const testing::TestParamInfo<TServerCase>& Info) { return "At" + std::to_string(Info.param.Rate); });

TEST(JackCallbackHost, WithoutADriverNothingRuns)
{
    TJackCallbackHost host;
    EXPECT_EQ(host.DriverIndex(), -1);
    EXPECT_EQ(host.BufferSize(), 0u);
    EXPECT_FALSE(host.SetDriverIndex(3));
    host.SetActive(true); // no driver open: stays inactive
    EXPECT_FALSE(host.Active());
    EXPECT_TRUE(host.SetDriverIndex(-1));
}

// The server changes its period while the engine plays (PipeWire's JACK does so when another
// client asks): the host follows without a gap. On a server of the test's own, so that the
// suite's servers keep their period.
TEST(JackCallbackHost, FollowsAPeriodChangeWithoutGoingSilent)
{
    VELOTONE_SKIP_JACK_UNDER_TSAN();
    if (!test::OnPath("jackd")) {
        if (test::ServerExpected("VELOTONE_EXPECT_JACK"))
            FAIL() << "jackd is not installed although the test run expects sound servers";
        GTEST_SKIP() << "jackd is not installed";
    }
    test::TTempDir dir;
    test::TPrivateJack server("period", dir.Path());
    ASSERT_TRUE(server.Start()) << server.Log();
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    const std::string restore = shared ? shared : "";
    test::UseJackServer(server.ServerName());

    {
        test::TJackTestClient observer("velotone-test-observer");
        ASSERT_TRUE(observer.Ok());
        ASSERT_EQ(jack_get_buffer_size(observer.Handle()), 256u);
        TJackCallbackHost host;
        ASSERT_TRUE(host.SetDriverIndex(0));
        std::atomic<uint64_t> calls { 0 };
        host.OnBufferSwitch32 = [&calls](float* const* Out, int, uint32_t Frames) {
            calls.fetch_add(1, std::memory_order_relaxed);
            std::fill(Out[0], Out[0] + Frames, 0.25f);
            std::fill(Out[1], Out[1] + Frames, 0.25f);
        };
        host.SetActive(true);
        ASSERT_TRUE(host.Active());
        ASSERT_TRUE(test::WaitUntil([&] { return calls.load() > 10; }, 10s));

        ASSERT_EQ(jack_set_buffer_size(observer.Handle(), 1024), 0);
        ASSERT_TRUE(test::WaitUntil([&] { return jack_get_buffer_size(observer.Handle()) == 1024; }, 10s));
        const uint64_t before = host.EngineFrames();
        ASSERT_TRUE(test::WaitUntil([&] { return host.EngineFrames() > before + 44100 / 2; }, 10s))
            << "the engine is still called with the longer period";
        EXPECT_EQ(host.BufferSize(), 256u) << "the engine keeps its block; the pump serves the period";
        EXPECT_FALSE(host.Lost());
        host.SetActive(false);
        host.SetDriverIndex(-1);
    }
    server.Stop(SIGTERM);
    test::UseJackServer(restore.empty() ? "default" : restore);
}

// Wave output over JACK: queued 16-bit blocks come out of our ports in order at the server's
// rate (converted at 48000 Hz, keeping the pitch) and each block is marked done.
TEST_P(JackCallbackHostOnServer, WaveOutputPlaysQueuedBlocksAndMarksThemDone)
{
    const TServerCase c = GetParam();
    if (c.Optional && !std::getenv(c.Variable))
        GTEST_SKIP() << c.Variable << " not set: no " << c.Rate << " Hz JACK server";
    test::UseJackServer(ServerName(c));
    VELOTONE_REQUIRE_JACK();

    test::TJackTestClient observer("velotone-test-observer");
    ASSERT_TRUE(observer.Ok());
    ASSERT_TRUE(observer.AddRecorder(3.0));
    ASSERT_TRUE(observer.Activate());

    TJackWaveOut out;
    out.AutoConnect = false;
    ASSERT_TRUE(out.Open(44100).Ok());
    EXPECT_EQ(out.Open(44100).Code(), TErrorCode::Busy);
    const auto ports = out.OwnPorts();
    ASSERT_EQ(ports, (std::vector<std::string> { "Velotone:out_left", "Velotone:out_right" }));
    EXPECT_TRUE(observer.ConnectionsOf("Velotone:out_left").empty()) << "not connected without AutoConnect";
    ASSERT_EQ(jack_connect(observer.Handle(), ports[0].c_str(), observer.PortName(true).c_str()), 0);

    // 100 blocks of 441 frames: one second of a 441 Hz tone, 6 blocks in flight.
    constexpr int Blocks = 100;
    std::vector<std::vector<int16_t>> frames(20, std::vector<int16_t>(441 * 2));
    std::array<RFrameBlock, 20> blocks {};
    uint64_t position = 0;
    int written = 0, done = 0;
    auto write = [&] {
        RFrameBlock& h = blocks[size_t(written % 20)];
        auto& f = frames[size_t(written % 20)];
        for (int i = 0; i < 441; ++i, ++position) {
            const auto v
                = int16_t(16000 * std::sin(2 * 3.14159265358979 * 441.0 * double(position) / 44100.0));
            f[size_t(2 * i)] = v;
            f[size_t(2 * i + 1)] = v;
        }
        h.Frames = f.data();
        h.FrameCount = 441;
        out.Write(h);
        ++written;
    };
    while (written < 6)
        write();
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (done < Blocks && std::chrono::steady_clock::now() < until) {
        if (blocks[size_t(done % 20)].Done.load(std::memory_order_acquire)) {
            ++done;
            if (written < Blocks)
                write();
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_EQ(done, Blocks) << "every block is played and marked done";
    out.Close();
    observer.Stop();

    const size_t recorded = observer.RecordedFrames();
    const float* samples = observer.Recording().data();
    size_t from = 0;
    while (from < recorded && samples[from] == 0.0f)
        ++from;
    ASSERT_GT(recorded - from, size_t(c.Rate / 4)) << "too little tone recorded";
    from += c.Rate / 50;
    const size_t length = std::min<size_t>(recorded - from, size_t(c.Rate / 2));
    EXPECT_NEAR(MeasureFrequency(samples + from, length, c.Rate), 441.0, 2.0);
}

// Once a server has gone, libjack frees every client of the process at the next open of any
// client. Our client must be closed before that: looking for a server again (as the device
// list does) and then closing the driver must touch no freed memory (AddressSanitizer build).
TEST(JackCallbackHost, ADriverWhoseServerWentAwayClosesSafelyAfterTheNextLookForAServer)
{
    VELOTONE_SKIP_JACK_UNDER_TSAN();
    if (!test::OnPath("jackd")) {
        if (test::ServerExpected("VELOTONE_EXPECT_JACK"))
            FAIL() << "jackd is not installed although the test run expects sound servers";
        GTEST_SKIP() << "jackd is not installed";
    }
    test::TTempDir dir;
    test::TPrivateJack server("gone", dir.Path());
    const char* shared = std::getenv("JACK_DEFAULT_SERVER");
    const std::string restore = shared ? shared : "";
    test::UseJackServer(server.ServerName());
    for (int stop : { SIGTERM, SIGKILL }) {
        SCOPED_TRACE(stop == SIGTERM ? "server terminated" : "server killed");
        ASSERT_TRUE(server.Start()) << server.Log();
        TJackCallbackHost host;
        ASSERT_TRUE(host.SetDriverIndex(0));
        host.OnBufferSwitch32 = [](float* const* Out, int, uint32_t Frames) {
            std::fill(Out[0], Out[0] + Frames, 0.0f);
            std::fill(Out[1], Out[1] + Frames, 0.0f);
        };
        host.SetActive(true);
        server.Stop(stop);
        ASSERT_TRUE(test::WaitUntil([&] { return host.Lost(); }, 10s)) << "the shutdown was noticed";
        EXPECT_TRUE(host.DriverList().empty()) << "no server answers now";
        EXPECT_TRUE(host.OwnPorts().empty());
        host.SetActive(false);
        EXPECT_TRUE(host.SetDriverIndex(-1));

        ASSERT_TRUE(server.Start()) << server.Log();
        EXPECT_EQ(host.DriverList(), std::vector<std::string> { "JACK" });
        ASSERT_TRUE(host.SetDriverIndex(0)) << "a new client on the new server";
        EXPECT_EQ(host.OwnPorts(), (std::vector<std::string> { "Velotone:out_left", "Velotone:out_right" }));
        host.SetDriverIndex(-1);
        server.Stop(SIGTERM);
    }
    test::UseJackServer(restore.empty() ? "default" : restore);
}
