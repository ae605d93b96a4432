#pragma once
// The blocks handed to a wave output device, in the order they were written, and the copy of
// their frames into the device's own buffers. A fixed ring of header pointers: Push never
// allocates or waits. One producer (the render thread) and one consumer at a time: the device
// callback, or ReturnAll while it holds the consumer token.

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

    // Queues Header after the blocks already queued and clears its Done flag. When the queue
    // is full the block is not queued and is marked done at once (it is counted in Dropped).
    // Returns whether it was queued. [render]
    bool Push(TWaveHeader& Header) noexcept;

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

    std::array<TWaveHeader*, Capacity> Ring {};
    std::atomic<size_t> Head { 0 }; // next block to play (consumer side)
    std::atomic<size_t> Tail { 0 }; // next free slot (producer side)
    uint32_t OffsetBytes = 0; // bytes of the head block already copied (consumer only)
    std::atomic<bool> ConsumerBusy { false };
    std::atomic<uint64_t> Underrun { 0 };
    std::atomic<uint64_t> DroppedBlocks { 0 };
};

} // namespace velotone
