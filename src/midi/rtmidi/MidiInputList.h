#pragma once
// The MIDI inputs the settings' device index chooses from, in this order:
//  - ALSA sequencer (when /dev/snd/seq exists): our own virtual input port "Velotone", which
//    sequencers and keyboards connect to, then the system's readable ports by name;
//  - JACK (when a server answers): an input port of our own JACK client.

#include <string>
#include <vector>

namespace velotone {

enum class TMidiApi { AlsaSeq, Jack };

struct RMidiInputEntry {
    TMidiApi Api = TMidiApi::AlsaSeq;
    std::string Name; // as listed to the user
    bool OwnPort = false; // our virtual/own port rather than a port of the system
};

// The name of our ALSA client and virtual port, and of our JACK client.
inline constexpr const char* MidiClientName = "Velotone";
// The name of the input port of our JACK client.
inline constexpr const char* JackMidiPortName = "midi_in";
// The list entry of the JACK input.
inline constexpr const char* JackMidiEntryName = "Velotone (JACK MIDI)";

// Whether the ALSA sequencer device exists (the kernel module snd-seq is loaded).
bool AlsaSequencerPresent();

// [main]
std::vector<RMidiInputEntry> ListMidiInputs();
std::vector<std::string> MidiInputNames();

} // namespace velotone
