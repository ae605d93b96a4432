#include "engine/Tables.h"

#include <cmath>
#include <numbers>

namespace velotone {
namespace {

// Builds every lookup table once. The engine variables that are set at the same moment
// (channel presets, cutoff overrides, queue, counters) start in TEngine's constructor.
TTables BuildTables()
{
    TTables t {};

    // Volume decay and release: exp(-0.004 i) with the constant held as a Single; the last
    // entry is exactly 0 so a release that walks off the end is silent.
    const float decayStep = 0.004f;
    t.DecayTable[0] = 1.0f;
    for (int i = 1; i <= 1498; ++i)
        t.DecayTable[i] = static_cast<float>(std::exp(-static_cast<double>(i) * decayStep));
    t.DecayTable[1499] = 0.0f;

    // LFO waveform. The divisor 1999 (not 2000) makes the last entry sin(2 pi), equal to the first.
    for (int j = 0; j <= 1999; ++j)
        t.SineTable[j] = static_cast<float>(std::sin(2.0 * j * std::numbers::pi / 1999.0));

    // Modulation envelope steps of 0.01, each subtraction rounded to a Single; [99] is forced
    // to 0 rather than the 0.01-ish value the float walk leaves there.
    t.StepTable[0] = 1.0f;
    for (int k = 1; k <= 99; ++k)
        t.StepTable[k] = t.StepTable[k - 1] - 0.01f;
    t.StepTable[99] = 0.0f;

    for (int v = 0; v <= 126; ++v)
        t.VelocityTable[v] = static_cast<float>(1.0 - v * v * (1.0 / 16129.0));
    t.VelocityTable[127] = 0.0f;

    t.PiOverRate = static_cast<float>(std::numbers::pi / SampleRate);
    for (int f = 20; f <= 20000; ++f)
        t.CutoffTable[f] = static_cast<float>(1.0 / std::tan(f * static_cast<double>(t.PiOverRate)));

    return t;
}

} // namespace

const TTables& Tables()
{
    static const TTables tables = BuildTables(); // built once; C++ makes the first call thread-safe
    return tables;
}

} // namespace velotone
