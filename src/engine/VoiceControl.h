#pragma once
// Stopping voices, and the index of the voice table that finds them.

#include <cstdint>

#include "engine/EngineState.h"

namespace velotone {

// Starts the release of a voice from its current level, or only marks it held while the
// channel's pedal is down when CheckSustain is set; a voice already releasing goes into its
// fast release (15 ms). [render]
void ReleaseVoice(TEngine& E, RVoice& V, bool CheckSustain) noexcept;

// Puts an active voice into its fast release (at most 660 samples, about 15 ms). [render]
void KillVoice(TEngine& E, RVoice& V) noexcept;

// KillVoice on every active voice of the tracks in TrackMask (bit t for track t, 1..16; bit 0
// stands for all tracks). [render]
void KillTrackVoices(TEngine& E, uint32_t TrackMask) noexcept;

// Fills E.Slots from the voice table unless it is valid for this drain. [render]
void IndexVoiceSlots(TEngine& E) noexcept;

} // namespace velotone
