// When a stream's error reports mean that its device has gone away, and when they are only
// xruns.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/StreamHealth.h"

using namespace velotone;
using TVerdict = TStreamHealth::TVerdict;

namespace {

// One error report fed to OnError: its text, the time in milliseconds, and the verdict that call
// must return.
struct RReport {
    const char* Text;
    uint64_t AtMs;
    TVerdict Expected;
};

// A named sequence of reports, plus what Lost() and Xruns() must give after the last one.
struct RCase {
    const char* Name;
    std::vector<RReport> Reports;
    bool LostAtEnd;
    uint64_t XrunsAtEnd;
};

// A write error counts as a failure and an underrun as an xrun, as the cases below show; the bare
// text "overrun" is also taken as an xrun.
constexpr const char* WriteError = "RtApiPulse::callbackEvent: audio write error, Connection terminated.";
constexpr const char* Underrun = "RtApiAlsa::callbackEvent: audio write error, underrun.";

} // namespace

TEST(StreamHealth, ThreeFailuresWithinASecondEachMakeTheStreamLostOnce)
{
    // Traces: three write errors at 100, 100 and 101 ms give NowLost on the third, and later ones
    // stay StillLost even at 5000 ms. Gaps of 1001 ms or more restart the count, so 0, 1001, 3000,
    // 4500 and 4600 never reach three. 0, 900 and 1800 reach NowLost although the first and third
    // are 1800 ms apart.
    const RCase cases[] = {
        { "a dead server, one error per buffer",
            { { WriteError, 100, TVerdict::Failure }, { WriteError, 100, TVerdict::Failure },
                { WriteError, 101, TVerdict::NowLost }, { WriteError, 101, TVerdict::StillLost },
                { WriteError, 5000, TVerdict::StillLost } },
            true, 0 },
        { "failures far apart never add up",
            { { WriteError, 0, TVerdict::Failure }, { WriteError, 1001, TVerdict::Failure },
                { WriteError, 3000, TVerdict::Failure }, { WriteError, 4500, TVerdict::Failure },
                { WriteError, 4600, TVerdict::Failure } },
            false, 0 },
        { "each within a second of the one before",
            { { WriteError, 0, TVerdict::Failure }, { WriteError, 900, TVerdict::Failure },
                { WriteError, 1800, TVerdict::NowLost } },
            true, 0 },
        { "underruns on a busy machine are xruns, however many",
            { { Underrun, 0, TVerdict::Xrun }, { Underrun, 1, TVerdict::Xrun },
                { Underrun, 2, TVerdict::Xrun }, { Underrun, 3, TVerdict::Xrun } },
            false, 4 },
        { "xruns neither break nor extend a run of failures",
            { { WriteError, 0, TVerdict::Failure }, { Underrun, 10, TVerdict::Xrun },
                { WriteError, 20, TVerdict::Failure }, { "overrun", 30, TVerdict::Xrun },
                { WriteError, 40, TVerdict::NowLost }, { Underrun, 50, TVerdict::Xrun } },
            true, 3 },
    };
    // A fresh TStreamHealth per case, so no streak or xrun count carries over between cases.
    for (const RCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TStreamHealth health;
        for (size_t i = 0; i < c.Reports.size(); ++i)
            EXPECT_EQ(health.OnError(c.Reports[i].Text, c.Reports[i].AtMs), c.Reports[i].Expected)
                << "report " << i;
        EXPECT_EQ(health.Lost(), c.LostAtEnd);
        EXPECT_EQ(health.Xruns(), c.XrunsAtEnd);
    }
}

TEST(StreamHealth, ResetStartsAFreshStream)
{
    TStreamHealth health;
    // Three write errors at 0, 1 and 2 ms make the stream lost, and the underrun adds an xrun, so
    // Reset must clear both.
    for (uint64_t t : { 0, 1, 2 })
        health.OnError(WriteError, t);
    health.OnError(Underrun, 3);
    ASSERT_TRUE(health.Lost());
    health.Reset();
    EXPECT_FALSE(health.Lost());
    EXPECT_EQ(health.Xruns(), 0u);
    // One write error after Reset is a plain Failure, not StillLost.
    EXPECT_EQ(health.OnError(WriteError, 10), TVerdict::Failure) << "the old streak is gone";
}
