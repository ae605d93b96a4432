#pragma once
// TBlockRunner: the engine's fixed blocks behind the host's blocks of any length.
//
// The engine renders blocks of its own fixed length and applies the events fed before a block at
// that block's start, timed in whole milliseconds, as the offline renderer drives it. Host frames
// are counted from the engine's start; an event at host frame F belongs to the engine block that
// holds engine frame E = F (at 44,100 Hz; else F * 44,100 / rate, rounded down) and carries the
// time stamp E * 1000 / 44,100 ms, rounded down: the stamp and the block the offline renderer
// gives an event at that time. A block is rendered as soon as the host has passed its last frame
// (all its events are in), and its frames go into the output queue (TRateFifo) behind one block
// of silence, so the engine's output reaches the host one block late: the latency reported.
//
// Thread: [audio], except Setup [main]. Nothing allocates, locks or waits.

#include <cstdint>
#include <vector>

#include "lv2/RateFifo.h"

namespace velotone {

// What the runner drives: an engine that takes time-stamped short messages and renders blocks.
class TBlockEngine {
public:
    virtual ~TBlockEngine() = default;
    // [audio] One short message, applied at the start of the next block.
    virtual void Event(uint32_t TimeMs, uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept = 0;
    // [audio] The next block, BlockFrames floats per channel.
    virtual void Render(float* Left, float* Right) noexcept = 0;
};

// Told after every block the runner rendered; the one moment another engine may take over.
class TBlockBoundary {
public:
    virtual ~TBlockBoundary() = default;
    virtual void AfterBlock() noexcept = 0;
};

class TBlockRunner {
public:
    // [main] Engine blocks of BlockFrames frames for a host at HostRate. False when the rate
    // converter cannot be made.
    bool Setup(uint32_t HostRate, uint32_t BlockFrames);

    // The engine the next blocks come from (nullptr: silence, events dropped), whose clock starts
    // at the current host frame: its frame N is heard Latency() frames after host frame N from
    // here. Best at a block boundary (before the first block, or from AfterBlock); between two
    // boundaries the frames since the last one are bridged with silence, so the old engine's
    // last block is cut short by as much.
    void UseEngine(TBlockEngine* Engine) noexcept;
    TBlockEngine* Engine() const noexcept { return Current; }
    void SetBoundary(TBlockBoundary* Listener) noexcept { Boundary = Listener; }

    // One host block: Begin, then for each event in time order Advance to its frame and Event,
    // then Advance to the block's length.
    void Begin(float* Left, float* Right) noexcept;
    // Writes the output up to frame Offset of this host block, rendering the engine blocks that
    // fall due on the way.
    void Advance(uint32_t Offset) noexcept;
    // The message at the current frame (the last Advance's offset).
    void Event(uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept;

    // Host frames between the engine's time line and the output (TRateFifo::Latency).
    uint32_t Latency() const { return Fifo.Latency(); }
    uint32_t BlockFrames() const { return Frames; }
    // Host frames since the current engine started; engine blocks it rendered.
    uint64_t Position() const { return HostFrame; }
    uint64_t BlocksRendered() const { return Blocks; }
    uint64_t Shortfall() const { return Fifo.Shortfall(); }

private:
    void RenderNext() noexcept;

    TRateFifo Fifo;
    uint32_t Rate = 0;
    uint32_t Frames = 0;
    std::vector<float> BlockL, BlockR;
    TBlockEngine* Current = nullptr;
    TBlockBoundary* Boundary = nullptr;
    uint64_t HostFrame = 0; // host frames since the current engine's start
    uint64_t Blocks = 0; // engine blocks rendered since then
    uint64_t NextDue = 0; // host frame at which the next block is rendered
    float* OutL = nullptr;
    float* OutR = nullptr;
    uint32_t Written = 0; // frames of this host block written
};

} // namespace velotone
