// The stamps of JACK MIDI input counted in frames: a clock running behind Start, the frame
// counter's wrap, periods reported again, a new Start.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "midi/jack/FrameStamps.h"

using namespace velotone;

namespace {

struct TNextPeriod {
    uint32_t Start;
};
struct TMessageAt {
    uint32_t Frame;
    uint32_t Expected; // ms
};
using TStep = std::variant<TNextPeriod, TMessageAt>;

struct TCase {
    std::string Name;
    uint32_t Rate;
    uint32_t FirstPeriod;
    int64_t AfterStartUs;
    std::vector<TStep> Steps;
};

} // namespace

TEST(FrameStamps, CountTheServersFramesSinceStart)
{
    const std::vector<TCase> cases = {
        { "clock in step: the first period 2 ms after Start", 44100, 1000, 2000,
            { TMessageAt { 0, 1 }, TNextPeriod { 1256 }, TMessageAt { 100, 10 } } },
        // Four periods behind: a time taken from that clock would put all of these before Start.
        { "clock behind Start: a note within the first period, one across the next two", 44100, 5000, -23220,
            { TMessageAt { 0, 0 }, TMessageAt { 255, 5 }, TNextPeriod { 5256 }, TMessageAt { 0, 5 },
                TNextPeriod { 5512 }, TMessageAt { 0, 11 } } },
        { "the 32-bit frame counter wraps", 48000, 0xFFFFFF00u, 0,
            { TMessageAt { 0, 0 }, TNextPeriod { 0 }, TMessageAt { 0, 5 }, TNextPeriod { 0x100 },
                TMessageAt { 0, 10 } } },
        { "a period reported again or earlier adds nothing; stamps never go back", 44100, 1000, 0,
            { TMessageAt { 255, 5 }, TNextPeriod { 1000 }, TMessageAt { 0, 5 }, TNextPeriod { 744 },
                TMessageAt { 0, 5 }, TNextPeriod { 1256 }, TMessageAt { 0, 5 }, TMessageAt { 100, 8 } } },
        { "an hour and more: no overflow", 44100, 0, 3'600'000'000,
            { TMessageAt { 0, 3'600'000 }, TNextPeriod { 44100 }, TMessageAt { 0, 3'601'000 } } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TFrameStamps stamps;
        stamps.Restart(c.FirstPeriod, c.AfterStartUs, c.Rate);
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            if (const auto* next = std::get_if<TNextPeriod>(&c.Steps[i])) {
                stamps.Next(next->Start);
            } else {
                const auto& m = std::get<TMessageAt>(c.Steps[i]);
                EXPECT_EQ(stamps.Stamp(m.Frame), m.Expected) << "step " << i;
            }
        }
    }
}

TEST(FrameStamps, ANewStartCountsFromItsOwnFirstPeriod)
{
    TFrameStamps stamps;
    stamps.Restart(0, 0, 44100);
    stamps.Next(441000);
    EXPECT_EQ(stamps.Stamp(0), 10000u);
    stamps.Restart(500000, -1000, 44100); // after Stop and Start: a later origin, stamps from 0
    EXPECT_EQ(stamps.Stamp(441), 10u);
}
