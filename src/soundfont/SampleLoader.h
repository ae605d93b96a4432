#pragma once
// TSampleLoader: the loader thread. It reads sample frames from SoundFonts, and runs two tasks
// of its owner's (opening override SoundFonts, releasing samples nothing uses), at normal priority on behalf
// of threads that must never wait for a disk: the render cycle and the MIDI callback only queue a request and
// look again later. Requests go through lock-free queues; the thread sleeps on a futex word
// when there is nothing to do.
//
// A sample a note waits for (RequestSample) goes before the prefetch of whole presets
// (RequestPreset), also while a prefetch is under way. Every SoundFont named in a request must
// outlive it: call WaitIdle before destroying one.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/BoundedQueue.h"
#include "common/ThreadContracts.h"

namespace velotone {

class TSf2Riff;
struct RPresetData;

class TSampleLoader {
public:
    // [main] Starts the thread ("velotone-loader"). Task and Sweep (either may be empty) are
    // what RequestTask and RequestSweep run.
    explicit TSampleLoader(std::function<void()> Task = {}, std::function<void()> Sweep = {});
    // [main blocking] Ends the thread after the request in hand; requests not taken are dropped.
    ~TSampleLoader();
    TSampleLoader(const TSampleLoader&) = delete;
    TSampleLoader& operator=(const TSampleLoader&) = delete;

    // [any] Asks for the frames of sample Index of Font unless they are loaded, queued or can
    // never be loaded; true when they are on their way or need no request. False when the queue
    // was full: nothing was asked, ask again later.
    bool RequestSample(TSf2Riff& Font, size_t Index) noexcept;
    // [any] Asks for the frames of every sample that the preset's instruments play; false when
    // the queue was full.
    bool RequestPreset(const RPresetData& Preset) noexcept;
    // [any] Asks for one run of the task (one run queued at a time: asking again before it
    // starts changes nothing); false when the queue was full.
    bool RequestTask() noexcept;
    // [any] Asks for one run of the sweep, after the requests queued before it (one run queued
    // at a time, as RequestTask); false when the queue was full.
    bool RequestSweep() noexcept;

    // [any] Requests finished so far (a counter that wraps).
    uint32_t Finished() const noexcept { return Done.load(std::memory_order_acquire); }
    // [owner blocking] Returns once Finished() differs from Seen.
    void WaitForProgress(uint32_t Seen) const noexcept;
    // [main owner blocking] Returns once every request made before the call is finished.
    void WaitIdle() const noexcept;
    // [main] While held the thread takes no request (tests hold it to see what waits).
    void Hold(bool On) noexcept;

private:
    enum class EKind : uint8_t { Sample, Preset, Task, Sweep };
    struct RRequest {
        EKind Kind = EKind::Sample;
        TSf2Riff* Font = nullptr;
        const RPresetData* Preset = nullptr;
        size_t Index = 0;
    };

    bool Submit(bool UrgentQueue, const RRequest& Request) noexcept;
    void Signal() noexcept;
    void Run() noexcept;
    bool TakeUrgent() noexcept;
    void Carry(const RRequest& Request) noexcept;
    void LoadPreset(const RPresetData& Preset) noexcept;
    void Finish() noexcept;

    const std::function<void()> Task;
    const std::function<void()> Sweep;
    TBoundedQueue<RRequest, 1024> Urgent; // samples notes wait for, and the task
    TBoundedQueue<RRequest, 256> Prefetch; // whole presets
    std::atomic<uint32_t> Submitted { 0 };
    std::atomic<uint32_t> Done { 0 };
    std::atomic<uint32_t> Wake { 0 };
    std::atomic<bool> TaskQueued { false };
    std::atomic<bool> SweepQueued { false };
    std::atomic<bool> Held { false };
    std::atomic<bool> Quit { false };
    std::thread Thread;
};

} // namespace velotone
