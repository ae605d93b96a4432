/*
 * Builds the list of MIDI inputs shown to the user by briefly opening an RtMidi ALSA client. When
 * RtMidi was built with ALSA and the sequencer device is accessible, the list has our own virtual
 * port first, then every named port not belonging to a client called MidiClientName. Otherwise the
 * list is empty. MidiInputNames returns the same list as names, so its indices match the device
 * numbers that TRtMidiIn::Open accepts.
 */
#include "midi/rtmidi/MidiInputList.h"

#include <string_view>

#include <RtMidi.h>
#include <unistd.h>

#include "common/Log.h"

namespace velotone {

namespace {
void OnListError(RtMidiError::Type, const std::string& Text, void*)
{
    LogFmt("RtMidi: %s", Text.c_str());
}

bool Compiled(RtMidi::Api Api)
{
    // Fills the list of back ends built into RtMidi and searches it; this is only a membership
    // test.
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api a : apis)
        if (a == Api)
            return true;
    return false;
}
} // namespace

bool AlsaSequencerPresent()
{
    // Both read and write permission are required, so a sequencer device the user may not open
    // counts as absent.
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

std::vector<RMidiInputEntry> ListMidiInputs()
{
    std::vector<RMidiInputEntry> list;
    if (Compiled(RtMidi::LINUX_ALSA) && AlsaSequencerPresent()) {
        try {
            RtMidiIn probe(RtMidi::LINUX_ALSA, "Velotone probe");
            probe.setErrorCallback(&OnListError, nullptr);
            list.push_back({ MidiClientName, true });
            // Names of our client's ports begin with "Velotone:", so the trailing colon excludes
            // our own ports without excluding a client whose name merely starts with those
            // letters.
            const std::string ours = std::string(MidiClientName) + ":";
            const unsigned count = probe.getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = probe.getPortName(i);
                // Our own virtual port (open in this or another instance) is not a source.
                if (name.empty() || std::string_view(name).starts_with(ours))
                    continue;
                list.push_back({ name, false });
            }
        } catch (const RtMidiError& e) {
            LogFmt("ALSA sequencer: %s", e.what());
        }
    }
    return list;
}

std::vector<std::string> MidiInputNames()
{
    std::vector<std::string> names;
    for (const RMidiInputEntry& e : ListMidiInputs())
        names.push_back(e.Name);
    return names;
}

} // namespace velotone
