// FloatToSample: a host float back to the 16-bit sample it stands for.
#include "audio/offline/FloatSample.h"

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

} // namespace velotone
