#include "reverb/fReeverbFilter.h"

#include <bit>
#include <cstdint>

namespace velotone {

namespace {

// A zero exponent field means zero or a denormal: both are stored as exact 0 so that a
// decaying tail never runs into denormal arithmetic.
inline bool IsZeroOrDenormal(float X) noexcept
{
    return (std::bit_cast<uint32_t>(X) & 0x7F800000u) == 0;
}

} // namespace

TComb::TComb(int BS)
{
    SetBufferSize(BS);
    fFilterStore = 0.0f;
}

void TComb::SetDamp(float X)
{
    fDampA.store(X, std::memory_order_relaxed);
    fDampB.store(1.0f - X, std::memory_order_relaxed);
}

void TComb::SetBufferSize(int Value)
{
    fBufferSize = Value;
    fBuffer.resize(Value > 0 ? static_cast<size_t>(Value) : 0, 0.0f);
    fBufferIndex = 0;
}

void TComb::Mute()
{
    for (float& cell : fBuffer)
        cell = 0.0f;
}

float TComb::Process(float Input) noexcept
{
    float& cell = fBuffer[static_cast<size_t>(fBufferIndex)];
    float out = cell;
    if (IsZeroOrDenormal(out)) {
        out = 0.0f;
        cell = 0.0f;
    }
    const float filtered = out * fDampB.load(std::memory_order_relaxed)
        + fFilterStore * fDampA.load(std::memory_order_relaxed);
    fFilterStore = IsZeroOrDenormal(filtered) ? 0.0f : filtered;
    // The delay line takes the low-pass output before its flush to zero.
    cell = filtered * fFeedback.load(std::memory_order_relaxed) + Input;
    if (++fBufferIndex >= fBufferSize)
        fBufferIndex = 0;
    return out;
}

} // namespace velotone
