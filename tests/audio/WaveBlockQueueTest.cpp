#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/WaveBlockQueue.h"

using namespace velotone;

namespace {

// Blocks whose frames count up: frame f of block b holds L = b * 1000 + f, R = -L.
struct TBlocks {
    explicit TBlocks(std::vector<uint32_t> Frames)
    {
        for (size_t b = 0; b < Frames.size(); ++b) {
            Data.emplace_back();
            for (uint32_t f = 0; f < Frames[b]; ++f) {
                Data.back().push_back(int16_t(b * 1000 + f));
                Data.back().push_back(int16_t(-int(b * 1000 + f)));
            }
        }
        Slots = std::vector<RFrameBlock>(Frames.size());
        for (size_t b = 0; b < Frames.size(); ++b) {
            Slots[b].Frames = Data[b].data();
            Slots[b].FrameCount = Frames[b];
        }
    }
    std::vector<std::vector<int16_t>> Data;
    std::vector<RFrameBlock> Slots;
};

std::vector<int16_t> PullFrames(TWaveBlockQueue& Queue, uint32_t Frames)
{
    std::vector<int16_t> out(Frames * 2, 12345);
    Queue.Pull(out.data(), Frames);
    return out;
}

} // namespace

// Device buffers of every size relative to the blocks: frames come out in queue order and
// each block is done exactly when its last frame has been copied.
TEST(WaveBlockQueue, CopiesBlocksInOrderAndMarksEachDoneWhenFullyPlayed)
{
    for (uint32_t pull : { 1u, 7u, 10u, 13u, 30u, 64u }) {
        SCOPED_TRACE(pull);
        TBlocks blocks({ 10, 3, 10, 20 });
        TWaveBlockQueue queue;
        for (auto& h : blocks.Slots) {
            h.Done = true; // Push must clear it
            ASSERT_TRUE(queue.Push(h));
            EXPECT_FALSE(h.Done);
        }
        std::vector<int16_t> expected;
        for (auto& d : blocks.Data)
            expected.insert(expected.end(), d.begin(), d.end());
        const uint32_t total = uint32_t(expected.size() / 2);
        std::vector<uint32_t> ends; // frames played when each block has ended
        uint32_t sum = 0;
        for (auto& d : blocks.Data)
            ends.push_back(sum += uint32_t(d.size() / 2));
        std::vector<int16_t> played;
        uint32_t copied = 0;
        while (copied < total) {
            auto chunk = PullFrames(queue, pull);
            const uint32_t real = std::min(pull, total - copied);
            played.insert(played.end(), chunk.begin(), chunk.begin() + real * 2);
            copied += real;
            for (size_t b = 0; b < ends.size(); ++b)
                EXPECT_EQ(blocks.Slots[b].Done.load(), copied >= ends[b])
                    << "block " << b << " at " << copied;
            if (copied == total) { // the rest of the last buffer is an underrun: silence
                for (uint32_t i = real * 2; i < pull * 2; ++i)
                    EXPECT_EQ(chunk[i], 0);
            }
        }
        EXPECT_EQ(played, expected);
        EXPECT_EQ(queue.Queued(), 0u);
        EXPECT_EQ(queue.UnderrunFrames(), uint64_t((pull - total % pull) % pull));
    }
}

TEST(WaveBlockQueue, EmptyQueuePlaysSilenceAndCountsUnderrun)
{
    TWaveBlockQueue queue;
    auto out = PullFrames(queue, 100);
    EXPECT_EQ(out, std::vector<int16_t>(200, 0));
    EXPECT_EQ(queue.UnderrunFrames(), 100u);
}

TEST(WaveBlockQueue, ReturnAllMarksEveryQueuedBlockDoneAndEmptiesTheQueue)
{
    TBlocks blocks({ 10, 10, 10 });
    TWaveBlockQueue queue;
    for (auto& h : blocks.Slots)
        queue.Push(h);
    PullFrames(queue, 4); // block 0 partly played
    queue.ReturnAll();
    for (auto& h : blocks.Slots)
        EXPECT_TRUE(h.Done);
    EXPECT_EQ(queue.Queued(), 0u);
    EXPECT_EQ(PullFrames(queue, 5), std::vector<int16_t>(10, 0));

    // Queued again after the reset, a block plays from its first frame.
    queue.Push(blocks.Slots[1]);
    auto out = PullFrames(queue, 10);
    EXPECT_EQ(out, blocks.Data[1]);
    EXPECT_TRUE(blocks.Slots[1].Done);
}

// A full queue drops the block but leaves it not done, so the render thread waits its usual
// limit instead of spinning while a device does not consume.
TEST(WaveBlockQueue, FullQueueDropsTheBlockAndLeavesItNotDone)
{
    std::vector<uint32_t> sizes(TWaveBlockQueue::Capacity + 1, 4);
    TBlocks blocks(sizes);
    TWaveBlockQueue queue;
    for (size_t i = 0; i < TWaveBlockQueue::Capacity; ++i)
        ASSERT_TRUE(queue.Push(blocks.Slots[i]));
    EXPECT_FALSE(queue.Push(blocks.Slots.back()));
    EXPECT_FALSE(blocks.Slots.back().Done);
    EXPECT_EQ(queue.Dropped(), 1u);
    EXPECT_EQ(queue.Queued(), TWaveBlockQueue::Capacity);
}

