#pragma once
// Releasing the sample frames of presets nothing uses any more. The loader thread sweeps about
// once a second: a loaded sample that no channel's preset and no override row's preset plays is
// released once it has stayed unused for ReleaseAfterMs. A release is a hand-off with the render
// cycle, which alone starts voices: the loader posts the samples, the render cycle withdraws
// them from note starts and notes which frames its voices read, then acknowledges; at its next
// sweep the loader frees the frames no voice reads and gives the others back. The render cycle
// only stores pointers and counters: it never frees, allocates or waits.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/ThreadContracts.h"

namespace velotone {

class TSf2Riff;
struct TEngine;

// How long a loaded sample stays in memory after the last preset that plays it went out of use.
inline constexpr int64_t ReleaseAfterMs = 30'000;
// The render cycle asks for a sweep once per this many frames of audio (one second).
inline constexpr uint32_t SweepEveryFrames = 44'100;

class TSampleRelease {
public:
    // Milliseconds from any fixed origin; steady time unless a test sets another.
    using TClock = std::function<int64_t()>;

    TSampleRelease();

    // [stopped] The clock the sweep reads.
    void SetClock(TClock Clock) { Now = std::move(Clock); }

    // [render] At the start of each cycle, before any note starts: when samples are posted,
    // withdraws them, notes the frames the active voices read and acknowledges. Otherwise two
    // atomic loads.
    void Acknowledge(TEngine& E) noexcept;

    // [loader blocking] One sweep: frees or gives back what the last acknowledged hand-off
    // withdrew, then posts the samples that have been unused long enough. Does nothing while a
    // posted hand-off waits for its acknowledgement, or when every sample is preloaded.
    void Sweep(TEngine& E);

    // [stopped] Gives back whatever a hand-off withdrew and forgets it (before a SoundFont it
    // names goes away; the loader must be idle).
    void Forget();

    // [any] Samples freed so far (for tests and the log).
    size_t Freed() const noexcept { return FreedCount.load(std::memory_order_relaxed); }

private:
    static constexpr size_t MaxPosted = 512; // samples one hand-off withdraws; more wait for the next
    static constexpr size_t MaxVoiceFrames = 1024; // two frame pointers per voice slot at most

    struct RPosted {
        TSf2Riff* Font = nullptr;
        uint32_t Index = 0;
    };

    void Finish(TEngine& E);
    void Post(TEngine& E, int64_t Now);

    TClock Now;
    // The hand-off: the loader fills Posted and counts Asked up; the render cycle reads Posted,
    // fills VoiceFrames and sets Acked to Asked. Each side touches the arrays only while the
    // counters say it is its turn.
    std::array<RPosted, MaxPosted> Posted {};
    size_t PostedCount = 0;
    std::array<const int16_t*, MaxVoiceFrames> VoiceFrames {};
    size_t VoiceFrameCount = 0;
    std::atomic<uint32_t> Asked { 0 };
    std::atomic<uint32_t> Acked { 0 };
    std::atomic<size_t> FreedCount { 0 };
};

} // namespace velotone
