#pragma once
// Millisecond stamps of MIDI input counted in the server's frames since the input started: a
// frame counter never runs behind the wall clock the way a time derived from it can on a busy
// machine, so a note-on and its note-off keep their distance and stamps never go back.
// Used on JACK's process thread only (no allocation, no locks).

#include <algorithm>
#include <cstdint>

namespace velotone {

class TFrameStamps {
public:
    // The first period after Start, beginning at frame PeriodStart, which the server's clock puts
    // AfterStartUs microseconds after Start (zero or less when that clock runs behind).
    void Restart(uint32_t PeriodStart, int64_t AfterStartUs, uint32_t Rate)
    {
        FramesPerSecond = std::max<uint32_t>(Rate, 1);
        PeriodFromOrigin = AfterStartUs > 0 ? uint64_t(AfterStartUs) * FramesPerSecond / 1000000 : 0;
        LastPeriodStart = PeriodStart;
        LastMillis = 0;
    }
    // A later period. The 32-bit frame counter wraps after a day: the distance is taken modulo
    // 2^32. A period the server reports at or before the last one adds nothing.
    void Next(uint32_t PeriodStart)
    {
        const auto ahead = static_cast<int32_t>(PeriodStart - LastPeriodStart);
        if (ahead <= 0)
            return;
        PeriodFromOrigin += uint64_t(ahead);
        LastPeriodStart = PeriodStart;
    }
    // The stamp of the message at Frame within the current period: milliseconds since Start,
    // never less than the stamp before it.
    uint32_t Stamp(uint32_t Frame)
    {
        LastMillis = std::max(LastMillis, (PeriodFromOrigin + Frame) * 1000 / FramesPerSecond);
        return static_cast<uint32_t>(LastMillis); // wraps after 49 days, as a millisecond clock does
    }

private:
    uint32_t FramesPerSecond = 44100;
    uint64_t PeriodFromOrigin = 0; // frames from the origin to the current period's first frame
    uint32_t LastPeriodStart = 0;
    uint64_t LastMillis = 0;
};

} // namespace velotone
