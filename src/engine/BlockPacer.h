#pragma once
// The render thread's pace bounded by the wall clock. A device normally marks a block done when
// it has played it, which paces the thread; a device whose sound server went away may mark
// blocks done at once, or its library may call back without waiting. The pacer then holds the
// thread to at most MaxSpeed blocks per block time on average, with a burst of a few blocks so
// that a device catching up after a stall is refilled at once. [render]

#include <algorithm>
#include <cstdint>

namespace velotone {

class TBlockPacer {
public:
    static constexpr double MaxSpeed = 1.25;

    // Starts a run of blocks of BlockFrames frames at 44100 Hz at NowMs, with Burst blocks
    // allowed at once.
    void Start(uint32_t NowMs, uint32_t BlockFrames, int Burst) noexcept
    {
        const double blockMs = std::max<uint32_t>(BlockFrames, 1) * 1000.0 / 44100.0;
        PerMs = MaxSpeed / blockMs;
        Cap = std::max(Burst, 1);
        Tokens = Cap;
        LastMs = NowMs;
    }

    // True when a block may be rendered now (and counts it); false means wait a little.
    bool TryTake(uint32_t NowMs) noexcept
    {
        Tokens = std::min(Cap, Tokens + static_cast<uint32_t>(NowMs - LastMs) * PerMs);
        LastMs = NowMs;
        if (Tokens < 1.0)
            return false;
        Tokens -= 1.0;
        return true;
    }

private:
    double PerMs = 0.0; // blocks allowed per millisecond
    double Cap = 1.0;
    double Tokens = 1.0;
    uint32_t LastMs = 0;
};

} // namespace velotone
