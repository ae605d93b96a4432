/*
 * Turns one rendered block of interleaved 16-bit frames into the host's separate float channels,
 * writing at most two channels and skipping null ones.
 */
#include "engine/CallbackOutput.h"

#include <algorithm>

namespace velotone {

void ConvertBlockToFloat(
    const int16_t* Block, uint32_t BlockFrames, float* const* Out, int Channels, uint32_t Frames) noexcept
{
    const uint32_t rendered = std::min(Frames, BlockFrames);
    for (int c = 0; c < std::min(Channels, 2); ++c) {
        float* out = Out[c];
        if (!out)
            continue;
        for (uint32_t i = 0; i < rendered; ++i)
            out[i] = static_cast<float>(Block[2 * i + c] / 32767.0);
        std::fill(out + rendered, out + Frames, 0.0f);
    }
}

void SilenceFloat(float* const* Out, int Channels, uint32_t Frames) noexcept
{
    for (int c = 0; c < std::min(Channels, 2); ++c)
        if (Out[c])
            std::fill(Out[c], Out[c] + Frames, 0.0f);
}

} // namespace velotone
