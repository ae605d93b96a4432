#include "soundfont/Sf2SampleStore.h"

#include <new>

#include "soundfont/Sf2SampleData.h"

namespace velotone {

std::unique_ptr<int16_t[]> TSf2SampleStore::NewBuffer(uint64_t Count)
{
    std::unique_ptr<int16_t[]> frames(new (std::nothrow) int16_t[Count + WaveGuardFrames]);
    if (frames) {
        for (size_t g = 0; g < WaveGuardFrames; ++g)
            frames[Count + g] = 0;
        HeldFrames += Count + WaveGuardFrames;
    }
    return frames;
}

const int16_t* TSf2SampleStore::Frames(uint64_t First, uint64_t Count, uint64_t Present, const TReader& Read)
{
    // The buffer starting nearest before First may hold these frames already (the same sample
    // data named by several headers, or a part of another sample's).
    if (auto it = ByFirst.upper_bound(First); it != ByFirst.begin()) {
        --it;
        if (First + Count <= it->first + it->second.Count)
            return it->second.Frames.get() + (First - it->first);
    }
    if (Whole)
        return Whole.get() + First;

    if (SeparateFrames + Count > Present) {
        // Headers overlap: reading this one on its own would hold more frames than the file
        // has. The whole data is read once instead, and every later sample points into it.
        const uint64_t before = HeldFrames;
        std::unique_ptr<int16_t[]> whole = NewBuffer(Present);
        if (!whole)
            return nullptr;
        if (!Read(whole.get(), 0, Present)) {
            HeldFrames = before;
            return nullptr;
        }
        Whole = std::move(whole);
        return Whole.get() + First;
    }

    const uint64_t before = HeldFrames;
    std::unique_ptr<int16_t[]> frames = NewBuffer(Count);
    if (!frames)
        return nullptr;
    if (!Read(frames.get(), First, Count)) {
        HeldFrames = before;
        return nullptr;
    }
    SeparateFrames += Count;
    RBuffer& slot = ByFirst[First];
    if (slot.Frames)
        Replaced.push_back(std::move(slot.Frames)); // a shorter one; samples still point into it
    slot = RBuffer { std::move(frames), Count };
    return slot.Frames.get();
}

void TSf2SampleStore::Clear() noexcept
{
    ByFirst.clear();
    Replaced.clear();
    Whole.reset();
    SeparateFrames = 0;
    HeldFrames = 0;
}

} // namespace velotone
