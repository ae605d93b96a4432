#pragma once
// MIDI input over RtMidi (ALSA sequencer). The device number chooses an entry of
// ListMidiInputs(). Each short message reaches the callback on RtMidi's thread as an
// RMidiInputEvent stamped with the milliseconds since Start on the steady clock; system
// exclusive, timing clock and active sensing are not delivered.

#include <atomic>
#include <memory>
#include <string>

#include "midi/MidiInputDevice.h"
#include "midi/rtmidi/AlsaMidiConnector.h"
#include "midi/rtmidi/MidiInputList.h"
#include "midi/rtmidi/MidiShortMessage.h"

class RtMidiIn;

namespace velotone {

class TRtMidiIn final : public TMidiInputDevice {
public:
    TRtMidiIn();
    ~TRtMidiIn() override;

    // NotFound for an index outside the list (or a port gone since it was listed), Busy when
    // this object or another one of this program has the entry open, Failed when the MIDI
    // system refuses (logged). Messages are delivered only between Start and Stop. [main]
    TStatus Open(int Device, TMidiInProc Callback, void* Instance) override;
    TStatus Start() override; // [main]
    TStatus Stop() override; // [main]
    // After Close returns no callback runs any more. [main]
    void Close() override;
    // Our own port's name while it is open ("Velotone (ALSA sequencer)"); the system's ports are
    // read from, not connected to.
    std::string Address() const override;

    // The entry opened (valid while open).
    const RMidiInputEntry& Entry() const { return Opened; }

private:
    static void OnMessage(double DeltaSeconds, std::vector<unsigned char>* Message, void* Self);
    static void OnError(int Type, const std::string& Text, void* Self);

    std::unique_ptr<RtMidiIn> Midi;
    std::unique_ptr<TAlsaMidiConnector> Connector; // while our own port is open with AutoConnect
    RMidiInputEntry Opened;
    std::string Key; // the entry's name in the registry of open entries
    std::atomic<TMidiInProc> Callback { nullptr };
    std::atomic<void*> Instance { nullptr };
    std::atomic<bool> Running { false };
    std::atomic<int> LastError { -1 }; // RtMidiError::Type of the last error, -1 none
    TMidiStamp Stamp;
};

} // namespace velotone
