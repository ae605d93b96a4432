#pragma once
// The request to stop playing: SIGINT or SIGTERM, or Request() from the program itself. The
// signal handler only writes one byte to a pipe; the main thread waits on the other end.
// Thread: Request is async-signal-safe and may be called from any thread; the rest is [main].

#include <atomic>
#include <optional>

namespace velotone {

class TStopSignal {
public:
    TStopSignal();
    // Restores the previous handlers when this object installed its own.
    ~TStopSignal();
    TStopSignal(const TStopSignal&) = delete;
    TStopSignal& operator=(const TStopSignal&) = delete;

    // Routes SIGINT and SIGTERM here. Only one object of the process may do so at a time.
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
    int ReadFd = -1;
    int WriteFd = -1;
    bool Installed = false;
};

} // namespace velotone
