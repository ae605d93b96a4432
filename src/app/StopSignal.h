#pragma once
// The request to stop playing: SIGINT or SIGTERM, or Request() from the program itself. The
// signals are blocked in the installing thread and so in every thread started after it (the
// sound servers' real-time threads among them); one thread of this object takes them with
// sigwait and writes one byte to a pipe; the main thread waits on the other end. A thread
// started before the install may still take one: the handler then writes the byte.
// Thread: Request is async-signal-safe and may be called from any thread; the rest is [main].

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

namespace velotone {

class TStopSignal {
public:
    TStopSignal();
    // Restores the previous handlers when this object installed its own.
    ~TStopSignal();
    TStopSignal(const TStopSignal&) = delete;
    TStopSignal& operator=(const TStopSignal&) = delete;

    // Routes SIGINT and SIGTERM here. Only one object of the process may do so at a time. Call
    // it before any other thread starts. Children started with posix_spawn should reset their
    // signal mask (they inherit the blocked one).
    bool InstallSignalHandlers();
    // Wakes Wait. Does nothing but write to the pipe, so signal handlers may call it.
    void Request(int Signal = 0) noexcept;
    // Blocks until a request arrives and returns its signal number (0 for Request()).
    int Wait();
    // The same, for at most TimeoutMs milliseconds: nothing when no request arrived.
    std::optional<int> WaitFor(int TimeoutMs);
    // Whether a request arrived (and has not been consumed by Wait).
    bool Pending() const;
    // The descriptor that becomes readable when a request arrives, for an event loop to watch
    // (Wait then returns at once); -1 when there is none.
    int NotifyFd() const { return ReadFd; }

private:
    void TakeSignals() noexcept;

    int ReadFd = -1;
    int WriteFd = -1;
    bool Installed = false;
    sigset_t PreviousMask {};
    std::atomic<bool> Ending { false };
    std::thread Taker; // waits for SIGINT and SIGTERM
};

} // namespace velotone
