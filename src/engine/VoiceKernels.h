#pragma once
// The sample kernels of voice rendering: three-point integer interpolation times the gain, the
// low-pass filter run on several voices side by side, and the accumulation into a channel. Each
// has a baseline x86-64 version and an AVX2 one, chosen once at run time; both give the same
// floats bit for bit, since every lane takes the scalar operations in the scalar order (no fused
// multiply-add). [render]

#include <cstdint>

#include "engine/VoiceFramePlan.h"

namespace velotone {

// Sample streams filtered side by side: two vectors of eight, whose recurrences overlap.
inline constexpr int MaxFilterLanes = 16;

// One sample stream through the low-pass filter: a mono voice, or one half of a stereo pair.
struct RFilterLane {
    float* Samples = nullptr; // Count frames, filtered in place
    bool On = false; // as the chunk starts
    float A0 = 0, B1 = 0, B2 = 0;
    const RFilterChange* Changes = nullptr; // in frame order
    uint32_t NumChanges = 0;
    bool Linked = false; // the linked sample of a pair: its coefficients are A20, B21, B22
    float Hist0 = 0, Hist1 = 0; // FltHist[0] (previous), FltHist[1] (one before); updated
};

struct TVoiceKernels {
    const char* Name;
    // Out[k] := (the interpolated sample at the plan's frame k) x its gain, for k < Count. Wave
    // holds WaveFrames frames; reads beyond them give silence (a header may claim frames its
    // file does not hold, and the left half of a stereo pair may be shorter than the right half
    // whose positions it follows).
    void (*Interpolate)(
        const int16_t* Wave, uint32_t WaveFrames, const RFramePlan& P, uint32_t Count, float* Out) noexcept;
    // Runs up to MaxFilterLanes lanes through Count frames.
    void (*Filter)(RFilterLane* Lanes, int NumLanes, uint32_t Count) noexcept;
    // BufL[k] += GainL x S[k]; BufR[k] += GainR x S[k] for k < Count.
    void (*Accumulate)(
        float* BufL, float* BufR, const float* S, float GainL, float GainR, uint32_t Count) noexcept;
};

// The baseline kernels (any x86-64).
const TVoiceKernels& BaselineKernels() noexcept;
// The AVX2 kernels, or nullptr when the processor lacks AVX2.
const TVoiceKernels* Avx2Kernels() noexcept;
// The best kernels this processor runs; VELOTONE_KERNELS=baseline in the environment at start
// keeps the baseline ones.
const TVoiceKernels& VoiceKernels() noexcept;

} // namespace velotone
