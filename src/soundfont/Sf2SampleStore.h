#pragma once
// The frame buffers behind the loaded samples of one SoundFont file. Samples that read the same
// frames of the smpl data share a buffer, and all buffers together never hold much more than
// twice the frames the file holds, however many frames its sample headers claim.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velotone {

class TSf2SampleStore {
public:
    // Reads Count frames from frame First of the smpl data into Dst; false when they could not
    // be read as they were when the file was opened.
    using TReader = std::function<bool(int16_t* Dst, uint64_t First, uint64_t Count)>;

    // Frames First .. First + Count - 1 of the smpl data, which holds Present frames
    // (0 < Count <= Present - First): from a buffer that holds them already, else read through
    // Read into a new one. nullptr when Read failed or there is no memory. The frames stay
    // valid until Clear. Not thread-safe: the file serialises its loads.
    const int16_t* Frames(uint64_t First, uint64_t Count, uint64_t Present, const TReader& Read);

    // Bytes of frames in memory.
    size_t BytesHeld() const noexcept { return HeldFrames * sizeof(int16_t); }

    // [stopped] Frees every buffer; no sample may point into them any more.
    void Clear() noexcept;

private:
    struct RBuffer {
        std::unique_ptr<int16_t[]> Frames;
        uint64_t Count = 0;
    };
    // Count frames and the zero guard after them; nullptr when there is no memory.
    std::unique_ptr<int16_t[]> NewBuffer(uint64_t Count);

    std::map<uint64_t, RBuffer> ByFirst; // buffers read for single samples, by their first frame
    std::vector<std::unique_ptr<int16_t[]>> Replaced; // shorter ones replaced in ByFirst, still read
    uint64_t SeparateFrames = 0; // frames in ByFirst and Replaced
    std::unique_ptr<int16_t[]> Whole; // all of the smpl data, once separate buffers would exceed it
    uint64_t HeldFrames = 0; // every buffer's frames with their guards
};

} // namespace velotone
