#pragma once
// A PipeWire stack a test starts, kills and starts again on its own: a session bus, pipewire,
// wireplumber and pipewire-pulse with a null sink as the default output, all in a runtime
// folder of their own (Dir/run), apart from the suite's JACK and PulseAudio servers. JACK
// clients reach it through PipeWire's libjack (the test runs under pw-jack).

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/ChildProcess.h"
#include "app/PrivateServers.h"

namespace velotone::test {

class TPrivatePipeWire {
public:
    static constexpr const char* SinkName = "velotone_pw_null";

    explicit TPrivatePipeWire(std::filesystem::path Folder)
        : Dir(std::move(Folder))
    {
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir / "run");
        std::filesystem::create_directories(Dir / "home");
        std::filesystem::permissions(Dir / "run", std::filesystem::perms::owner_all);
    }
    ~TPrivatePipeWire()
    {
        Stop(SIGTERM);
        if (Bus) {
            ::kill(Bus->Pid, SIGTERM);
            Bus->WaitForExit(std::chrono::seconds(5));
        }
    }

    // What a client of this stack needs in its environment.
    std::map<std::string, std::string> Env() const
    {
        const std::string run = (Dir / "run").string();
        return { { "XDG_RUNTIME_DIR", run }, { "HOME", (Dir / "home").string() },
            { "DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run + "/bus" },
            { "PULSE_SERVER", "unix:" + run + "/pulse/native" }, { "PIPEWIRE_REMOTE", "pipewire-0" },
            { "JACK_DEFAULT_SERVER", "default" } };
    }

    // Starts the stack (the bus once) and waits until its pulse side has the null sink as the
    // default output. False when something did not come up (the logs in Dir tell why).
    bool Start()
    {
        ++Starts;
        if (!Bus) {
            Bus = Spawn("dbus-daemon", "exec dbus-daemon --session --nofork --nopidfile --address=\"$0\"",
                "unix:path=" + (Dir / "run" / "bus").string());
            if (!WaitUntil([this] { return std::filesystem::exists(Dir / "run" / "bus"); },
                    std::chrono::seconds(10)))
                return false;
        }
        Daemons.push_back(Spawn("pipewire", "exec pipewire"));
        if (!WaitUntil([this] { return std::filesystem::exists(Dir / "run" / "pipewire-0"); },
                std::chrono::seconds(10)))
            return false;
        Daemons.push_back(Spawn("wireplumber", "exec wireplumber"));
        Daemons.push_back(Spawn("pipewire-pulse", "exec pipewire-pulse"));
        if (!WaitUntil([this] { return Run("pactl info"); }, std::chrono::seconds(20)))
            return false;
        return Run(std::string("pactl load-module module-null-sink sink_name=") + SinkName)
            && Run(std::string("pactl set-default-sink ") + SinkName);
    }

    // Ends the daemons: pipewire with Signal (SIGKILL: it dies), the others politely after it.
    void Stop(int Signal = SIGKILL)
    {
        for (size_t i = 0; i < Daemons.size(); ++i) {
            ::kill(Daemons[i]->Pid, i == 0 ? Signal : SIGTERM);
            if (!Daemons[i]->WaitForExit(std::chrono::seconds(5)))
                ::kill(Daemons[i]->Pid, SIGKILL);
        }
        Daemons.clear();
        std::error_code ec;
        std::filesystem::remove(Dir / "run" / "pipewire-0", ec); // a dead socket answers nothing
        std::filesystem::remove(Dir / "run" / "pipewire-0.lock", ec);
    }

    const std::filesystem::path& Folder() const { return Dir; }

private:
    std::unique_ptr<TChildProcess> Spawn(
        const std::string& Name, const std::string& Script, const std::string& Arg = "x")
    {
        return std::make_unique<TChildProcess>("/bin/sh",
            std::vector<std::string> { "-c", Script + " >&2", Arg }, Env(),
            (Dir / (Name + "-" + std::to_string(Starts) + ".log")).string());
    }
    bool Run(const std::string& Command)
    {
        TChildProcess tool(
            "/bin/sh", { "-c", "exec " + Command + " >/dev/null" }, Env(), (Dir / "tools.log").string());
        return tool.WaitForExit(std::chrono::seconds(10)) == 0;
    }

    std::filesystem::path Dir;
    std::unique_ptr<TChildProcess> Bus;
    std::vector<std::unique_ptr<TChildProcess>> Daemons;
    int Starts = 0;
};

} // namespace velotone::test
