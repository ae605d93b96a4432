#pragma once
// Stopping voices.

#include <cstdint>

#include "engine/EngineState.h"

namespace velotone {

// Puts an active voice into its fast release (at most 660 samples, about 15 ms). [render]
void KillVoice(TEngine& E, RVoice& V) noexcept;

// KillVoice on every active voice of the tracks in TrackMask (bit t for track t, 1..16; bit 0
// stands for all tracks). [render]
void KillTrackVoices(TEngine& E, uint32_t TrackMask) noexcept;

} // namespace velotone
