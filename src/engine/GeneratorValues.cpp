// A generator's combined value and the timecents factor, shared by the note start and the voice
// build.
#include "engine/GeneratorValues.h"

#include <algorithm>
#include <cmath>

namespace velotone {

double TimecentsToSeconds(double X) noexcept
{
    return std::pow(1.000577789, X);
}

int CombineGen(const TGenSlots& IG, const TGenSlots& PG, uint8_t Gen) noexcept
{
    int v = IG[Gen].defined ? IG[Gen].genAmount.shAmount : GenDefaults[Gen].Default;
    if (PG[Gen].defined)
        v += PG[Gen].genAmount.shAmount;
    v = std::max<int>(v, GenDefaults[Gen].Min);
    v = std::min<int>(v, GenDefaults[Gen].Max);
    return v;
}

} // namespace velotone
