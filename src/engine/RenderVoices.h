#pragma once
// Step 6 of a block: every active voice of a set of channels into its channel's buffers.
// Voices are taken in slot order, in groups of up to MaxFilterLanes (16) sample streams (a
// stereo pair is two) and chunks of PlanChunkFrames frames: each voice is planned and
// interpolated into a buffer of its own, the group is filtered lane by lane side by side, and
// the buffers are added into the channels in slot order, so every channel buffer receives the
// same sums, in the same order, as when each voice runs the whole block frame by frame. [render]

#include <cstdint>

#include "engine/EngineState.h"
#include "engine/VoiceFramePlan.h"
#include "engine/VoiceKernels.h"

namespace velotone {

struct TMixer;

// Working memory of one rendering thread (about 420 KB; keep it on the heap).
struct TVoiceScratch {
    TVoicePlanner Planners[MaxFilterLanes];
    TLfoFactors LfoFactors;
    RFramePlan Plans[MaxFilterLanes];
    alignas(32) float Samples[MaxFilterLanes][PlanChunkFrames] {};
};

// Renders the voices listed active at block start (M.ActiveSlots) whose channel is in ChannelMask
// (bit c for channel c) over M.BlockFrames frames, with the block's EndThreshold and wheel
// values already in M.
void RenderVoices(
    TEngine& E, TMixer& M, TVoiceScratch& S, uint32_t ChannelMask, const TVoiceKernels& K) noexcept;

} // namespace velotone
