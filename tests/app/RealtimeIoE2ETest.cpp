// Nothing on the audio path waits for a disk: velotone --headless plays 24 program changes, each
// with a note, from JACK MIDI to JACK audio under strace, and every read of the SoundFont is made
// by the main thread or the loader thread, never by a thread of the audio path (the JACK
// callbacks, the render thread) nor by any thread with a real-time policy. Every note sounds.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include "support/JackPorts.h"
#include <jack/midiport.h>

#include "app/AppFixture.h"
#include "app/ChildProcess.h"
#include "support/TestSupport.h"

using namespace velotone;
using velotone::test::TSf2Builder;
using velotone::test::TSf2Gen;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr auto StartLimit = 60s;
constexpr auto PlayLimit = 60s;
constexpr auto ExitLimit = 30s;
constexpr int Notes = 24;
constexpr int PeriodsBetweenMessages = 4; // 3 messages a note: about 70 ms a note at 256 frames

bool JackAnswers()
{
    jack_set_error_function([](const char*) {});
    jack_status_t status {};
    jack_client_t* client = jack_client_open("velotone-rtio-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

bool Expected(const char* Variable)
{
    const char* ci = std::getenv("CI");
    const char* expect = std::getenv(Variable);
    return (ci && std::string(ci) == "true") || (expect && std::string(expect) == "1");
}

std::optional<fs::path> FindStrace()
{
    for (const char* dir : { "/usr/bin", "/bin", "/usr/local/bin" })
        if (fs::exists(fs::path(dir) / "strace"))
            return fs::path(dir) / "strace";
    return std::nullopt;
}

// 24 presets, programs 0..23, each playing its own looped sine: each program change is a new
// sample to read from the file.
void WriteProgramsSoundFont(const fs::path& Path)
{
    TSf2Builder b;
    for (int p = 0; p < Notes; ++p) {
        const int s = b.AddSample({ .Name = "tone" + std::to_string(p),
            .Frames = TSf2Builder::Sine(20000, size_t(40 + p)),
            .LoopStart = 0,
            .LoopEnd = uint32_t(20000 / (40 + p) * (40 + p)) });
        const int i = b.AddInstrument(
            { "tone" + std::to_string(p), { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
        b.AddPreset({ "Tone " + std::to_string(p), uint16_t(p), 0, { { { TSf2Gen::Inst(i) } } } });
    }
    b.WriteTo(Path);
}

// A keyboard that plays program change, note-on and note-off for programs 0..23 once told to
// go, and an ear that records the left output.
class TPlayer {
public:
    TPlayer()
    {
        jack_status_t status {};
        Client = jack_client_open("velotone-rtio-test", JackNoStartServer, &status);
        if (!Client)
            return;
        for (int p = 0; p < Notes; ++p) {
            Messages.push_back({ uint8_t(0xC0), uint8_t(p) });
            Messages.push_back({ uint8_t(0x90), uint8_t(60), uint8_t(100) });
            Messages.push_back({ uint8_t(0x80), uint8_t(60), uint8_t(0) });
        }
        Recording.assign(size_t(jack_get_sample_rate(Client)) * 8, 0.0f);
        MidiOut = jack_port_register(Client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        In = jack_port_register(Client, "ear", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(Client, &Process, this);
        jack_set_xrun_callback(Client, &CountXrun, this);
        Active = MidiOut && In && jack_activate(Client) == 0;
    }
    ~TPlayer()
    {
        if (Client) {
            jack_deactivate(Client);
            jack_client_close(Client);
        }
    }
    TPlayer(const TPlayer&) = delete;
    TPlayer& operator=(const TPlayer&) = delete;

    bool Ok() const { return Active; }
    std::vector<std::string> Ports(const char* Type, unsigned long Flags) const
    {
        return test::JackPortNames(Client, Type, Flags);
    }
    bool Connect(const std::string& ProgramAudio, const std::string& ProgramMidi)
    {
        return jack_connect(Client, ProgramAudio.c_str(), jack_port_name(In)) == 0
            && jack_connect(Client, jack_port_name(MidiOut), ProgramMidi.c_str()) == 0;
    }
    void Go() { Playing.store(true); }
    // Periods the server reported late since Go: JACK may have lost or repeated MIDI and audio.
    int Xruns() const { return LateCycles.load(); }
    bool Done() const { return Sent.load() == Messages.size(); }
    size_t Recorded() const { return RecordedFrames.load(); }
    uint32_t Rate() const { return jack_get_sample_rate(Client); }
    // Valid once Stop has returned.
    const std::vector<float>& Samples() const { return Recording; }
    void Stop() { jack_deactivate(Client); }

private:
    static int Process(jack_nframes_t Frames, void* Arg)
    {
        auto* self = static_cast<TPlayer*>(Arg);
        void* midi = jack_port_get_buffer(self->MidiOut, Frames);
        jack_midi_clear_buffer(midi);
        if (!self->Playing.load())
            return 0;
        const size_t next = self->Sent.load();
        if (++self->Periods % PeriodsBetweenMessages == 0 && next < self->Messages.size()) {
            const auto& m = self->Messages[next];
            jack_midi_event_write(midi, 0, m.data(), m.size());
            self->Sent.store(next + 1);
        }
        const auto* in = static_cast<const float*>(jack_port_get_buffer(self->In, Frames));
        const size_t at = self->RecordedFrames.load();
        const size_t n = std::min<size_t>(Frames, self->Recording.size() - at);
        std::copy(in, in + n, self->Recording.begin() + long(at));
        self->RecordedFrames.store(at + n);
        return 0;
    }
    static int CountXrun(void* Arg)
    {
        auto* self = static_cast<TPlayer*>(Arg);
        if (self->Playing.load())
            self->LateCycles.fetch_add(1);
        return 0;
    }

    jack_client_t* Client = nullptr;
    jack_port_t* MidiOut = nullptr;
    jack_port_t* In = nullptr;
    bool Active = false;
    std::vector<std::vector<uint8_t>> Messages;
    std::vector<float> Recording;
    std::atomic<bool> Playing { false };
    std::atomic<size_t> Sent { 0 };
    std::atomic<size_t> RecordedFrames { 0 };
    std::atomic<int> LateCycles { 0 };
    long Periods = 0;
};

// Runs of sound separated by at least MinGap frames of silence.
int CountSoundRuns(const std::vector<float>& Samples, size_t Frames, size_t MinGap)
{
    int runs = 0;
    size_t quiet = MinGap;
    for (size_t i = 0; i < Frames; ++i) {
        if (std::abs(Samples[i]) > 0.01f) {
            if (quiet >= MinGap)
                ++runs;
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return runs;
}

struct RThread {
    std::string Name;
    int Policy = -1; // 0 SCHED_OTHER, 1 SCHED_FIFO, 2 SCHED_RR, ...
};

// Every thread of Pid: its name and scheduling policy, from /proc.
std::map<int, RThread> ThreadsOf(pid_t Pid)
{
    std::map<int, RThread> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(Pid) / "task", ec)) {
        RThread t;
        std::getline(std::ifstream(task.path() / "comm"), t.Name);
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i) { }
        t.Policy = std::atoi(field.c_str());
        threads[std::stoi(task.path().filename().string())] = t;
    }
    return threads;
}

std::optional<pid_t> ChildOf(pid_t Parent)
{
    std::ifstream children(
        fs::path("/proc") / std::to_string(Parent) / "task" / std::to_string(Parent) / "children");
    pid_t child = 0;
    if (children >> child)
        return child;
    return std::nullopt;
}

} // namespace

TEST(RealtimeIo, NoSoundFontReadOnTheAudioPathAndEveryNoteSounds)
{
    if (!JackAnswers()) {
        if (Expected("VELOTONE_EXPECT_JACK"))
            FAIL() << "no JACK server answers although the test run started one";
        GTEST_SKIP() << "no JACK server answers; scripts/audio-servers.sh starts one with the dummy driver";
    }
    const auto strace = FindStrace();
    if (!strace)
        GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
    if (std::system((strace->string() + " -f -qq -o /dev/null true >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "strace cannot trace here (ptrace not permitted)";

    test::TTempDir dir;
    const fs::path program = dir / "program" / "velotone";
    fs::create_directories(program.parent_path());
    fs::copy_file(VELOTONE_PROGRAM, program);
    const fs::path soundFont = dir / "programs.sf2";
    WriteProgramsSoundFont(soundFont);
    // "Realtime" asks for a real-time render thread; it gets one where the system allows it. No
    // reverb: its tail would join the notes.
    test::WriteTextFile(dir / "config" / "Orvalis" / "Velotone.ini",
        "[Options]\nMidiInputPort0=-1\nThread priority level=0\n[Reveeerb]\nState=0\n[Files]\nDefault "
        "SoundFont="
            + soundFont.string() + "\n");
    // LeakSanitizer stops the world with ptrace, which strace holds.
    const std::map<std::string, std::string> env { { "XDG_CONFIG_HOME", (dir / "config").string() },
        { "ASAN_OPTIONS", "detect_leaks=0" } };

    std::optional<int> midiIndex;
    {
        test::TChildProcess list(program.string(), { "--list-ports" }, env, (dir / "list.err").string());
        while (auto line = list.ReadLine(StartLimit))
            if (line->find(": Velotone (JACK MIDI)") != std::string::npos)
                midiIndex = std::atoi(line->c_str());
        ASSERT_EQ(list.WaitForExit(ExitLimit), 0) << test::ReadTextFile(dir / "list.err");
    }
    ASSERT_TRUE(midiIndex) << "--list-ports shows no JACK MIDI input";

    // One play of the 24 notes under strace. JACK loses or repeats MIDI and audio of the periods it reports
    // late (an xrun), so a play with xruns that lost a note is played again, and only a play without any is
    // held to every note. Who touches the SoundFont is checked in every play.
    struct RPlay {
        int Runs = 0, Reads = 0, LoaderAccesses = 0, Xruns = 0;
    };
    auto playOnce = [&](int Attempt, RPlay& Result) {
        TPlayer player;
        ASSERT_TRUE(player.Ok());
        const auto audioBefore = player.Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
        const auto midiBefore = player.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);

        const fs::path trace = dir / ("strace" + std::to_string(Attempt) + ".txt");
        test::TChildProcess traced(strace->string(),
            { "-f", "--seccomp-bpf", "-qq", "-y", "-e", "trace=open,openat,read,pread64,readv,preadv,preadv2",
                "-o", trace.string(), program.string(), "--headless", "--jack", "--midi-port",
                std::to_string(*midiIndex) },
            env, (dir / ("run" + std::to_string(Attempt) + ".err")).string());
        ASSERT_TRUE(traced.Started());
        ASSERT_TRUE(traced.WaitForLine("Velotone ON", StartLimit))
            << test::ReadTextFile(dir / ("run" + std::to_string(Attempt) + ".err"));
        const auto pid = ChildOf(traced.Pid);
        ASSERT_TRUE(pid) << "the program under strace";

        auto added = [](const std::vector<std::string>& Now, const std::vector<std::string>& Before) {
            std::vector<std::string> ports;
            for (const std::string& p : Now)
                if (std::find(Before.begin(), Before.end(), p) == Before.end())
                    ports.push_back(p);
            std::sort(ports.begin(), ports.end());
            return ports;
        };
        const auto ourAudio = added(player.Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput), audioBefore);
        const auto ourMidi = added(player.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput), midiBefore);
        ASSERT_EQ(ourAudio.size(), 2u);
        ASSERT_EQ(ourMidi.size(), 1u);
        ASSERT_TRUE(player.Connect(ourAudio[0], ourMidi[0]));

        player.Go();
        const auto until = std::chrono::steady_clock::now() + PlayLimit;
        while (!player.Done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(player.Done()) << "the keyboard did not get its messages out";
        const size_t end = player.Recorded() + player.Rate() / 2; // the last release and then some
        while (player.Recorded() < end && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);

        const std::map<int, RThread> threads = ThreadsOf(*pid);
        ASSERT_EQ(::kill(*pid, SIGTERM), 0);
        EXPECT_EQ(traced.WaitForExit(ExitLimit), 0)
            << test::ReadTextFile(dir / ("run" + std::to_string(Attempt) + ".err"));
        player.Stop();

        const size_t frames = std::min(player.Recorded(), player.Samples().size());
        Result.Runs = CountSoundRuns(player.Samples(), frames, player.Rate() / 100);
        Result.Xruns = player.Xruns();

        // Who touched the SoundFont: strace -y prints the path of every descriptor.
        std::ifstream lines(trace);
        std::map<int, int> accessesByThread;
        int reads = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(soundFont.string()) == std::string::npos)
                continue;
            const int tid = std::atoi(line.c_str());
            ++accessesByThread[tid];
            reads += line.find("pread64(") != std::string::npos ? 1 : 0;
        }
        Result.Reads = reads;
        std::string who;
        for (const auto& [tid, t] : threads)
            who += std::to_string(tid) + " " + t.Name + " policy " + std::to_string(t.Policy) + "\n";
        int loaderAccesses = 0;
        for (const auto& [tid, count] : accessesByThread) {
            const auto it = threads.find(tid);
            ASSERT_NE(it, threads.end())
                << "thread " << tid << " (gone before the end) touched the SoundFont " << count
                << " times; threads:\n"
                << who;
            const RThread& t = it->second;
            EXPECT_TRUE(t.Policy != 1 && t.Policy != 2 && t.Policy != 6)
                << "thread " << tid << " " << t.Name << " with a real-time policy touched the SoundFont";
            EXPECT_TRUE(tid == *pid || t.Name == "velotone-loader")
                << "thread " << tid << " " << t.Name << " touched the SoundFont " << count
                << " times; threads:\n"
                << who;
            if (t.Name == "velotone-loader")
                loaderAccesses += count;
        }
        Result.LoaderAccesses = loaderAccesses;
        RecordProperty("threads", who);
    };

    RPlay play;
    constexpr int Attempts = 3;
    for (int attempt = 1; attempt <= Attempts; ++attempt) {
        SCOPED_TRACE("play " + std::to_string(attempt));
        play = RPlay {};
        playOnce(attempt, play);
        if (HasFatalFailure())
            return;
        const bool allSounded = play.Runs == Notes && play.Reads >= Notes && play.LoaderAccesses >= Notes;
        if (allSounded || play.Xruns == 0)
            break;
        RecordProperty("xruns" + std::to_string(attempt), play.Xruns);
        if (attempt == Attempts)
            GTEST_SKIP() << "JACK reported late periods in every play (" << play.Xruns
                         << " in the last): lost MIDI cannot be told from a lost note on this machine";
    }
    // Every note sounds: 24 separate runs of sound (a note, its 15 ms release, then silence until
    // the next program change and note), and the loader thread read each preset's sample.
    EXPECT_EQ(play.Runs, Notes);
    EXPECT_GE(play.Reads, Notes) << "each preset's sample is read with pread";
    EXPECT_GE(play.LoaderAccesses, Notes) << "the loader thread read the samples";
}
