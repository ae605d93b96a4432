#pragma once
// The ALSA sequencer inputs (when /dev/snd/seq exists): our own virtual input port "Velotone",
// which sequencers and keyboards connect to, then the system's readable ports by name. (JACK
// MIDI goes through the program's own JACK client: midi/jack.)

#include <string>
#include <vector>

namespace velotone {

struct RMidiInputEntry {
    std::string Name; // as listed to the user
    bool OwnPort = false; // our virtual port rather than a port of the system
};

// The name of our ALSA client and virtual port.
inline constexpr const char* MidiClientName = "Velotone";

// Whether the ALSA sequencer device exists (the kernel module snd-seq is loaded).
bool AlsaSequencerPresent();

// [main]
std::vector<RMidiInputEntry> ListMidiInputs();
std::vector<std::string> MidiInputNames();

} // namespace velotone
