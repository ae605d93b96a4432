// The stop request: a signal or a call from another thread wakes the waiting main thread.

#include <csignal>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/StopSignal.h"

using namespace velotone;

TEST(StopSignal, SigtermAndSigintWakeTheWaiter)
{
    TStopSignal stop;
    ASSERT_TRUE(stop.InstallSignalHandlers());
    // One object at a time owns the handlers.
    TStopSignal another;
    EXPECT_FALSE(another.InstallSignalHandlers());

    EXPECT_FALSE(stop.Pending());
    // Sent to the process, as kill(1) and a service manager send them.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(stop.Wait(), SIGTERM);
    EXPECT_FALSE(stop.Pending());
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_EQ(stop.Wait(), SIGINT);
}

// Threads started after the install (a sound server's real-time thread) never run the handler:
// the stop signals are blocked there; the main thread gets its mask back at the end.
TEST(StopSignal, ThreadsStartedAfterTheInstallDoNotTakeTheSignals)
{
    auto blocked = [] {
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        return sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1;
    };
    ASSERT_FALSE(blocked());
    {
        TStopSignal stop;
        ASSERT_TRUE(stop.InstallSignalHandlers());
        bool inThread = false;
        std::thread([&] { inThread = blocked(); }).join();
        EXPECT_TRUE(inThread);
    }
    EXPECT_FALSE(blocked());
}

TEST(StopSignal, HandlersAreRestoredAfterwards)
{
    {
        TStopSignal stop;
        ASSERT_TRUE(stop.InstallSignalHandlers());
    }
    struct sigaction now { };
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    TStopSignal next;
    EXPECT_TRUE(next.InstallSignalHandlers());
}

TEST(StopSignal, RequestFromAnotherThreadWakesTheWaiter)
{
    TStopSignal stop;
    std::thread requester([&] { stop.Request(); });
    EXPECT_EQ(stop.Wait(), 0);
    requester.join();
}
