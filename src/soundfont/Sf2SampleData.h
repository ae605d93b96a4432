#pragma once
// One sample of a SoundFont and its frames, loaded on demand.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velotone {

// Zero frames held after the last frame of every frame buffer a file reads.
inline constexpr size_t WaveGuardFrames = 1;

// Frames of one sample, 16-bit signed as stored in the smpl data. Empty until loaded; a load
// fills the frames completely and then publishes them with release order, so any thread that
// sees data() non-null sees every frame. Readers never lock. Only TSf2Riff fills or empties it.
//
// A sample has size() frames, but only the first held() of them are in memory: a header may
// claim frames the file does not hold, and those are silence that takes no memory. Every read
// at or beyond held() must give 0 (operator[] does). The frames may lie in a buffer shared with
// other samples of the same file that read the same data; the file owns the buffers.
class TWave {
public:
    // [any] nullptr while not loaded.
    const int16_t* data() const noexcept { return Published.load(std::memory_order_acquire); }
    // [any] Frames of the sample: its NumSamples once loaded, else 0.
    size_t size() const noexcept { return data() ? Count : 0; }
    // [any] Frames in memory from data() on (at most size()); the rest read as silence.
    size_t held() const noexcept { return data() ? Held : 0; }
    bool empty() const noexcept { return data() == nullptr; }
    // Frame I, or 0 beyond the frames held.
    int16_t operator[](size_t I) const noexcept
    {
        const int16_t* frames = data();
        return frames && I < Held ? frames[I] : int16_t { 0 };
    }

private:
    friend class TSf2Riff;
    // Called by the loader under its file's load lock; Frames stays valid until Clear or until
    // the file frees it after a withdrawal.
    void Publish(const int16_t* Frames, size_t FrameCount, size_t HeldCount) noexcept;
    // [stopped] Forgets the frames: no reader may hold the pointer.
    void Clear() noexcept;

    size_t Count = 0;
    size_t Held = 0;
    std::atomic<const int16_t*> Published { nullptr };
    // Under the file's load lock: the frames last published (kept while they are withdrawn from
    // readers, so they can be given back without a read) and the store buffer they lie in
    // (nullptr for frames that take no memory).
    const int16_t* Kept = nullptr;
    const int16_t* KeptBuffer = nullptr;
    // A load was asked of the loader thread and has not finished yet.
    std::atomic<bool> Queued { false };
    // The frames can never be loaded (no frames, an impossible length, no memory, no file).
    std::atomic<bool> Failed { false };
};

// Where a sample stands, as the note start sees it without touching the file.
enum class ESampleState : uint8_t {
    NotLoaded, // nobody has asked for it yet
    Queued, // the loader thread will load it
    Loaded, // its frames are published
    Unplayable, // it will never have frames
};

struct RSampleData {
    uint32_t NumSamples = 0; // dwEnd - dwStart (wraps when the end lies before the start)
    uint32_t Startloop = 0; // loop start relative to the sample's first frame
    uint32_t Endloop = 0; // loop end relative to the sample's first frame, not clamped
    uint32_t SampleRate = 0;
    uint32_t FileOfs = 0; // dwStart: first frame, counted in frames from the start of smpl data
    std::string Name;
    uint16_t Indx = 0; // index in AllSamples
    int8_t Correction = 0; // pitch correction in cents
    uint16_t SampleLink = 0; // wSampleLink, or 0xFFFF for a mono sample (0 for ROM samples)
    uint16_t SampleType = 0;
    uint8_t OriginalKey = 0;
    TWave Wave;
    // [loader] For the owner's release rule: when its frames were first seen loaded but unused
    // (-1: not seen so). The file itself never reads it.
    int64_t UnusedSince = -1;
};

} // namespace velotone
