#include "app/StopSignal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include "common/Log.h"

namespace velotone {

namespace {

// The object whose pipe the handlers write to; -1 while none is installed.
std::atomic<int> HandlerFd { -1 };
struct sigaction PreviousInt { };
struct sigaction PreviousTerm { };

void OnStopSignal(int Signal)
{
    const int savedErrno = errno;
    const int fd = HandlerFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(Signal);
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

TStopSignal::TStopSignal()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        ReadFd = fds[0];
        WriteFd = fds[1];
    } else {
        Log("Stop signal: no pipe");
    }
}

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

TStopSignal::~TStopSignal()
{
    if (Taker.joinable()) {
        Ending.store(true);
        ::pthread_kill(Taker.native_handle(), SIGINT); // wakes its sigwait; Ending says why
        Taker.join();
        ::pthread_sigmask(SIG_SETMASK, &PreviousMask, nullptr);
    }
    if (Installed) {
        ::sigaction(SIGINT, &PreviousInt, nullptr);
        ::sigaction(SIGTERM, &PreviousTerm, nullptr);
        HandlerFd.store(-1);
    }
    if (ReadFd >= 0)
        ::close(ReadFd);
    if (WriteFd >= 0)
        ::close(WriteFd);
}

bool TStopSignal::InstallSignalHandlers()
{
    int expected = -1;
    if (WriteFd < 0 || !HandlerFd.compare_exchange_strong(expected, WriteFd))
        return false;
    struct sigaction action { };
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart system calls that the signal interrupts on the other threads (devices, engine).
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &PreviousInt);
    ::sigaction(SIGTERM, &action, &PreviousTerm);
    // A sound server that goes away leaves sockets that fail on write: that must be an error
    // the device reports, not the end of the process.
    ::signal(SIGPIPE, SIG_IGN);
    Installed = true;

    // A signal handled on a sound server's real-time thread interrupts its cycle and, in some
    // libraries, what they do there; one thread of our own takes them instead.
    const sigset_t stops = StopSignals();
    ::pthread_sigmask(SIG_BLOCK, &stops, &PreviousMask);
    Taker = std::thread([this] { TakeSignals(); });
    return true;
}

void TStopSignal::TakeSignals() noexcept
{
    const sigset_t stops = StopSignals();
    for (;;) {
        int signal = 0;
        if (::sigwait(&stops, &signal) != 0)
            return;
        if (Ending.load())
            return;
        Request(signal);
    }
}

void TStopSignal::Request(int Signal) noexcept
{
    if (WriteFd < 0)
        return;
    const auto byte = static_cast<unsigned char>(Signal);
    [[maybe_unused]] ssize_t n = ::write(WriteFd, &byte, 1);
}

int TStopSignal::Wait()
{
    if (ReadFd < 0)
        return 0;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(ReadFd, &byte, 1);
        if (n == 1)
            return byte;
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return 0;
        pollfd p { ReadFd, POLLIN, 0 };
        ::poll(&p, 1, -1);
    }
}

std::optional<int> TStopSignal::WaitFor(int TimeoutMs)
{
    if (ReadFd < 0)
        return std::nullopt;
    pollfd p { ReadFd, POLLIN, 0 };
    if (::poll(&p, 1, TimeoutMs) != 1 || !(p.revents & (POLLIN | POLLHUP)))
        return std::nullopt;
    unsigned char byte = 0;
    const ssize_t n = ::read(ReadFd, &byte, 1);
    if (n == 1)
        return byte;
    if (n == 0)
        return 0;
    return std::nullopt; // interrupted: the caller polls again
}

bool TStopSignal::Pending() const
{
    if (ReadFd < 0)
        return false;
    pollfd p { ReadFd, POLLIN, 0 };
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

} // namespace velotone
