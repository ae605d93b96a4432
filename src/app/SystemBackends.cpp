// The table of the system's back ends, with the rows of the libraries this build has.
#include "app/BackendTable.h"

#ifdef VELOTONE_HAVE_RTMIDI
#include "midi/rtmidi/MidiInputList.h"
#include "midi/rtmidi/RtMidiIn.h"
#endif
#ifdef VELOTONE_HAVE_RTAUDIO
#include "audio/rtaudio/RtWaveOut.h"
#include "audio/rtaudio/WaveOutputList.h"
#endif
#ifdef VELOTONE_HAVE_JACK
#include "audio/jack/JackCallbackHost.h"
#include "audio/jack/JackWaveOut.h"
#include "midi/jack/JackMidiIn.h"
#endif
#ifdef VELOTONE_HAVE_PIPEWIRE
#include "audio/pipewire/PipeWireCallbackHost.h"
#endif

namespace velotone {

// Rows are appended in a fixed order: MIDI inputs first, then wave outputs, then callback hosts.
// Only the rows for libraries compiled in are added, so a build with none of them gives an empty
// table.
TBackendTable SystemBackendTable()
{
    TBackendTable table;
#ifdef VELOTONE_HAVE_RTMIDI
    // The ALSA sequencer row lists ports through RtMidi and creates a new TRtMidiIn on each call.
    // Its last two arguments are MidiClientName as it stands and the same name with " (ALSA
    // sequencer)" appended.
    table.push_back(MidiInputBackend(
        "ALSA sequencer", &MidiInputNames,
        []() -> std::unique_ptr<TMidiInputDevice> { return std::make_unique<TRtMidiIn>(); }, MidiClientName,
        std::string(MidiClientName) + " (ALSA sequencer)"));
#endif
#ifdef VELOTONE_HAVE_JACK
    // The last label is built as the client name, a colon, the port name, then " (JACK)".
    table.push_back(MidiInputBackend(
        "JACK MIDI", &JackMidiInputNames,
        []() -> std::unique_ptr<TMidiInputDevice> { return std::make_unique<TJackMidiIn>(); },
        JackMidiEntryName, std::string(TJackClient::ClientName) + ":" + JackMidiPortName + " (JACK)"));
#endif
#ifdef VELOTONE_HAVE_RTAUDIO
    // Entry 0 of the wave outputs is the system's default: PulseAudio when it answers, else
    // ALSA, else (next row) JACK.
    table.push_back(WaveOutputBackend("PulseAudio or ALSA", &WaveOutputDeviceNames,
        [](int Index) -> std::unique_ptr<TWaveOutDevice> { return std::make_unique<TRtWaveOut>(Index); }));
#endif
#ifdef VELOTONE_HAVE_JACK
    // The JACK wave output ignores the index it is given: every entry creates the same kind of
    // TJackWaveOut.
    table.push_back(WaveOutputBackend("JACK", &JackWaveOutputNames,
        [](int) -> std::unique_ptr<TWaveOutDevice> { return std::make_unique<TJackWaveOut>(); }));
    // Callback rows carry a fixed driver index, JackDriverIndex or PipeWireDriverIndex, rather
    // than their position in the table.
    table.push_back(CallbackOutputBackend("JACK", JackDriverIndex,
        []() -> std::unique_ptr<TCallbackHost> { return std::make_unique<TJackCallbackHost>(); }));
#endif
#ifdef VELOTONE_HAVE_PIPEWIRE
    table.push_back(CallbackOutputBackend("PipeWire", PipeWireDriverIndex,
        []() -> std::unique_ptr<TCallbackHost> { return std::make_unique<TPipeWireCallbackHost>(); }));
#endif
    return table;
}

// The table is rebuilt on every call and then turned into the callbacks the rest of the program
// uses.
TAppBackends SystemBackends()
{
    return BackendsFromTable(SystemBackendTable());
}

} // namespace velotone
