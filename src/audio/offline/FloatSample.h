#pragma once
// FloatToSample: the 16-bit sample a host's float stands for. What pulls the engine's float
// blocks (the LV2 plugin's tests, which compare them with velotone-render's 16-bit files) turns
// them back into the engine's 16-bit output with it, exactly.

#include <cstdint>

namespace velotone {

// The engine divides each sample by 32767. Returns false, and 0 in Sample, for a value that is
// not a number or lies off the 16-bit grid.
bool FloatToSample(float Value, int16_t& Sample) noexcept;

} // namespace velotone
