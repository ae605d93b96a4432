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

// The device callback; Instance is the TEngine. It only appends to the event queue (no lookup,
// no allocation, no lock), so it may run on a real-time thread such as JACK's. [midi]
void MidiInProc(void* Instance, const RMidiInputEvent& Event);

// Hands the queued events to the channels and voices, in arrival order; an event that waits for
// the loader thread holds the later events of its channel. [render]
void DispatchEvents(TEngine& E);

} // namespace velotone
