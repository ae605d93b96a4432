#pragma once
// The program under test as a child process: its standard output read line by line through a
// pipe, its standard error kept in a file for the failure report. The waits have generous
// limits only so that a hung program fails the test instead of hanging it.

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velotone::test {

class TChildProcess {
public:
    // Starts Program with Args; Env entries replace or add variables of this process's environment.
    TChildProcess(const std::string& Program, const std::vector<std::string>& Args,
        const std::map<std::string, std::string>& Env, const std::string& StderrFile)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (!Env.count(entry.substr(0, entry.find('='))))
                env.push_back(entry);
        }
        for (const auto& [name, value] : Env)
            env.push_back(name + "=" + value);
        std::vector<char*> argv { const_cast<char*>(Program.c_str()) };
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(
            &actions, STDERR_FILENO, StderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&Pid, Program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        OutFd = out[0];
    }
    ~TChildProcess()
    {
        if (Pid > 0 && !Status) {
            ::kill(Pid, SIGKILL);
            int status = 0;
            ::waitpid(Pid, &status, 0);
        }
        if (OutFd >= 0)
            ::close(OutFd);
    }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    bool Started() const { return Pid > 0; }
    pid_t Pid = -1;

    // The next line of standard output; nothing at its end or when Limit passes first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds Limit)
    {
        const auto until = std::chrono::steady_clock::now() + Limit;
        for (;;) {
            if (size_t eol = Buffer.find('\n'); eol != std::string::npos) {
                std::string line = Buffer.substr(0, eol);
                Buffer.erase(0, eol + 1);
                Output += line + "\n";
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || OutFd < 0)
                return std::nullopt;
            pollfd p { OutFd, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(OutFd, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(OutFd);
                OutFd = -1;
                continue;
            }
            Buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    // Reads lines until one starts with Prefix.
    std::optional<std::string> WaitForLine(const std::string& Prefix, std::chrono::milliseconds Limit)
    {
        const auto until = std::chrono::steady_clock::now() + Limit;
        while (auto line = ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(
                   until - std::chrono::steady_clock::now()))) {
            if (line->rfind(Prefix, 0) == 0)
                return line;
        }
        return std::nullopt;
    }
    // The exit status once the program ended by itself within Limit; nothing otherwise.
    std::optional<int> WaitForExit(std::chrono::milliseconds Limit)
    {
        const auto until = std::chrono::steady_clock::now() + Limit;
        while (!Status) {
            int status = 0;
            const pid_t r = ::waitpid(Pid, &status, WNOHANG);
            if (r == Pid)
                Status = status;
            else if (r < 0 || std::chrono::steady_clock::now() > until)
                return std::nullopt;
            else
                ::usleep(20000);
        }
        return WIFEXITED(*Status) ? WEXITSTATUS(*Status) : 128 + WTERMSIG(*Status);
    }
    // Everything read from standard output so far (and the rest up to its end once exited).
    std::string AllOutput()
    {
        while (OutFd >= 0 && ReadLine(std::chrono::milliseconds(2000))) { }
        return Output + Buffer;
    }

private:
    int OutFd = -1;
    std::string Buffer;
    std::string Output;
    std::optional<int> Status;
};

} // namespace velotone::test
