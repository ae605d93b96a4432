#pragma once
// TBoundedQueue: a fixed-size queue that any number of threads fill and one thread empties,
// without locks, allocation or waiting. A full queue refuses the new element; nothing queued is
// ever lost or reordered. Each slot carries a sequence number that tells producers and the
// consumer whose turn it is.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velotone {

template <typename T, size_t Capacity> class TBoundedQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "Capacity is a power of two");

public:
    TBoundedQueue() noexcept
    {
        for (size_t i = 0; i < Capacity; ++i)
            Slots[i].Seq.store(i, std::memory_order_relaxed);
    }
    TBoundedQueue(const TBoundedQueue&) = delete;
    TBoundedQueue& operator=(const TBoundedQueue&) = delete;

    // [any] Appends Value; false when the queue is full.
    bool Push(const T& Value) noexcept
    {
        size_t pos = Head.load(std::memory_order_relaxed);
        for (;;) {
            TSlot& slot = Slots[pos & (Capacity - 1)];
            const size_t seq = slot.Seq.load(std::memory_order_acquire);
            const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                if (Head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    slot.Value = Value;
                    slot.Seq.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false; // the consumer has not freed this slot yet: full
            } else {
                pos = Head.load(std::memory_order_relaxed);
            }
        }
    }

    // The consumer thread only: takes the oldest element; false when none is ready.
    bool Pop(T& Value) noexcept
    {
        TSlot& slot = Slots[Tail & (Capacity - 1)];
        if (slot.Seq.load(std::memory_order_acquire) != Tail + 1)
            return false;
        Value = slot.Value;
        slot.Seq.store(Tail + Capacity, std::memory_order_release);
        ++Tail;
        return true;
    }

private:
    struct TSlot {
        std::atomic<size_t> Seq { 0 };
        T Value {};
    };
    std::array<TSlot, Capacity> Slots;
    alignas(64) std::atomic<size_t> Head { 0 };
    alignas(64) size_t Tail = 0; // consumer only
};

} // namespace velotone
