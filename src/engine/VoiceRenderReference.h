#pragma once
// One voice over one block, frame by frame: envelopes, LFOs, pitch, filter coefficients, read
// position, interpolation, filter, accumulation into its channel's buffers. This is the plain
// reference the faster path (RenderVoices) is compared with, sample for sample. [render]

#include <cstdint>

#include "engine/EngineState.h"

namespace velotone {

// What a voice needs of the block it renders in.
struct RVoiceBlock {
    float* BufL = nullptr; // the channel's accumulation buffers, Frames values each
    float* BufR = nullptr;
    const float* WheelValues = nullptr; // mod-wheel depth per frame; nullptr: WheelConst all block
    float WheelConst = 0.0f;
    uint32_t Frames = 0;
    float EndThreshold = 0.02f; // envelope level under which a decaying or releasing voice ends
};

// Runs an active voice through frames 0 .. B.Frames - 1, adding its output to B.BufL/B.BufR.
// A voice that ends is marked inactive and adds nothing from that frame on. May call
// ReleaseVoice. [render]
void RenderVoiceReference(TEngine& E, RVoice& V, const RVoiceBlock& B) noexcept;

} // namespace velotone
