// The program keeps playing when its sound server goes away and comes back. Each test starts
// and kills servers of its own (tests/app/PrivateServers.h), never the suite's shared ones:
//  - JACK (callback output and JACK MIDI on one client): the server is killed and started
//    again; the program connects again by itself and the next note is heard;
//  - PulseAudio (wave output; MIDI through the suite's JACK server): the daemon is killed and
//    started again; while it is away the render thread stays idle, then sound comes back.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/JackListener.h"
#include "app/PrivateServers.h"
#include "app/ProgramFixture.h"
#include "settings/IniFile.h"

#ifdef VELOTONE_TEST_PULSE_SIMPLE
#include <pulse/error.h>
#include <pulse/simple.h>
#endif

using namespace velotone;
using namespace velotone::test;
using namespace std::chrono_literals;

// libpulse's threaded main loop (behind pa_simple, which the ears use) hands data between its
// threads in ways ThreadSanitizer does not follow; its reports are not about our code.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libpulsecommon-16.1.so\ncalled_from_lib:libpulse.so.0\n";
}

namespace {

constexpr auto ServerBackLimit = 30s; // a safety limit: the program retries every second

#define REQUIRE_PROGRAM(Name)                                                                                \
    do {                                                                                                     \
        if (!OnPath(Name)) {                                                                                 \
            if (JackExpected())                                                                              \
                FAIL() << Name " is not installed although the test run expects sound servers";              \
            GTEST_SKIP() << Name " is not installed (scripts/install-deps.sh installs it)";                  \
        }                                                                                                    \
    } while (0)

// Plays one note through the program on the JACK server the listener is on: the listener's keys
// go to Velotone:midi_in; the program's outputs (Ports) go to its ears. True when it was heard
// on both sides.
bool NoteIsHeard(TListener& Listener, const std::vector<std::string>& Ports)
{
    if (!Listener.Ok() || Ports.size() != 2 || !Listener.ConnectToEar(Ports[0], 0)
        || !Listener.ConnectToEar(Ports[1], 1) || !Listener.ConnectKeysTo("Velotone:midi_in"))
        return false;
    const bool heard = Listener.PlayUntilHeard(
                           60, [&] { return Listener.PeakAfter(0) > 0.01f && Listener.PeakAfter(1) > 0.01f; },
                           std::chrono::steady_clock::now() + 20s)
        > 0;
    Listener.Send(0x80, 60, 0);
    WaitUntil([&] { return Listener.Sent(); }, 20s);
    return heard;
}

// CPU time (user + system, in clock ticks) of the program's thread named Name; -1 when none.
long ThreadTicks(pid_t Pid, const std::string& Name)
{
    const fs::path tasks = fs::path("/proc") / std::to_string(Pid) / "task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != Name)
            continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        return utime + stime;
    }
    return -1;
}

class ServerLoss : public HeadlessProgram {
protected:
    void SetUp() override
    {
        HeadlessProgram::SetUp();
        const char* shared = std::getenv("JACK_DEFAULT_SERVER");
        SharedJack = shared ? shared : "";
    }
    void TearDown() override
    {
        // This process's own JACK clients go back to the suite's server.
        if (SharedJack.empty())
            ::unsetenv("JACK_DEFAULT_SERVER");
        else
            ::setenv("JACK_DEFAULT_SERVER", SharedJack.c_str(), 1);
    }

    std::string SharedJack;
};

} // namespace

