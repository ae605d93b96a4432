/*
 * Fills a TAppBackends with lambdas that list and create the RtAudio, RtMidi and JACK devices.
 * Nothing is opened until a caller invokes one of them.
 */
#include "app/RtBackends.h"

#include "audio/rtaudio/JackCallbackHost.h"
#include "audio/rtaudio/RtWaveOut.h"
#include "audio/rtaudio/WaveOutputList.h"
#include "midi/rtmidi/MidiInputList.h"
#include "midi/rtmidi/RtMidiIn.h"

namespace velotone {

TAppBackends RtBackends()
{
    TAppBackends b;
    b.MidiInputNames = [] { return MidiInputNames(); };
    b.WaveOutputNames = [] { return WaveOutputDeviceNames(); };
    b.CreateMidiIn = []() -> std::unique_ptr<TMidiInputDevice> { return std::make_unique<TRtMidiIn>(); };
    b.CreateWaveOut
        = [](int Device) -> std::unique_ptr<TWaveOutDevice> { return std::make_unique<TRtWaveOut>(Device); };
    b.CreateCallbackHost
        = []() -> std::unique_ptr<TCallbackHost> { return std::make_unique<TJackCallbackHost>(); };
    // Matches the program's own MIDI entries by name, the ALSA client and the JACK entry, so they
    // can be told apart from the system's ports.
    b.IsOwnMidiInput
        = [](const std::string& Name) { return Name == MidiClientName || Name == JackMidiEntryName; };
    return b;
}

} // namespace velotone
