#include "audio/offline/OfflineCallbackHost.h"

#include <algorithm>
#include <cmath>

namespace velotone {

bool FloatToSample(float Value, int16_t& Sample) noexcept
{
    Sample = 0;
    const double scaled = static_cast<double>(Value) * 32767.0;
    if (!std::isfinite(scaled))
        return false;
    const double rounded = std::nearbyint(scaled);
    // A float carries 24 bits, so s / 32767 comes back within a few thousandths of s; anything
    // further off did not come from a 16-bit sample.
    if (rounded < -32768.0 || rounded > 32767.0 || std::fabs(scaled - rounded) > 0.01)
        return false;
    Sample = static_cast<int16_t>(rounded);
    return true;
}

TOfflineCallbackHost::TOfflineCallbackHost(uint32_t BufferFrames)
    : Frames(std::max<uint32_t>(BufferFrames, 1))
    , Left(Frames)
    , Right(Frames)
{
}

bool TOfflineCallbackHost::Pull(int16_t* Out) noexcept
{
    const bool run = Active() && OnBufferSwitch32;
    if (!run) {
        std::fill(Out, Out + 2 * static_cast<size_t>(Frames), int16_t { 0 });
        return false;
    }
    float* channels[2] = { Left.data(), Right.data() };
    OnBufferSwitch32(channels, 2, Frames);
    for (uint32_t i = 0; i < Frames; ++i) {
        Failures += FloatToSample(Left[i], Out[2 * i]) ? 0 : 1;
        Failures += FloatToSample(Right[i], Out[2 * i + 1]) ? 0 : 1;
    }
    return true;
}

} // namespace velotone