TEST_F(ServerLoss, JackServerKilledAndStartedAgainThePlayerReconnectsAndPlaysOn)
{
    REQUIRE_PROGRAM("jackd");
    TPrivateJack server("loss", Dir.Path());
    ASSERT_TRUE(server.Start()) << "jackd did not start:\n" << server.Log();
    ::setenv("JACK_DEFAULT_SERVER", server.ServerName().c_str(), 1);
    ExtraEnv["JACK_DEFAULT_SERVER"] = server.ServerName();

    WriteTextFile(Ini, FixtureSettings(SoundFont, -1));
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex);
    auto program = Start({ "--headless", "--jack", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    ASSERT_TRUE(program->WaitForLine("Velotone ON", StartLimit)) << StderrOf("run.err");
    const std::vector<std::string> outputs { "Velotone:out_left", "Velotone:out_right" };
    {
        TListener listener;
        EXPECT_TRUE(NoteIsHeard(listener, outputs)) << "before the server went away";
    }

    server.Stop(SIGKILL);
    ASSERT_TRUE(program->WaitForLine("Audio output lost: JACK", ServerBackLimit)) << StderrOf("run.err");
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(program->WaitForLine("Audio output back: JACK", ServerBackLimit)) << StderrOf("run.err");
    {
        TListener listener;
        ASSERT_TRUE(listener.Ok());
        EXPECT_TRUE(WaitUntil(
            [&] {
                return listener.ConnectionsOf("Velotone:out_left")
                    == std::vector<std::string> { "system:playback_1" };
            },
            10s))
            << "the new client's outputs are connected again";
        EXPECT_TRUE(NoteIsHeard(listener, outputs)) << "after the server came back";
    }

    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
    const std::string err = StderrOf("run.err");
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("Velotone-01"), std::string::npos) << "one client at a time";
}

