#pragma once
// Whether a stream that reports errors from its own thread still plays. An underrun is an xrun
// and counted; any other error is a failure, and three failures within a second mean that the
// device has gone away (a sound server that stopped, a card unplugged): the stream is lost
// until it is opened again. Errors come from one thread at a time; the flags are read anywhere.

#include <atomic>
#include <cstdint>
#include <string_view>

namespace velotone {

class TStreamHealth {
public:
    static constexpr int FailuresForLost = 3;
    static constexpr uint64_t FailureWindowMs = 1000;

    enum class TVerdict {
        Xrun, // counted, nothing else
        Failure, // not yet lost
        NowLost, // this error made the stream lost
        StillLost, // lost before
    };

    // NowMs: any millisecond clock that does not go backwards. No allocation. [audio]
    TVerdict OnError(std::string_view Text, uint64_t NowMs) noexcept
    {
        if (Text.find("underrun") != std::string_view::npos
            || Text.find("overrun") != std::string_view::npos) {
            XrunCount.fetch_add(1, std::memory_order_relaxed);
            return TVerdict::Xrun;
        }
        if (IsLost.load(std::memory_order_relaxed))
            return TVerdict::StillLost;
        Streak = (Streak > 0 && NowMs - LastFailureMs <= FailureWindowMs) ? Streak + 1 : 1;
        LastFailureMs = NowMs;
        if (Streak < FailuresForLost)
            return TVerdict::Failure;
        IsLost.store(true, std::memory_order_release);
        return TVerdict::NowLost;
    }

    bool Lost() const noexcept { return IsLost.load(std::memory_order_acquire); }
    uint64_t Xruns() const noexcept { return XrunCount.load(std::memory_order_relaxed); }

    // A fresh start for a newly opened stream (no error can arrive meanwhile). [main]
    void Reset() noexcept
    {
        IsLost.store(false, std::memory_order_release);
        XrunCount.store(0, std::memory_order_relaxed);
        Streak = 0;
        LastFailureMs = 0;
    }

private:
    std::atomic<bool> IsLost { false };
    std::atomic<uint64_t> XrunCount { 0 };
    int Streak = 0; // failures in a row, each within the window of the one before
    uint64_t LastFailureMs = 0;
};

} // namespace velotone
