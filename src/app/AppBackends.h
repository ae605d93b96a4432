#pragma once
// The devices the program plays with, as factories and lists, so that the start-up sequence
// runs the same with the system's devices (SystemBackends) and with the fakes of the tests.
// Thread: [main].

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "midi/MidiInputDevice.h"

namespace velotone {

struct TAppBackends {
    // The MIDI inputs in the order "MidiInputPort0" indexes them.
    std::function<std::vector<std::string>()> MidiInputNames;
    // The wave output devices; entry 0 is the system's default output.
    std::function<std::vector<std::string>()> WaveOutputNames;
    std::function<std::unique_ptr<TMidiInputDevice>()> CreateMidiIn;
    std::function<std::unique_ptr<TWaveOutDevice>(int Device)> CreateWaveOut;
    // The low-latency output; its DriverList names the drivers "ASIOOutputPort" indexes.
    std::function<std::unique_ptr<TCallbackHost>()> CreateCallbackHost;
    // Whether an entry of MidiInputNames is the program's own input port (the one a first start
    // plays from while "MidiInputPort0" is -1); unset: none is.
    std::function<bool(const std::string& Name)> IsOwnMidiInput;
    // Where the user connects a keyboard to an entry of MidiInputNames that is our own input
    // ("Velotone:midi_in (JACK)"); empty for the system's ports. Unset: always empty.
    std::function<std::string(const std::string& Name)> OwnMidiInputAddress;
};

} // namespace velotone