// A JACK server that hangs (stopped) when the program is asked to end: libjack's calls on the
// way out never return. The settings are written before any device closes, each close is
// bounded, and the program ends.
TEST_F(ServerLoss, JackServerHungAtSigtermTheSettingsAreWrittenAndTheProgramEnds)
{
    REQUIRE_PROGRAM("jackd");
    TPrivateJack server("hung", Dir.Path());
    ASSERT_TRUE(server.Start()) << "jackd did not start:\n" << server.Log();
    ::setenv("JACK_DEFAULT_SERVER", server.ServerName().c_str(), 1);
    ExtraEnv["JACK_DEFAULT_SERVER"] = server.ServerName();

    // "Num buffers" is not in the file: only the write at exit puts it there.
    WriteTextFile(Ini, FixtureSettings(SoundFont, -1));
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex);
    auto program = Start({ "--headless", "--jack", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    ASSERT_TRUE(program->WaitForLine("Velotone ON", StartLimit)) << StderrOf("run.err");

    server.Signal(SIGSTOP);
    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    const auto code = program->WaitForExit(ExitLimit);
    server.Signal(SIGCONT);
    ASSERT_TRUE(code.has_value()) << "still running with the server stopped\n" << StderrOf("run.err");
    EXPECT_EQ(*code, 0) << StderrOf("run.err");
    EXPECT_NE(StderrOf("run.err").find("left behind"), std::string::npos) << StderrOf("run.err");
    const TIniFile ini(Ini.string());
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", -1), 6);
    EXPECT_EQ(ini.ReadString("Options", "Added by hand", ""), "kept");
}

#ifdef VELOTONE_TEST_PULSE_SIMPLE

namespace {

// Records the null sink's monitor of a PulseAudio daemon and keeps the peak it heard.
class TPulseEars {
public:
    explicit TPulseEars(const std::string& Server)
    {
        const pa_sample_spec spec { PA_SAMPLE_S16LE, 44100, 2 };
        int error = 0;
        Stream = pa_simple_new(Server.c_str(), "velotone-test-ears", PA_STREAM_RECORD,
            (std::string(TPrivatePulse::SinkName) + ".monitor").c_str(), "monitor", &spec, nullptr, nullptr,
            &error);
        if (Stream)
            Reader = std::thread([this] { Read(); });
    }
    ~TPulseEars()
    {
        Quit = true;
        if (Reader.joinable())
            Reader.join();
        if (Stream)
            pa_simple_free(Stream);
    }
    bool Ok() const { return Stream != nullptr; }
    int Peak() const { return PeakSeen.load(); }
    void ForgetPeak() { PeakSeen = 0; }

private:
    void Read()
    {
        int16_t buffer[2 * 441];
        int error = 0;
        while (!Quit.load() && pa_simple_read(Stream, buffer, sizeof buffer, &error) == 0)
            for (int16_t v : buffer)
                if (std::abs(int(v)) > PeakSeen.load())
                    PeakSeen = std::abs(int(v));
    }

    pa_simple* Stream = nullptr;
    std::thread Reader;
    std::atomic<bool> Quit { false };
    std::atomic<int> PeakSeen { 0 };
};

// Sends one note to the program's JACK MIDI input and waits until the ears hear it.
bool PulseNoteIsHeard(TPulseEars& Ears)
{
    TListener keys;
    if (!keys.Ok() || !keys.ConnectKeysTo("Velotone:midi_in"))
        return false;
    Ears.ForgetPeak();
    const bool heard = keys.PlayUntilHeard(
                           60, [&] { return Ears.Peak() > 300; }, std::chrono::steady_clock::now() + 20s)
        > 0;
    keys.Send(0x80, 60, 0);
    WaitUntil([&] { return keys.Sent(); }, 20s);
    return heard;
}

} // namespace

TEST_F(ServerLoss, PulseAudioKilledAndStartedAgainTheRenderThreadStaysIdleAndSoundComesBack)
{
    REQUIRE_PROGRAM("pulseaudio");
    REQUIRE_JACK(); // the notes come in through the suite's JACK server
    TPrivatePulse pulse(Dir / "pulse");
    ASSERT_TRUE(pulse.Start()) << "pulseaudio did not start; see its log in " << (Dir / "pulse");
    ExtraEnv["PULSE_SERVER"] = pulse.Address();

    WriteTextFile(Ini, FixtureSettings(SoundFont, -1));
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex);
    auto program = Start({ "--headless", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    const auto on = program->WaitForLine("Velotone ON", StartLimit);
    ASSERT_TRUE(on) << StderrOf("run.err");
    ASSERT_NE(on->find("\"Default output (PulseAudio)\""), std::string::npos) << *on;
    {
        TPulseEars ears(pulse.Address());
        ASSERT_TRUE(ears.Ok());
        EXPECT_TRUE(PulseNoteIsHeard(ears)) << "before the daemon went away\n" << StderrOf("run.err");
    }

    pulse.Stop(SIGKILL);
    ASSERT_TRUE(program->WaitForLine("Audio output lost: Default output (PulseAudio)", ServerBackLimit))
        << StderrOf("run.err");
    // While the daemon is away the render thread does not spin: over two seconds it uses a small
    // share of one core (a spinning thread would use all of it).
    const long ticksBefore = ThreadTicks(program->Pid, "velotone-render");
    ASSERT_GE(ticksBefore, 0) << "no thread named velotone-render";
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(2s);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds
        = double(ThreadTicks(program->Pid, "velotone-render") - ticksBefore) / double(::sysconf(_SC_CLK_TCK));
    RecordProperty("render_thread_cpu_share_while_lost", std::to_string(cpuSeconds / seconds));
    EXPECT_LT(cpuSeconds / seconds, 0.2);

    ASSERT_TRUE(pulse.Start());
    ASSERT_TRUE(program->WaitForLine("Audio output back: Default output (PulseAudio)", ServerBackLimit))
        << StderrOf("run.err");
    {
        TPulseEars ears(pulse.Address());
        ASSERT_TRUE(ears.Ok());
        EXPECT_TRUE(PulseNoteIsHeard(ears)) << "after the daemon came back\n" << StderrOf("run.err");
    }

    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
    const std::string err = StderrOf("run.err");
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    // Repeated write errors are not a flood: a few lines, then one saying the device is gone.
    size_t errors = 0;
    for (size_t at = err.find("audio write error"); at != std::string::npos;
         at = err.find("audio write error", at + 1))
        ++errors;
    EXPECT_LE(errors, 3u) << err;
}

#endif
