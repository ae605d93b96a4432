/*
 * Writes stereo 16-bit blocks to a WAV file through libsndfile on a writer thread. Write copies
 * each block into a 64-slot ring, advances Head and releases Ready once. The writer acquires Ready
 * for each block and writes the block at Tail. It may then sleep until that block's play time, and
 * finally advances Tail and marks the block done. Reset moves DiscardBefore so the writer skips
 * what is queued. Close sets Quit and wakes the writer, joins it, then closes the file. Without an
 * open file, Write drops every block.
 */
#include "audio/file/WaveFileDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <sndfile.h>

#include "common/Log.h"

namespace velotone {

TWaveFileDevice::TWaveFileDevice(std::string Name, TFilePacing P, uint64_t Limit)
    : FileName(std::move(Name))
    , Pacing(P)
    , FrameLimit(Limit)
{
}

TWaveFileDevice::~TWaveFileDevice()
{
    Close();
}

TStatus TWaveFileDevice::Open(uint32_t SampleRate)
{
    if (File)
        return Fail(TErrorCode::Busy, "WAV file " + FileName + " is open already");
    SF_INFO info {};
    info.samplerate = static_cast<int>(SampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    File = sf_open(FileName.c_str(), SFM_WRITE, &info);
    if (!File) {
        const std::string why = sf_strerror(nullptr);
        LogFmt("Cannot create WAV file %s: %s", FileName.c_str(), why.c_str());
        return Fail(TErrorCode::Io, "Cannot create WAV file " + FileName + ": " + why);
    }
    Rate = SampleRate;
    // Counters and ring positions restart for each file. Open returns Busy while a file is open,
    // so no writer runs during this.
    Quit = false;
    Written = 0;
    Head = 0;
    Tail = 0;
    DiscardBefore = 0;
    Writer = std::thread([this] { WriterLoop(); });
    return {};
}

void TWaveFileDevice::Write(RFrameBlock& Block)
{
    Block.Done.store(false, std::memory_order_relaxed);
    const uint32_t head = Head.load(std::memory_order_relaxed);
    // Head minus Tail is the fill count even across unsigned wrap. A dropped block is marked done
    // at once, so the render thread does not wait for it.
    if (!File || head - Tail.load(std::memory_order_acquire) >= QueueSlots) {
        Dropped.fetch_add(1);
        Block.Done.store(true, std::memory_order_release);
        return;
    }
    TQueuedBlock& block = Queue[head & (QueueSlots - 1)];
    block.Block = &Block;
    // Blocks longer than 4096 frames are cut to 4096.
    block.Frames = std::min<uint32_t>(Block.FrameCount, MaxBlockSamples / RFrameBlock::Channels);
    std::copy_n(Block.Frames, size_t(block.Frames) * RFrameBlock::Channels, block.Samples);
    Head.store(head + 1, std::memory_order_release);
    Ready.release();
}

void TWaveFileDevice::Reset()
{
    // The writer drops everything queued up to now; the blocks are done at once.
    const uint32_t head = Head.load(std::memory_order_acquire);
    // WriterLoop compares each slot with this value as a signed difference, so every block queued
    // before this point is skipped.
    DiscardBefore.store(head, std::memory_order_release);
    for (uint32_t i = Tail.load(std::memory_order_acquire); i != head; ++i)
        if (RFrameBlock* b = Queue[i & (QueueSlots - 1)].Block)
            b->Done.store(true, std::memory_order_release);
}

void TWaveFileDevice::Close()
{
    if (Writer.joinable()) {
        Quit = true;
        // This extra release wakes the writer even when the ring is empty. Queued blocks are still
        // written first, and the writer returns only when it finds the ring empty.
        Ready.release();
        Writer.join();
    }
    if (File) {
        sf_close(File);
        File = nullptr;
    }
}

void TWaveFileDevice::WriterLoop()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    uint64_t playedFrames = 0; // frames whose play time has been waited for (real-time pacing)

    for (;;) {
        Ready.acquire();
        const uint32_t tail = Tail.load(std::memory_order_relaxed);
        if (tail == Head.load(std::memory_order_acquire)) {
            if (Quit.load())
                return;
            // An empty ring without Quit is a spare wake-up, so the writer waits again.
            continue;
        }
        const TQueuedBlock& block = Queue[tail & (QueueSlots - 1)];
        // The signed cast survives counter wrap. Tail 5 with DiscardBefore 7 gives -2 and is
        // discarded; tail 7 gives 0 and is written.
        const bool discard = static_cast<int32_t>(tail - DiscardBefore.load(std::memory_order_acquire)) < 0;
        if (!discard) {
            WriteBlock(block);
            if (Pacing == TFilePacing::RealTime) {
                playedFrames += block.Frames;
                // Sleeping until an absolute time from the loop's start stops wake-up delays from
                // adding up. At 44100 Hz, the first 44100 frames written end one second after
                // start. Discarded blocks add no time.
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(playedFrames * 1000000 / Rate));
            }
        }
        RFrameBlock* played = block.Block;
        Tail.store(tail + 1, std::memory_order_release);
        played->Done.store(true, std::memory_order_release);
    }
}

void TWaveFileDevice::WriteBlock(const TQueuedBlock& Block)
{
    uint64_t frames = Block.Frames;
    const uint64_t written = Written.load(std::memory_order_relaxed);
    if (FrameLimit > 0)
        frames = written >= FrameLimit ? 0 : std::min<uint64_t>(frames, FrameLimit - written);
    if (frames == 0)
        return;
    const sf_count_t done = sf_writef_short(File, Block.Samples, static_cast<sf_count_t>(frames));
    if (done != static_cast<sf_count_t>(frames)) {
        // Only the first failure is logged with the library's reason.
        if (Errors.fetch_add(1) == 0)
            LogFmt("WAV write error on %s: %s", FileName.c_str(), sf_strerror(File));
        else
            LogFmt("WAV write error on %s", FileName.c_str());
    }
    // A negative return from the library counts as zero frames.
    Written.store(written + static_cast<uint64_t>(std::max<sf_count_t>(done, 0)), std::memory_order_release);
}

} // namespace velotone
