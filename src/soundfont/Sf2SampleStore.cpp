#include "soundfont/Sf2SampleStore.h"

#include <new>

#include "soundfont/Sf2SampleData.h"

namespace velotone {

const int16_t* TSf2SampleStore::NewBuffer(uint64_t First, uint64_t Count, const TReader& Read)
{
    std::unique_ptr<int16_t[]> frames(new (std::nothrow) int16_t[Count + WaveGuardFrames]);
    if (!frames || !Read(frames.get(), First, Count))
        return nullptr;
    for (size_t g = 0; g < WaveGuardFrames; ++g)
        frames[Count + g] = 0;
    const int16_t* address = frames.get();
    Buffers.emplace(address, RBuffer { std::move(frames), First, Count, 0 });
    HeldFrames += Count + WaveGuardFrames;
    return address;
}

const int16_t* TSf2SampleStore::Use(RBuffer& Buffer, uint64_t First, const int16_t*& Out) noexcept
{
    ++Buffer.Users;
    Out = Buffer.Frames.get();
    return Buffer.Frames.get() + (First - Buffer.First);
}

const int16_t* TSf2SampleStore::Frames(
    uint64_t First, uint64_t Count, uint64_t Present, const TReader& Read, const int16_t*& Buffer)
{
    Buffer = nullptr;
    // The buffer starting nearest before First may hold these frames already (the same sample
    // data named by several headers, or a part of another sample's).
    if (auto it = ByFirst.upper_bound(First); it != ByFirst.begin()) {
        --it;
        RBuffer& near = Buffers.at(it->second);
        if (First + Count <= near.First + near.Count)
            return Use(near, First, Buffer);
    }
    if (Whole)
        return Use(Buffers.at(Whole), First, Buffer);

    if (SeparateFrames + Count > Present) {
        // Headers overlap: reading this one on its own would hold more frames than the file
        // has. The whole data is read once instead, and every later sample points into it.
        Whole = NewBuffer(0, Present, Read);
        return Whole ? Use(Buffers.at(Whole), First, Buffer) : nullptr;
    }

    const int16_t* address = NewBuffer(First, Count, Read);
    if (!address)
        return nullptr;
    SeparateFrames += Count;
    ByFirst[First] = address; // a shorter one starting here stays for the samples that use it
    return Use(Buffers.at(address), First, Buffer);
}

void TSf2SampleStore::Release(const int16_t* Buffer) noexcept
{
    const auto it = Buffers.find(Buffer);
    if (it == Buffers.end() || --it->second.Users > 0)
        return;
    const RBuffer& b = it->second;
    if (Buffer == Whole) {
        Whole = nullptr;
    } else {
        SeparateFrames -= b.Count;
        if (const auto at = ByFirst.find(b.First); at != ByFirst.end() && at->second == Buffer)
            ByFirst.erase(at);
    }
    HeldFrames -= b.Count + WaveGuardFrames;
    Buffers.erase(it);
}

void TSf2SampleStore::Clear() noexcept
{
    ByFirst.clear();
    Buffers.clear();
    Whole = nullptr;
    SeparateFrames = 0;
    HeldFrames = 0;
}

} // namespace velotone
