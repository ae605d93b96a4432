#pragma once
// The back ends the program can play with, one row each: its name, the devices it offers and
// how to make one. The device lists the user chooses from ("MidiInputPort0", the wave outputs)
// are the rows' lists of one kind, concatenated in table order; a device made for an index of
// such a list opens the row and the entry that the index names when it is opened.
// Thread: [main].

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AppBackends.h"

namespace velotone {

enum class TBackendKind { MidiInput, WaveOutput, CallbackOutput };

struct RBackend {
    std::string Name; // "ALSA sequencer", "JACK", ...
    TBackendKind Kind = TBackendKind::MidiInput;
    // The devices it offers now, in list order (MidiInput and WaveOutput rows).
    std::function<std::vector<std::string>()> Devices;
    // The entry of Devices that is the program's own input port, if it offers one (MidiInput).
    std::string OwnDevice;
    // Where the user connects a keyboard to OwnDevice ("Velotone (ALSA sequencer)").
    std::string OwnAddress;
    // Makes a device of the row's kind; the index given to Open (wave outputs: to the maker)
    // counts within the row's own list.
    std::function<std::unique_ptr<TMidiInputDevice>()> CreateMidiIn;
    std::function<std::unique_ptr<TWaveOutDevice>(int Index)> CreateWaveOut;
    std::function<std::unique_ptr<TCallbackHost>()> CreateCallbackHost;
    // The index "ASIOOutputPort" stores for this driver (CallbackOutput).
    int DriverIndex = 0;
};

using TBackendTable = std::vector<RBackend>;

// Rows of each kind.
RBackend MidiInputBackend(std::string Name, std::function<std::vector<std::string>()> Devices,
    std::function<std::unique_ptr<TMidiInputDevice>()> Create, std::string OwnDevice = {},
    std::string OwnAddress = {});
RBackend WaveOutputBackend(std::string Name, std::function<std::vector<std::string>()> Devices,
    std::function<std::unique_ptr<TWaveOutDevice>(int Index)> Create);
RBackend CallbackOutputBackend(
    std::string Name, int DriverIndex, std::function<std::unique_ptr<TCallbackHost>()> Create);

// The fixed indices of the callback drivers: stored files have 0 for JACK.
inline constexpr int JackDriverIndex = 0;
inline constexpr int PipeWireDriverIndex = 1;

// The devices of a table as the start-up sequence takes them. The table is copied.
TAppBackends BackendsFromTable(TBackendTable Table);

// The system's back ends: the ALSA sequencer (RtMidi) and JACK MIDI; PulseAudio or ALSA
// (RtAudio) and JACK for wave output; JACK and PipeWire for callback output. Rows whose library was not
// built are left out.
TBackendTable SystemBackendTable();
TAppBackends SystemBackends();

} // namespace velotone
