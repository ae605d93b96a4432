#pragma once
// Sound servers a test starts, kills and starts again on its own: a JACK server with the dummy
// driver under a name of its own, and a PulseAudio daemon with a null sink on a socket of its
// own. They never touch the servers the rest of the suite shares.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include <jack/jack.h>

#include "app/ChildProcess.h"

namespace velotone::test {

// Whether Program is found on PATH.
inline bool OnPath(const std::string& Program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        if (!dir.empty() && ::access((dir + "/" + Program).c_str(), X_OK) == 0)
            return true;
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    }
    return false;
}

// Waits (up to Limit) until Ready() holds; a safety limit, not a measurement.
template <typename TReady> bool WaitUntil(TReady Ready, std::chrono::milliseconds Limit)
{
    const auto until = std::chrono::steady_clock::now() + Limit;
    while (!Ready()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// libjack keeps a registry of at most 8 servers in shared memory. A server killed with SIGKILL
// stays registered until a server of the same name starts again; so the name is fixed for one
// purpose (Purpose, after the suite's own server name, so that checkouts testing side by side do
// not meet), and a server left killed is started and stopped politely at the end.
class TPrivateJack {
public:
    // Dir: for its logs.
    TPrivateJack(const std::string& Purpose, std::filesystem::path Dir)
        : Dir(std::move(Dir))
    {
        const char* suite = std::getenv("VELOTONE_JACK_SERVER");
        Name = std::string(suite && *suite ? suite : "velotone") + "-" + Purpose;
    }

    const std::string& ServerName() const { return Name; }

    // Starts jackd and waits until a client can connect. False when it did not come up (its
    // log, in Log(), tells why: "Too many servers already active" when 8 others run).
    bool Start(uint32_t Rate = 44100)
    {
        Stale = false;
        Server = std::make_unique<TChildProcess>("/bin/sh",
            std::vector<std::string> { "-c",
                "exec jackd -n \"$0\" -r -d dummy -r " + std::to_string(Rate) + " -p 256 -C 0 -P 2 >&2",
                Name },
            std::map<std::string, std::string> { { "JACK_NO_AUDIO_RESERVATION", "1" } },
            (Dir / ("jackd-" + std::to_string(++Starts) + ".log")).string());
        return Server->Started() && WaitUntil([this] { return Answers(); }, std::chrono::seconds(20));
    }

    // Ends the server at once (SIGKILL) or politely (SIGTERM: it leaves the registry), and
    // waits for it to be gone.
    void Stop(int Signal = SIGKILL)
    {
        if (!Server)
            return;
        // jackd may miss a SIGTERM that comes while it is still starting: asked again until it
        // has gone (10 s at most, then killed).
        bool ended = false;
        for (int i = 0; i < 20 && !ended; ++i) {
            this->Signal(Signal);
            ended = Server->WaitForExit(std::chrono::milliseconds(500)).has_value();
        }
        if (!ended) {
            this->Signal(SIGKILL);
            Server->WaitForExit(std::chrono::seconds(10));
        }
        Server.reset();
    }
    // Sends Signal without waiting; Stop then waits for the end.
    void Signal(int Signal)
    {
        if (!Server)
            return;
        ::kill(Server->Pid, Signal);
        Stale = Stale || Signal == SIGKILL;
    }
    bool Running() const { return Server != nullptr; }
    std::string Log() const { return ReadLog(Dir / ("jackd-" + std::to_string(Starts) + ".log")); }

    bool Answers() const
    {
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        jack_status_t status {};
        jack_client_t* client = jack_client_open(
            "velotone-test-probe", jack_options_t(JackNoStartServer | JackServerName), &status, Name.c_str());
        if (!client)
            return false;
        jack_client_close(client);
        return true;
    }

    ~TPrivateJack()
    {
        Stop(SIGTERM);
        if (Stale && Start())
            Stop(SIGTERM);
    }

private:
    static std::string ReadLog(const std::filesystem::path& Path)
    {
        std::ifstream in(Path);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }

    std::string Name;
    std::filesystem::path Dir;
    std::unique_ptr<TChildProcess> Server;
    int Starts = 0;
    bool Stale = false;
};

class TPrivatePulse {
public:
    static constexpr const char* SinkName = "velotone_test_null";

    explicit TPrivatePulse(std::filesystem::path Dir)
        : Dir(std::move(Dir))
    {
        std::filesystem::create_directories(this->Dir / "runtime");
        std::filesystem::create_directories(this->Dir / "home");
        std::filesystem::permissions(this->Dir / "runtime", std::filesystem::perms::owner_all);
    }

    // What clients set PULSE_SERVER to.
    std::string Address() const { return "unix:" + (Dir / "runtime" / "native").string(); }

    bool Start()
    {
        const std::string runtime = (Dir / "runtime").string();
        Server = std::make_unique<TChildProcess>("/bin/sh",
            std::vector<std::string> { "-c",
                "exec pulseaudio --daemonize=no --system=false --exit-idle-time=-1 --disallow-exit "
                "--use-pid-file=no --disable-shm=yes -n --log-target=stderr "
                "--load=\"module-null-sink sink_name="
                    + std::string(SinkName)
                    + " rate=44100\" "
                      "--load=\"module-native-protocol-unix auth-anonymous=1 socket=$0/native\" >&2",
                runtime },
            std::map<std::string, std::string> {
                { "HOME", (Dir / "home").string() }, { "XDG_RUNTIME_DIR", runtime } },
            (Dir / ("pulseaudio-" + std::to_string(++Starts) + ".log")).string());
        return Server->Started()
            && WaitUntil([this] { return std::filesystem::exists(Dir / "runtime" / "native"); },
                std::chrono::seconds(20))
            && WaitUntil([this] { return Answers(); }, std::chrono::seconds(20));
    }

    void Stop(int Signal = SIGKILL)
    {
        if (!Server)
            return;
        ::kill(Server->Pid, Signal);
        if (!Server->WaitForExit(std::chrono::seconds(10)))
            ::kill(Server->Pid, SIGKILL);
        Server.reset();
        std::error_code ec;
        std::filesystem::remove(Dir / "runtime" / "native", ec); // a dead socket answers nothing
    }

    bool Answers() const
    {
        TChildProcess info("/bin/sh", { "-c", "exec pactl info >/dev/null 2>&1" },
            { { "PULSE_SERVER", Address() } }, (Dir / "pactl.log").string());
        return info.WaitForExit(std::chrono::seconds(10)) == 0;
    }

    ~TPrivatePulse() { Stop(SIGKILL); }

private:
    std::filesystem::path Dir;
    std::unique_ptr<TChildProcess> Server;
    int Starts = 0;
};

} // namespace velotone::test
