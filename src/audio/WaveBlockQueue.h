#pragma once
// The blocks handed to a wave output device, in the order they were written. Push copies the
// frames into a fixed ring of the queue's own (the engine may rewrite or clear a ring slot of
// its own while the device still holds it); Push never allocates or waits. One producer (the
// render thread) and one consumer at a time: the device callback, or ReturnAll while it holds
// the consumer token.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/AudioDevice.h"

namespace velotone {

class TWaveBlockQueue {
public:
    // More than the engine's ring of 20 blocks, so a full ring always fits.
    static constexpr size_t Capacity = 32;

    // Copies Block's frames after the blocks already queued and clears its Done flag, which is
    // set once they have been played. When the queue is full the block is dropped (counted in
    // Dropped) and its Done flag stays clear: the render thread then waits its usual limit for
    // that slot, so a device that stops consuming slows the engine to the block rate instead of
    // letting it spin. Returns whether it was queued. [render]
    bool Push(RFrameBlock& Block) noexcept;

    // Fills Frames stereo 16-bit frames of Out from the oldest queued blocks; a block is marked
    // done when its last frame has been copied. Frames with nothing queued are silent and
    // counted as underrun. When ReturnAll holds the queue the whole buffer is silent. [audio]
    void Pull(int16_t* Out, uint32_t Frames) noexcept;

    // Marks every queued block done and empties the queue, after waiting for a running Pull to
    // finish. Blocks pushed meanwhile may stay queued; they play normally afterwards. [main]
    void ReturnAll() noexcept;

    size_t Queued() const noexcept;
    uint64_t UnderrunFrames() const noexcept { return Underrun.load(std::memory_order_relaxed); }
    uint64_t Dropped() const noexcept { return DroppedBlocks.load(std::memory_order_relaxed); }

private:
    static constexpr size_t Mask = Capacity - 1;
    static_assert((Capacity & Mask) == 0, "capacity must be a power of two");

    static constexpr uint32_t MaxBlockFrames = 4096; // the engine's largest block
    static constexpr uint32_t Channels = RFrameBlock::Channels;

    struct TEntry {
        RFrameBlock* Block = nullptr;
        uint32_t FrameCount = 0;
        int16_t Samples[MaxBlockFrames * Channels];
    };
    std::array<TEntry, Capacity> Ring {};
    std::atomic<size_t> Head { 0 }; // next block to play (consumer side)
    std::atomic<size_t> Tail { 0 }; // next free slot (producer side)
    uint32_t OffsetFrames = 0; // frames of the head block already copied (consumer only)
    std::atomic<bool> ConsumerBusy { false };
    std::atomic<uint64_t> Underrun { 0 };
    std::atomic<uint64_t> DroppedBlocks { 0 };
};

} // namespace velotone
