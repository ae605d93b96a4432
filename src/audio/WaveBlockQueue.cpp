/*
 * Single-producer ring of copied frame blocks. Push fills the entry at Tail and publishes it by
 * advancing Tail with release order. Pull copies frames from the head entry onward and advances
 * Head as each block finishes. ReturnAll drains whatever is queued. Head and Tail are free-running
 * counters masked into the ring, so their difference is the fill count. The ConsumerBusy flag lets
 * only one of Pull and ReturnAll touch Head and OffsetFrames at a time.
 */
#include "audio/WaveBlockQueue.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace velotone {

bool TWaveBlockQueue::Push(RFrameBlock& Block) noexcept
{
    Block.Done.store(false, std::memory_order_relaxed);
    const size_t tail = Tail.load(std::memory_order_relaxed);
    // With 32 slots, Tail 40 and Head 8 differ by 32, which means the ring is full.
    if (tail - Head.load(std::memory_order_acquire) >= Capacity) {
        DroppedBlocks.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    TEntry& entry = Ring[tail & Mask];
    entry.Block = &Block;
    // Frames past MaxBlockFrames are cut off. A block without frames queues silence of its length.
    entry.FrameCount = std::min(Block.FrameCount, MaxBlockFrames);
    const size_t bytes = size_t(entry.FrameCount) * Channels * sizeof(int16_t);
    if (Block.Frames)
        std::memcpy(entry.Samples, Block.Frames, bytes);
    else
        std::memset(entry.Samples, 0, bytes);
    Tail.store(tail + 1, std::memory_order_release); // publishes the entry and its frames
    return true;
}

void TWaveBlockQueue::Pull(int16_t* Out, uint32_t Frames) noexcept
{
    int16_t* out = Out;
    uint32_t wanted = Frames;
    // The audio thread never waits for ReturnAll; it outputs silence instead.
    if (ConsumerBusy.exchange(true, std::memory_order_acquire)) {
        std::fill_n(out, size_t(wanted) * Channels, int16_t(0)); // ReturnAll is emptying the queue
        return;
    }
    size_t head = Head.load(std::memory_order_relaxed);
    const size_t tail = Tail.load(std::memory_order_acquire);
    while (wanted > 0 && head != tail) {
        TEntry& entry = Ring[head & Mask];
        const uint32_t length = entry.FrameCount;
        // The inner min guards an offset past the length. With length 512, offset 500 and wanted
        // 100, take is 12, and the other 88 frames come from the next block.
        const uint32_t take = std::min(wanted, length - std::min(OffsetFrames, length));
        if (take > 0) {
            std::copy_n(entry.Samples + size_t(OffsetFrames) * Channels, size_t(take) * Channels, out);
            out += size_t(take) * Channels;
            wanted -= take;
            OffsetFrames += take;
        }
        if (OffsetFrames >= length) {
            // Taken before the slot is handed back: the producer may fill it again at once.
            RFrameBlock* played = entry.Block;
            OffsetFrames = 0;
            ++head;
            Head.store(head, std::memory_order_release);
            // Done is stored after Head, so a reader that sees Done with acquire also sees the
            // freed slot.
            played->Done.store(true, std::memory_order_release);
        }
    }
    if (wanted > 0) {
        std::fill_n(out, size_t(wanted) * Channels, int16_t(0));
        // Counts missing frames, not calls.
        Underrun.fetch_add(wanted, std::memory_order_relaxed);
    }
    ConsumerBusy.store(false, std::memory_order_release);
}

void TWaveBlockQueue::ReturnAll() noexcept
{
    // A Pull copies at most one device buffer: the wait is short.
    while (ConsumerBusy.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    size_t head = Head.load(std::memory_order_relaxed);
    const size_t tail = Tail.load(std::memory_order_acquire);
    while (head != tail) {
        RFrameBlock* block = Ring[head & Mask].Block;
        ++head;
        Head.store(head, std::memory_order_release);
        block->Done.store(true, std::memory_order_release);
    }
    // A partly played head block is dropped as well, so the next Pull starts at frame zero of what
    // is queued then.
    OffsetFrames = 0;
    ConsumerBusy.store(false, std::memory_order_release);
}

size_t TWaveBlockQueue::Queued() const noexcept
{
    return Tail.load(std::memory_order_acquire) - Head.load(std::memory_order_acquire);
}

} // namespace velotone
