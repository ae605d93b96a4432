#pragma once
// Render-thread state of block rendering: the stereo mix, the per-channel accumulation
// buffers, the block peaks and the reverb. Owned by TRender; sized once, never reallocated
// while rendering. [render]

#include <array>
#include <cstdint>

#include "engine/EngineState.h"
#include "reverb/fReeverbModule.h"

namespace velotone {

struct TMixer {
    uint32_t BlockFrames = 1024; // frames per block, at most MaxBlockFrames
    std::array<float, MaxBlockFrames> MixL {}, MixR {};
    float ChannelBufL[NumChannels][MaxBlockFrames] {};
    float ChannelBufR[NumChannels][MaxBlockFrames] {};
    bool ChannelActive[NumChannels] {}; // the channel had a voice at block start
    int32_t PeakL = 0, PeakR = 0; // largest |output| of the block before clipping
    float EndThreshold = 0.02f; // envelope level under which a fading voice ends
    std::atomic<bool> ReverbOn { true }; // [main] writes
    int32_t DisplayInterval = 0; // blocks between display hand-offs
    int32_t DisplayCountdown = 0;
    TfReeverb Reverb;
};

// Renders one block: prepares it, advances every active voice over BlockFrames frames,
// mixes the channels and, unless the engine is halted, converts the mix into BlockFrames
// interleaved 16-bit frames at Out (MixOut). Returns true when the display countdown ran out
// in this block: the caller then hands PeakL/PeakR and the voice counts to the window and
// clears the peaks. No allocation, no locks, no I/O. [render]
bool RenderBlock(TEngine& E, TMixer& M, int16_t* Out) noexcept;

// The final conversion of MixL/MixR (reverb, gains, rounding, clipping, peaks) into Out.
// Returns true when the display countdown ran out. [render]
bool MixOut(TEngine& E, TMixer& M, int16_t* Out) noexcept;

} // namespace velotone
