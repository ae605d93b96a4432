#pragma once
// The engine's fixed figures a host may need: its sample rate, how many MIDI channels it plays
// and which one is the percussion channel.

#include <cstdint>

namespace velotone {

inline constexpr uint32_t SampleRate = 44100; // the engine always computes at 44.1 kHz
inline constexpr int NumChannels = 16;
inline constexpr int PercussionChannel = 9;

} // namespace velotone
