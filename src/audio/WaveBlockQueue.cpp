#include "audio/WaveBlockQueue.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace velotone {

namespace {
constexpr uint32_t FrameBytes = 4; // 16-bit stereo
}

bool TWaveBlockQueue::Push(TWaveHeader& Header) noexcept
{
    Header.Done.store(false, std::memory_order_relaxed);
    const size_t tail = Tail.load(std::memory_order_relaxed);
    if (tail - Head.load(std::memory_order_acquire) >= Capacity) {
        DroppedBlocks.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    TEntry& entry = Ring[tail & Mask];
    const uint32_t length = std::min(Header.BufferLength, MaxBlockBytes);
    entry.Header = &Header;
    entry.Bytes = length - length % FrameBytes;
    if (Header.Data)
        std::memcpy(entry.Frames, Header.Data, entry.Bytes);
    else
        std::memset(entry.Frames, 0, entry.Bytes);
    Tail.store(tail + 1, std::memory_order_release); // publishes the entry and its frames
    return true;
}

void TWaveBlockQueue::Pull(int16_t* Out, uint32_t Frames) noexcept
{
    auto* out = reinterpret_cast<uint8_t*>(Out);
    uint32_t wanted = Frames * FrameBytes;
    if (ConsumerBusy.exchange(true, std::memory_order_acquire)) {
        std::memset(out, 0, wanted); // ReturnAll is emptying the queue
        return;
    }
    size_t head = Head.load(std::memory_order_relaxed);
    const size_t tail = Tail.load(std::memory_order_acquire);
    while (wanted > 0 && head != tail) {
        TEntry& entry = Ring[head & Mask];
        const uint32_t length = entry.Bytes;
        const uint32_t take = std::min(wanted, length - std::min(OffsetBytes, length));
        if (take > 0) {
            std::memcpy(out, entry.Frames + OffsetBytes, take);
            out += take;
            wanted -= take;
            OffsetBytes += take;
        }
        if (OffsetBytes >= length) {
            // Taken before the slot is handed back: the producer may fill it again at once.
            TWaveHeader* played = entry.Header;
            OffsetBytes = 0;
            ++head;
            Head.store(head, std::memory_order_release);
            played->Done.store(true, std::memory_order_release);
        }
    }
    if (wanted > 0) {
        std::memset(out, 0, wanted);
        Underrun.fetch_add(wanted / FrameBytes, std::memory_order_relaxed);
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
        TWaveHeader* header = Ring[head & Mask].Header;
        ++head;
        Head.store(head, std::memory_order_release);
        header->Done.store(true, std::memory_order_release);
    }
    OffsetBytes = 0;
    ConsumerBusy.store(false, std::memory_order_release);
}

size_t TWaveBlockQueue::Queued() const noexcept
{
    return Tail.load(std::memory_order_acquire) - Head.load(std::memory_order_acquire);
}

} // namespace velotone
