#pragma once
// The frame buffers behind the loaded samples of one SoundFont file. Samples that read the same
// frames of the smpl data share a buffer, and all buffers together never hold much more than
// twice the frames the file holds, however many frames its sample headers claim. Each buffer
// counts the samples that use it and is freed when the last one lets it go.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velotone {

class TSf2SampleStore {
public:
    // Reads Count frames from frame First of the smpl data into Dst; false when they could not
    // be read as they were when the file was opened.
    using TReader = std::function<bool(int16_t* Dst, uint64_t First, uint64_t Count)>;

    // Frames First .. First + Count - 1 of the smpl data, which holds Present frames
    // (0 < Count <= Present - First): from a buffer that holds them already, else read through
    // Read into a new one. Buffer is set to the buffer they lie in, which counts one more user;
    // hand it to Release when the sample lets the frames go. nullptr when Read failed or there
    // is no memory. Not thread-safe: the file serialises its loads.
    const int16_t* Frames(
        uint64_t First, uint64_t Count, uint64_t Present, const TReader& Read, const int16_t*& Buffer);

    // Ends one use of Buffer (as Frames gave it); the last use frees it. No reader may point
    // into it any more once its users are gone.
    void Release(const int16_t* Buffer) noexcept;

    // Bytes of frames in memory.
    size_t BytesHeld() const noexcept { return HeldFrames * sizeof(int16_t); }

    // [stopped] Frees every buffer; no sample may point into them any more.
    void Clear() noexcept;

private:
    struct RBuffer {
        std::unique_ptr<int16_t[]> Frames;
        uint64_t First = 0;
        uint64_t Count = 0;
        size_t Users = 0;
    };
    // A buffer of Count frames and the zero guard after them, filled through Read; nullptr when
    // there is no memory or Read failed.
    const int16_t* NewBuffer(uint64_t First, uint64_t Count, const TReader& Read);
    const int16_t* Use(RBuffer& Buffer, uint64_t First, const int16_t*& Out) noexcept;

    std::map<const int16_t*, RBuffer> Buffers; // every buffer, by its address
    std::map<uint64_t, const int16_t*> ByFirst; // the newest buffer read for single samples, by first frame
    const int16_t* Whole = nullptr; // all of the smpl data, once separate buffers would exceed it
    uint64_t SeparateFrames = 0; // frames in buffers other than Whole
    uint64_t HeldFrames = 0; // every buffer's frames with their guards
};

} // namespace velotone
