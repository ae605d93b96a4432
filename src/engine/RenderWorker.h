#pragma once
// TRenderWorker: a second rendering thread. A block's sounding channels are cut into a few
// groups; the render cycle and the worker each claim the next group from one counter until
// none is left. Channels are independent until the mix and each channel's voices are still
// summed in slot order, so who renders which group changes no sample. The cycle never sleeps on
// the worker: a worker that has not woken up yet finds nothing left to claim, and the cycle only
// waits (spinning, then yielding) for a group the worker has claimed and is rendering. A worker
// that was put aside in the middle of a group is left out of the next blocks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/Settings.h"
#include "engine/RenderVoices.h"

namespace velotone {

// At most this many channel groups per block: enough that a late worker leaves little for the
// cycle to wait on, few enough that each group still fills the kernels' lanes.
inline constexpr int MaxChannelGroups = 8;

// A block's channel groups: Masks[g] has bit c set for each channel of group g; heaviest first.
struct RChannelGroups {
    uint32_t Masks[MaxChannelGroups] {};
    int Count = 0;
};

class TRenderWorker {
public:
    // [main] Starts the thread at the given priority.
    explicit TRenderWorker(TPriorityLevel Priority);
    // [main] Ends the thread; no block may be rendering.
    ~TRenderWorker();
    TRenderWorker(const TRenderWorker&) = delete;
    TRenderWorker& operator=(const TRenderWorker&) = delete;

    // [render] Renders the voices of every group, the calling thread and the worker each
    // claiming the next group; returns when all are done. Own is the caller's scratch memory.
    void Render(TEngine& E, TMixer& M, const RChannelGroups& Groups, TVoiceScratch& Own,
        const TVoiceKernels& K) noexcept;

    // [render] The worker takes on this scheduling policy and priority (those of the thread
    // that runs the render cycle) before it claims its next group.
    void FollowSchedule(int Policy, int Priority) noexcept;

    // The priority the thread was started at.
    TPriorityLevel Priority() const noexcept { return Level; }
    // [any] Groups the worker thread has rendered so far.
    uint64_t WorkerGroups() const noexcept { return Rendered.load(std::memory_order_relaxed); }

    // [main] Tests: while held the worker claims nothing, so the cycle renders every group.
    void HoldForTest(bool Hold) noexcept { Held.store(Hold, std::memory_order_relaxed); }

private:
    void Run() noexcept;
    bool ClaimAndRender(TVoiceScratch& S) noexcept;
    void ApplyWantedSchedule() noexcept;

    // The block's job, written by Render before the block number moves on (release) and read
    // after a group of that block has been claimed (acquire); Render does not return before
    // every claimed group is done, so the job stays put while anyone reads it.
    TEngine* JobEngine = nullptr;
    TMixer* JobMixer = nullptr;
    const TVoiceKernels* JobKernels = nullptr;
    RChannelGroups JobGroups;

    // Block number (high 32 bits), group count (bits 8..15) and next unclaimed group (bits 0..7).
    alignas(64) std::atomic<uint64_t> Claim { 0 };
    alignas(64) std::atomic<int> Finished { 0 }; // groups of the current block done
    std::atomic<uint32_t> Posted { 0 }; // the worker sleeps on it; moves on for each block or request
    alignas(64) std::atomic<bool> Quit { false };
    std::atomic<bool> Held { false };
    std::atomic<uint64_t> Rendered { 0 };
    std::atomic<int64_t> WantedSchedule { -1 }; // policy << 32 | priority; -1: none asked
    int64_t AppliedSchedule = -1; // [worker]
    uint32_t Block = 0; // [render] the last block number handed out
    int Penalty = 0; // [render] blocks rendered alone after the last long wait
    int SkipBlocks = 0; // [render] blocks still to render alone
    int PunctualBlocks = 0; // [render] blocks with the worker on time since the last late one
    int BlocksWithoutWorker = 0; // [render] blocks in a row whose groups the cycle all took itself
    const TPriorityLevel Level;
    std::unique_ptr<TVoiceScratch> Scratch;
    std::thread Thread;
};

// Cuts the sounding channels into groups of about equal load, heaviest group first: Load[c]
// streams on channel c (a stereo voice counts two). Channels without load belong to no group.
RChannelGroups ChannelGroups(const int (&Load)[NumChannels]) noexcept;

} // namespace velotone
