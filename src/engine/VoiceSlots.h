#pragma once
// TVoiceSlots: what the note start and the note-off need to know about the voice table without
// scanning it: the free slots (the lowest one is taken), the active voices of each channel and
// key and of each exclusive class, and the ended voices whose key was still down when they
// ended. Filled from the table at the first note-on or note-off of a drain and kept up to date
// by the note start while the drain runs; no voice leaves the table during a drain (voices end
// in the render step), so nothing else can make it stale before the next drain.

#include <array>
#include <bit>
#include <cstdint>

namespace velotone {

template <int Slots> class TVoiceSlots {
public:
    static constexpr int NoSlot = -1;

    // The table is about to change outside a drain: fill again before the next use.
    void Invalidate() noexcept { Valid = false; }
    bool IsValid() const noexcept { return Valid; }

    // Every slot free, every list empty; then MarkActive for each active slot, in any order.
    void Clear() noexcept
    {
        Free.fill(~uint64_t { 0 });
        Free.back() = Slots % 64 == 0 ? ~uint64_t { 0 } : (uint64_t { 1 } << (Slots % 64)) - 1;
        KeyHead.fill(NoSlot);
        EndedHead.fill(NoSlot);
        ClassHead.fill(NoSlot);
        Valid = true;
    }

    void MarkActive(int Slot, uint8_t Channel, uint8_t Key, uint8_t ExclusiveClass) noexcept
    {
        Free[Slot / 64] &= ~(uint64_t { 1 } << (Slot % 64));
        int16_t& head = KeyHead[KeyIndex(Channel, Key)];
        KeyNext[Slot] = head;
        head = static_cast<int16_t>(Slot);
        if (ExclusiveClass != 0) {
            int16_t& classHead = ClassHead[ExclusiveClass];
            ClassNext[Slot] = classHead;
            classHead = static_cast<int16_t>(Slot);
        }
    }

    // An inactive slot whose record still holds a voice that ended with its key down: a
    // note-off on that key counts as matched while the slot keeps that record. The record may
    // be overwritten by a later note start in the same drain, so visitors check it again.
    void MarkEndedKeyDown(int Slot, uint8_t Channel, uint8_t Key) noexcept
    {
        int16_t& head = EndedHead[KeyIndex(Channel, Key)];
        EndedNext[Slot] = head;
        head = static_cast<int16_t>(Slot);
    }

    // The lowest free slot, or NoSlot when the table is full.
    int LowestFree() const noexcept
    {
        for (int w = 0; w < Words; ++w)
            if (Free[w] != 0)
                return w * 64 + std::countr_zero(Free[w]);
        return NoSlot;
    }

    // Calls Visit(Slot) for each active slot marked with this channel and key.
    template <typename F> void ForEachOnKey(uint8_t Channel, uint8_t Key, F&& Visit) const
    {
        for (int s = KeyHead[KeyIndex(Channel, Key)]; s != NoSlot; s = KeyNext[s])
            Visit(s);
    }

    // Calls Visit(Slot) for each slot marked by MarkEndedKeyDown with this channel and key.
    template <typename F> void ForEachEndedOnKey(uint8_t Channel, uint8_t Key, F&& Visit) const
    {
        for (int s = EndedHead[KeyIndex(Channel, Key)]; s != NoSlot; s = EndedNext[s])
            Visit(s);
    }

    // Calls Visit(Slot) for each active slot marked with this exclusive class (not 0).
    template <typename F> void ForEachInClass(uint8_t ExclusiveClass, F&& Visit) const
    {
        for (int s = ClassHead[ExclusiveClass]; s != NoSlot; s = ClassNext[s])
            Visit(s);
    }

private:
    static constexpr int Words = (Slots + 63) / 64;
    static int KeyIndex(uint8_t Channel, uint8_t Key) noexcept
    {
        return (Channel & 0x0F) * 128 + (Key & 0x7F);
    }

    bool Valid = false;
    std::array<uint64_t, Words> Free {};
    std::array<int16_t, 16 * 128> KeyHead {};
    std::array<int16_t, 16 * 128> EndedHead {};
    std::array<int16_t, 256> ClassHead {};
    std::array<int16_t, Slots> KeyNext {};
    std::array<int16_t, Slots> EndedNext {};
    std::array<int16_t, Slots> ClassNext {};
};

} // namespace velotone
