// The stop request: a signal or a call from another thread wakes the waiting main thread.

#include <csignal>
#include <thread>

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
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(stop.Pending());
    EXPECT_EQ(stop.Wait(), SIGTERM);
    EXPECT_FALSE(stop.Pending());
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_EQ(stop.Wait(), SIGINT);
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
