#pragma once
// One sample of a SoundFont and its frames, loaded on demand.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velotone {

// Frames of one sample, 16-bit signed as stored in the smpl data. Empty until loaded; a load
// fills the array completely and then publishes it with release order, so any thread that sees
// data() non-null sees every frame. Readers never lock. Only TSf2Riff fills or empties it.
class TWave {
public:
    // [any] nullptr while not loaded.
    const int16_t* data() const noexcept { return Published.load(std::memory_order_acquire); }
    // [any] Frames held: the sample's NumSamples once loaded, else 0.
    size_t size() const noexcept { return data() ? Count : 0; }
    bool empty() const noexcept { return data() == nullptr; }
    int16_t operator[](size_t I) const noexcept { return data()[I]; }

private:
    friend class TSf2Riff;
    // Called by the loader under its file's load lock.
    void Publish(std::unique_ptr<int16_t[]> Frames, size_t Frames_) noexcept;
    // [stopped] Drops the frames: no reader may hold the pointer.
    void Clear() noexcept;

    std::unique_ptr<int16_t[]> Storage;
    size_t Count = 0;
    std::atomic<const int16_t*> Published { nullptr };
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
};

} // namespace velotone
