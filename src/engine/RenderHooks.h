#pragma once
// Voice operations of the note start and stop that the block renderer calls.

#include "engine/EngineState.h"
#include "engine/VoiceControl.h"

namespace velotone {

// Starts the release of a voice, or holds it while the channel's pedal is down when
// CheckSustain is set; a voice already releasing goes into its fast release. [render]
void ReleaseVoice(TEngine& E, RVoice& V, bool CheckSustain) noexcept;

} // namespace velotone
