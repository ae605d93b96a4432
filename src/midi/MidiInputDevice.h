#pragma once
// The engine's MIDI input port, declared here so that the back ends (ALSA sequencer, JACK MIDI,
// scripted files, test fakes) need this one header and not the engine: open with a callback,
// start, stop, close. Each short message reaches the callback as an RMidiInputEvent (status,
// data bytes, a millisecond time stamp since Start) on the device's own thread. Longer messages
// (system exclusive) are not delivered.

#include <cstdint>
#include <string>
#include <vector>

#include "common/Result.h"

namespace velotone {

// One short message as the input received it. Missing data bytes are 0.
struct RMidiInputEvent {
    uint8_t Status = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
    uint32_t TimeMs = 0; // since Start

    friend bool operator==(const RMidiInputEvent&, const RMidiInputEvent&) = default;
};

// Called for each short message, with the Instance given to Open. It may run on a real-time
// thread (JACK's): it must not allocate, block or take a lock. [midi]
using TMidiInProc = void (*)(void* Instance, const RMidiInputEvent& Event);

class TMidiInputDevice {
public:
    virtual ~TMidiInputDevice() = default;
    // Opens input Device (an index of its back end's list). Fails with NotFound (no such
    // input), Busy (open already, or held by another program), NoDevice (no server answers) or
    // Failed. Nothing is delivered before Start. [main]
    virtual TStatus Open(int Device, TMidiInProc Callback, void* Instance) = 0;
    // Delivery runs between Start and Stop; both fail with NotOpen when nothing is open. [main]
    virtual TStatus Start() = 0;
    virtual TStatus Stop() = 0;
    // Stops delivery if it runs and closes; the callback is not called after Close returns. [main]
    virtual void Close() = 0;
    // True once the open input has gone away (its server stopped, the port vanished): it
    // delivers nothing more until it is closed and opened again. [any]
    virtual bool Lost() const { return false; }
    // Where other programs connect to this input while it is open ("Velotone:midi_in"); empty
    // when it is not one they connect to. [main]
    virtual std::string Address() const { return {}; }

    // Connect the system's hardware MIDI sources to this input while it is open: those there at
    // Open and those that appear later (inputs that others connect to; taken at Open). [main]
    bool AutoConnect = false;
};

} // namespace velotone
