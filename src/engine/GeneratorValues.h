#pragma once
// Two conversions the note start and the voice build share: a generator's combined value, and
// timecents (or cents) to a factor.

#include <cstdint>

#include "soundfont/Sf2Presets.h"

namespace velotone {

// Generator Gen of the split being processed: the instrument value (or the table default) plus
// the preset layer's value, limited to the generator's range.
int CombineGen(const TGenSlots& IG, const TGenSlots& PG, uint8_t Gen) noexcept;

// T(x) = 1.000577789^x: seconds of x timecents, or the frequency ratio of x cents.
double TimecentsToSeconds(double X) noexcept;

} // namespace velotone
