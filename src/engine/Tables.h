#pragma once
// Lookup tables computed once at start (BuildTables) and read-only afterwards.

#include <cstdint>

#include "engine/SynthConstants.h"

namespace velotone {

struct TTables {
    float DecayTable[1500]; // [0]=1, [i]=exp(-0.004 i), [1499]=0: volume decay and release
    float SineTable[2000]; // sin(2 j pi / 1999): LFO waveform
    float StepTable[100]; // 1, 0.99, ... (Single steps), [99]=0: modulation envelope
    float VelocityTable[128]; // 1 - v^2/16129, [127]=0
    float CutoffTable[20001]; // [f] = 1/tan(f * PiOverRate) for f = 20..20000 Hz; below 20 unused
    float PiOverRate; // pi / SampleRate as Single
};

// The tables, built on first use (thread-safe) and shared by every engine.
const TTables& Tables();

inline constexpr uint32_t MaxFilterFreq = 20000; // Hz; at or above, the low-pass is off

} // namespace velotone
