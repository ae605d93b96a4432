#pragma once
// Channel controllers, programs and banks.

#include <cstdint>

#include "engine/EngineState.h"

namespace velotone {

// Resets the controllers of Channel (0..15), or of all sixteen for -1. [main] [render]
void ResetControllers(TEngine& E, int Channel);

// Finds the preset for Program on Channel (through the override table and the default
// SoundFont) and makes it the channel's preset; true when one was assigned. [main] [render] [midi]
bool LoadChannelProgram(TEngine& E, uint8_t Program, uint8_t Channel);

} // namespace velotone
