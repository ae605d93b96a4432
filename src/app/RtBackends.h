#pragma once
// The system's devices: RtAudio wave output (PulseAudio, ALSA or JACK), the JACK callback
// host, and RtMidi input (our ALSA sequencer port, the system's ports, JACK MIDI).

#include "app/AppBackends.h"

namespace velotone {

TAppBackends RtBackends();

} // namespace velotone
