// jalv, a real LV2 host, runs the installed plugin as a JACK client with no state saved: it
// plays notes sent to its MIDI input port from the system's General MIDI SoundFont, and the
// latency the plugin reports reaches JACK.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <jack/jack.h>

#include <gtest/gtest.h>

#include "audio/JackTestClient.h"
#include "lv2/Lv2Host.h"
#include "support/TestSupport.h"

extern char** environ;

namespace velotone::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const JalvClient = "velotone-jalv-test";

// jalv with its console front end: it runs until its standard input ends, so the test holds the
// input open and closes it to stop it.
class TJalv {
public:
    TJalv(const fs::path& Log)
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(
            &actions, STDOUT_FILENO, Log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const std::string lv2Path = std::string("LV2_PATH=") + VELOTONE_LV2_PATH;
        std::vector<std::string> env { lv2Path };
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("LV2_PATH=", 0) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = "jalv", nameFlag = "-n", name = JalvClient, uri = VelotonePluginUri;
        char* argv[] = { program.data(), nameFlag.data(), name.data(), uri.data(), nullptr };
        if (::posix_spawnp(&Pid, "jalv", &actions, nullptr, argv, envp.data()) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        Input = in[1];
    }
    ~TJalv() { Stop(); }
    TJalv(const TJalv&) = delete;
    TJalv& operator=(const TJalv&) = delete;

    bool Running() const { return Pid > 0 && ::waitpid(Pid, nullptr, WNOHANG) == 0; }
    // Ends jalv as a user would (end of input), then by signal if it does not go. Its exit status.
    int Stop()
    {
        if (Pid <= 0)
            return Status;
        if (Input >= 0)
            ::close(Input);
        Input = -1;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(Pid, &Status, WNOHANG) == Pid) {
                Pid = -1;
                return Status;
            }
            std::this_thread::sleep_for(50ms);
        }
        ::kill(Pid, SIGTERM);
        std::this_thread::sleep_for(1s);
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &Status, 0);
        Pid = -1;
        return Status;
    }

private:
    pid_t Pid = -1;
    int Input = -1;
    int Status = -1;
};

bool OnPath(const char* Program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (::access((fs::path(dir) / Program).c_str(), X_OK) == 0)
            return true;
    return false;
}

std::string ReadFile(const fs::path& Path)
{
    std::ifstream in(Path);
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST(Lv2Jalv, PlaysFromAJackMidiPortWithNoStateSaved)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the bundle of a sanitizer build loads only into a sanitized program, not into jalv";
#endif
    if (!TLv2World::Get().Plugin())
        GTEST_SKIP() << TLv2World::Get().Problem() << " (the lv2_install_bundle test installs it)";
    if (!OnPath("jalv"))
        GTEST_SKIP() << "jalv not installed (Debian package jalv)";
    VELOTONE_REQUIRE_JACK();
    if (!fs::exists("/usr/share/sounds/sf2/default-GM.sf2"))
        GTEST_SKIP() << "no system General MIDI SoundFont (/usr/share/sounds/sf2/default-GM.sf2)";

    TTempDir dir;
    TJalv jalv(dir / "jalv.log");
    TJackTestClient client("velotone-jalv-check");
    ASSERT_TRUE(client.Ok());
    // A C major chord every 40 periods, each note held until the next chord: 24 chords.
    std::vector<std::vector<uint8_t>> messages;
    for (int i = 0; i < 24; ++i) {
        const auto key = static_cast<uint8_t>(60 + (i % 3) * 4);
        messages.push_back({ 0x90, key, 100 });
    }
    ASSERT_TRUE(client.AddSender(messages, 40));
    ASSERT_TRUE(client.AddRecorder(8.0));
    ASSERT_TRUE(client.Activate());

    // jalv's ports appear once it has instantiated the plugin (which opens the SoundFont).
    const std::string prefix = std::string(JalvClient) + ":";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<std::string> ports;
    while (std::chrono::steady_clock::now() < deadline && jalv.Running()) {
        ports = client.Ports(nullptr, 0);
        if (std::find(ports.begin(), ports.end(), prefix + "out_l") != ports.end()
            && std::find(ports.begin(), ports.end(), prefix + "midi_in") != ports.end())
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(jalv.Running()) << ReadFile(dir / "jalv.log");
    ASSERT_EQ(jack_connect(client.Handle(), client.PortName(false).c_str(), (prefix + "midi_in").c_str()), 0)
        << ReadFile(dir / "jalv.log");
    ASSERT_EQ(jack_connect(client.Handle(), (prefix + "out_l").c_str(), client.PortName(true).c_str()), 0);

    while (client.RecordedFrames() < client.Recording().size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    // jalv hands the latency the plugin reports on to JACK (jalv 1.6 as the playback latency of
    // its outputs and the capture latency of its inputs; either way round counts here).
    uint32_t latency = 0;
    for (const char* port : { "out_l", "midi_in" })
        for (const jack_latency_callback_mode_t mode : { JackCaptureLatency, JackPlaybackLatency }) {
            jack_latency_range_t range {};
            jack_port_get_latency_range(
                jack_port_by_name(client.Handle(), (prefix + port).c_str()), mode, &range);
            latency = std::max(latency, range.max);
        }
    client.Stop();
    EXPECT_GT(client.Sent(), 10u);
    const std::vector<float>& rec = client.Recording();
    double sum = 0.0;
    float peak = 0.0f;
    for (float s : rec) {
        sum += static_cast<double>(s) * s;
        peak = std::max(peak, std::fabs(s));
    }
    const double rms = rec.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(rec.size()));
    EXPECT_GT(peak, 0.01f) << "jalv played nothing; its output:\n" << ReadFile(dir / "jalv.log");
    EXPECT_GT(rms, 0.001);
    EXPECT_LT(peak, 1.0f);

    jalv.Stop();
    // The latency the plugin reports to a host of its own at the same rate.
    TLv2Instance plugin({ .Rate = 44100.0, .MaxBlock = 256, .Worker = TWorkerMode::None, .Options = false });
    ASSERT_TRUE(plugin.Ok()) << plugin.Problem();
    std::vector<float> left, right;
    plugin.Run(256, {}, left, right);
    EXPECT_EQ(latency, static_cast<uint32_t>(std::lround(plugin.Control("latency"))))
        << "the latency JACK knows is not the plugin's";
    RecordProperty("jack_latency", std::to_string(latency));
}

} // namespace
} // namespace velotone::test