// What plays is what was written, even when the engine rewrites its slot while the device
// still holds the block (after a wait that timed out, or when the idle rule clears the ring).
TEST(WaveBlockQueue, PlaysTheFramesAsTheyWereWhenQueued)
{
    TBlocks blocks({ 40 });
    TWaveBlockQueue queue;
    const std::vector<int16_t> written = blocks.Data[0];
    ASSERT_TRUE(queue.Push(blocks.Slots[0]));
    std::fill(blocks.Data[0].begin(), blocks.Data[0].end(), int16_t(0)); // slot cleared meanwhile
    EXPECT_EQ(PullFrames(queue, 40), written);
}

// The three threads of real use: a render thread writing blocks as the oldest completes, a
// device thread pulling, and the main thread resetting now and then. Every frame that comes
// out belongs to the block that was queued first, and no block is left waiting.
TEST(WaveBlockQueue, RenderDeviceAndResetThreadsTogether)
{
    constexpr int Slots = 20, InFlight = 6, Rounds = 1000;
    constexpr uint32_t Frames = 64;
    std::array<std::array<int16_t, Frames * 2>, Slots> data {};
    std::array<RFrameBlock, Slots> ring;
    for (int s = 0; s < Slots; ++s) {
        ring[s].Frames = data[s].data();
        ring[s].FrameCount = Frames;
        ring[s].Done = true;
    }
    TWaveBlockQueue queue;
    std::atomic<bool> stop { false };
    std::atomic<int> badFrames { 0 };

    std::thread device([&] {
        std::array<int16_t, 50 * 2> out {};
        int last = -1;
        while (!stop.load()) {
            queue.Pull(out.data(), 50);
            for (size_t i = 0; i < out.size(); i += 2) {
                const int v = out[i];
                if (v == 0)
                    continue; // silence
                if (v < last) // an older block after a newer one
                    badFrames.fetch_add(1);
                last = v;
            }
        }
    });
    std::thread resetter([&] {
        for (int i = 0; i < 50 && !stop.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            queue.ReturnAll();
        }
    });

    // Render thread: block n is filled with the value n (increasing), slots reused in a ring.
    int next = 1;
    for (int round = 0; round < Rounds; ++round) {
        RFrameBlock& h = ring[round % Slots];
        const RFrameBlock& oldest = ring[(round + Slots - InFlight) % Slots];
        while (round >= InFlight && !oldest.Done.load(std::memory_order_acquire))
            std::this_thread::yield();
        while (!h.Done.load(std::memory_order_acquire))
            std::this_thread::yield();
        auto& d = data[round % Slots];
        for (auto& v : d)
            v = int16_t(next % 30000 + 1);
        ++next;
        queue.Push(h);
    }
    for (auto& h : ring)
        while (!h.Done.load(std::memory_order_acquire))
            std::this_thread::yield();
    stop = true;
    device.join();
    resetter.join();
    EXPECT_LE(badFrames.load(), 0);
    EXPECT_EQ(queue.Queued(), 0u);
}

// A render thread that does not wait for the done flags (its wait timed out) keeps the queue
// full, so each slot is filled again as soon as the device hands it back. The device must take
// what it needs of a slot before handing it back (ThreadSanitizer build), and the blocks still
// come out in order.
TEST(WaveBlockQueue, AProducerThatNeverWaitsRefillsEachSlotAtOnce)
{
    constexpr int RingSize = 64, Blocks = 3000;
    constexpr uint32_t Frames = 16;
    std::array<std::array<int16_t, Frames * 2>, RingSize> data {};
    std::array<RFrameBlock, RingSize> ring;
    for (int s = 0; s < RingSize; ++s) {
        ring[s].Frames = data[s].data();
        ring[s].FrameCount = Frames;
    }
    TWaveBlockQueue queue;
    std::atomic<bool> stop { false };
    std::atomic<int> badFrames { 0 }, heard { 0 };
    std::thread device([&] {
        std::array<int16_t, 24 * 2> out {};
        int last = 0;
        while (!stop.load()) {
            queue.Pull(out.data(), 24);
            for (size_t i = 0; i < out.size(); i += 2) {
                if (out[i] == 0)
                    continue;
                if (out[i] < last)
                    badFrames.fetch_add(1);
                last = out[i];
                heard.fetch_add(1);
            }
        }
    });
    for (int n = 1; n <= Blocks; ++n) {
        const int slot = n % RingSize;
        data[slot].fill(int16_t(n)); // the queue copied the frames at Push: the slot is free
        while (!queue.Push(ring[slot]))
            std::this_thread::yield();
    }
    while (queue.Queued() > 0)
        std::this_thread::yield();
    stop = true;
    device.join();
    EXPECT_EQ(badFrames.load(), 0);
    EXPECT_EQ(heard.load(), int(Blocks * Frames));
}
