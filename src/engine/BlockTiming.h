#pragma once
// Block length and the figures derived from it. A block is BlockFrames stereo frames of
// 16-bit samples at 44100 Hz.

#include <cstdint>

#include "engine/EngineState.h"
#include "engine/Tables.h"

namespace velotone {

struct RBlockTiming {
    uint32_t BlockFrames = 1024; // frames per block, 1..MaxBlockFrames
    uint32_t BlockBytes = 4096; // BlockFrames * 4
    uint32_t BlockMs = 23; // whole milliseconds of one block (used for the wait limit)
    int32_t DisplayInterval = 10; // blocks between two display hand-offs (about 250 ms)
};

// The figures for a block of Frames frames. Frames is kept within 1..MaxBlockFrames: a ring slot
// and each per-channel buffer hold 4096 frames.
constexpr RBlockTiming BlockTimingForFrames(uint32_t Frames)
{
    RBlockTiming t;
    t.BlockFrames = Frames == 0 ? 1 : (Frames > MaxBlockFrames ? MaxBlockFrames : Frames);
    t.BlockBytes = t.BlockFrames * 4;
    t.BlockMs = t.BlockFrames * 10 / 441;
    t.DisplayInterval = static_cast<int32_t>((SampleRate / 4) / t.BlockFrames);
    return t;
}

// Wave output: the block length chosen in milliseconds (441 frames per 10 ms).
constexpr RBlockTiming BlockTimingForMs(int Ms)
{
    return BlockTimingForFrames(static_cast<uint32_t>(Ms) * 441 / 10);
}

} // namespace velotone
