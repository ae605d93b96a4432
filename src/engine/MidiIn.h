#pragma once
// MIDI input: opening and closing the input device, the device callback, and the drain of the
// event queue before each block.

#include <cstdint>

#include "engine/EngineState.h"
#include "midi/MidiInputDevice.h"

namespace velotone {

// Opens and starts E.MidiInDevice as input port Device; errors are logged and leave the engine
// without input (E.MidiInHandle stays nullptr). [main]
void OpenMidiIn(TEngine& E, int Device);

// Stops and closes the open input, when one is open and a port is configured. [main]
void CloseMidiIn(TEngine& E);

// The device callback; Instance is the TEngine. [midi]
void MidiInProc(
    TMidiInputDevice* Handle, TMidiInMessage Message, void* Instance, uint32_t Param1, uint32_t Param2);

// Hands the queued events to the channels and voices. [render]
void DispatchEvents(TEngine& E);

} // namespace velotone
