#pragma once
// TWaveFileDevice: a wave-output device that writes the queued blocks to a 16-bit stereo WAV
// file instead of a sound card. A writer thread takes the blocks in order, writes them and marks
// them done, either at once (as fast as possible, for offline rendering) or at the audio rate
// (real time, as a sound card would). The render thread only copies a block into the device's
// queue; no file I/O happens on it.

#include <array>
#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>

#include "audio/AudioDevice.h"

typedef struct sf_private_tag SNDFILE;

namespace velotone {

enum class TFilePacing { AsFastAsPossible, RealTime };

class TWaveFileDevice final : public TWaveOutDevice {
public:
    // FrameLimit > 0 ends the file after that many frames; later blocks are discarded (and done).
    TWaveFileDevice(std::string FileName, TFilePacing Pacing, uint64_t FrameLimit = 0);
    ~TWaveFileDevice() override;

    // [main] Creates the file; fails with Busy when open already, Io when it cannot be created.
    TStatus Open(uint32_t SampleRate) override;
    void Write(RFrameBlock& Block) override; // [render] copies the block and queues it
    void Reset() override; // [main] discards the queued blocks and marks them done
    void Close() override; // [main] waits for the writer, then closes the file
    std::string Name() const override { return "WAV file " + FileName; }
    bool RealTime() const override { return Pacing == TFilePacing::RealTime; }

    // [any] Frames written to the file so far.
    uint64_t FramesWritten() const { return Written.load(std::memory_order_acquire); }
    // [any] Write failures (each is logged; the first with the library's reason).
    unsigned long WriteErrors() const { return Errors.load(); }
    // [any] Blocks dropped because the device's queue was full.
    unsigned long DroppedBlocks() const { return Dropped.load(); }

private:
    static constexpr uint32_t QueueSlots = 64; // power of two; more than the engine's ring of 20
    static constexpr uint32_t MaxBlockSamples = 8192; // 4096 stereo frames

    struct TQueuedBlock {
        RFrameBlock* Block = nullptr;
        uint32_t Frames = 0;
        int16_t Samples[MaxBlockSamples] {};
    };

    void WriterLoop();
    void WriteBlock(const TQueuedBlock& Block);

    const std::string FileName;
    const TFilePacing Pacing;
    const uint64_t FrameLimit;
    uint32_t Rate = 44100;

    SNDFILE* File = nullptr; // [main] opens/closes, the writer thread writes
    std::thread Writer;
    std::counting_semaphore<> Ready { 0 };
    std::atomic<bool> Quit { false };

    std::array<TQueuedBlock, QueueSlots> Queue {};
    std::atomic<uint32_t> Head { 0 }; // [render] next slot to fill
    std::atomic<uint32_t> Tail { 0 }; // [writer] next slot to write
    std::atomic<uint32_t> DiscardBefore { 0 }; // blocks queued before a Reset are not written

    std::atomic<uint64_t> Written { 0 };
    std::atomic<unsigned long> Errors { 0 };
    std::atomic<unsigned long> Dropped { 0 };
};

} // namespace velotone
