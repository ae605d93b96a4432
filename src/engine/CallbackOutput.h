#pragma once
// Callback-mode output: one rendered block of interleaved 16-bit frames becomes the host's
// float channels at full scale +-1.0.

#include <cstdint>

namespace velotone {

// Writes Frames frames of Block (left, right interleaved) to Out[0] (left) and Out[1] (right),
// dividing by 32767, so -32768 becomes slightly below -1.0. Only the first two channels are
// written (one when the host has a single channel). Frames beyond BlockFrames, which the block
// does not hold, are written as silence. [render]
void ConvertBlockToFloat(
    const int16_t* Block, uint32_t BlockFrames, float* const* Out, int Channels, uint32_t Frames) noexcept;

// Fills the first two channels with silence (the engine is halted). [render]
void SilenceFloat(float* const* Out, int Channels, uint32_t Frames) noexcept;

} // namespace velotone
