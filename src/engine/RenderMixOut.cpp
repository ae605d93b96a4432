// MixOut: the block's mix through the reverb and the output gains into 16-bit frames.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/Mixer.h"

namespace velotone {

namespace {

static_assert(std::endian::native == std::endian::little, "output frames are little-endian int16");

// One side of a frame: X x Gain rounded to nearest (ties to even) and clipped to 16 bits.
// Returns false when the conversion fails (not a number, or outside the 32-bit range).
bool ConvertSide(float X, float Gain, int32_t& Peak, int16_t& Sample) noexcept
{
    Sample = 0;
    if (std::fabs(X) < 1e-10) // denormal range: exact silence
        return true;
    const float rounded = std::nearbyint(X * Gain);
    if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f))
        return false;
    const auto v = static_cast<int32_t>(rounded);
    if (v == 0)
        return true;
    // |INT32_MIN| does not fit the peak: it is held at INT32_MAX.
    const int64_t magnitude = std::min<int64_t>(v < 0 ? -static_cast<int64_t>(v) : v, INT32_MAX);
    if (magnitude > Peak)
        Peak = static_cast<int32_t>(magnitude);
    Sample = static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
    return true;
}

} // namespace

bool MixOut(TEngine& E, TMixer& M, int16_t* Out) noexcept
{
    const uint32_t frames = std::min(M.BlockFrames, MaxBlockFrames);
    M.PeakL = 0;
    M.PeakR = 0;
    if (M.ReverbOn.load(std::memory_order_relaxed))
        M.Reverb.Process(M.MixL.data(), M.MixR.data());

    const float gainL = E.Live.LGain.load(std::memory_order_relaxed);
    const float gainR = E.Live.RGain.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < frames; ++k) {
        int16_t left = 0;
        int16_t right = 0;
        // Left first: a failing left side leaves the right one unconverted; either failure
        // silences the whole frame.
        if (!ConvertSide(M.MixL[k], gainL, M.PeakL, left) || !ConvertSide(M.MixR[k], gainR, M.PeakR, right)) {
            left = 0;
            right = 0;
        }
        Out[2 * k] = left;
        Out[2 * k + 1] = right;
    }

    if (!E.Live.ShowActivity.load(std::memory_order_relaxed))
        return false;
    return --M.DisplayCountdown == 0;
}

} // namespace velotone
