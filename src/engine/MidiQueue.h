#pragma once
// The MIDI event queue: the MIDI callback appends, the render cycle drains.
// A single-producer/single-consumer ring carries events from [midi] to [render] without
// locks; Collect moves the arrived events, in order, into a pending array that only the
// render thread touches, where handled events are marked (Status 0) and removed by Compact.
// When the ring is full the newest event is dropped and counted, never the queued ones.

#include <atomic>
#include <cstdint>

namespace velotone {

struct RMidiEvent {
    uint8_t Channel = 0; // 0..15
    // 0x80 note-off, 0x90 note-on, 0xA0 key pressure, 0xB0 control change, 0xC0 program change,
    // 0xE0 pitch bend; 0 = handled
    uint8_t Status = 0;
    uint8_t Data1 = 0; // key, controller, program, or the bend's low 7 bits
    uint8_t Data2 = 0; // velocity, pressure, value or the bend's high 7 bits; for a queued
                       // note-off the drains it may still wait
    uint32_t Time = 0; // ms, as delivered with the message
    uint16_t Tries = 0; // drains a note-on has waited for a playable preset
};

class TMidiQueue {
public:
    static constexpr uint32_t Capacity = 4096; // power of two; a full GM reset chase fits easily

    // [midi] Appends one event; false (and counted in Dropped) when the ring is full.
    bool Append(const RMidiEvent& Event) noexcept
    {
        const uint32_t head = Head.load(std::memory_order_relaxed);
        const uint32_t tail = Tail.load(std::memory_order_acquire);
        if (head - tail >= Capacity) {
            Dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Ring[head & (Capacity - 1)] = Event;
        Head.store(head + 1, std::memory_order_release);
        return true;
    }

    // [render] True when events wait in the ring or in the pending array.
    bool HasEvents() const noexcept
    {
        return PendingCount > 0
            || Head.load(std::memory_order_acquire) != Tail.load(std::memory_order_relaxed);
    }

    // [render] Moves every event that has arrived into the pending array, after those already
    // pending. Events that do not fit stay in the ring for the next drain.
    void Collect() noexcept
    {
        uint32_t tail = Tail.load(std::memory_order_relaxed);
        const uint32_t head = Head.load(std::memory_order_acquire);
        while (tail != head && PendingCount < Capacity) {
            Pending[PendingCount++] = Ring[tail & (Capacity - 1)];
            ++tail;
        }
        Tail.store(tail, std::memory_order_release);
    }

    // [render] Removes the events whose Status is 0, keeping the order of the rest.
    void Compact() noexcept
    {
        uint32_t kept = 0;
        for (uint32_t i = 0; i < PendingCount; ++i)
            if (Pending[i].Status != 0)
                Pending[kept++] = Pending[i];
        PendingCount = kept;
    }

    // [render] Drops everything pending and in the ring.
    void Clear() noexcept
    {
        PendingCount = 0;
        Tail.store(Head.load(std::memory_order_acquire), std::memory_order_release);
    }

    // [render] The pending events, in arrival order.
    RMidiEvent Pending[Capacity];
    uint32_t PendingCount = 0;

    std::atomic<unsigned long> Dropped { 0 };

private:
    RMidiEvent Ring[Capacity];
    alignas(64) std::atomic<uint32_t> Head { 0 };
    alignas(64) std::atomic<uint32_t> Tail { 0 };
};

} // namespace velotone
