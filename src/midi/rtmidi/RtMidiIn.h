#pragma once
// MIDI input over RtMidi (ALSA sequencer). The device number chooses an entry of
// ListMidiInputs(). Each short message reaches the callback on RtMidi's thread as TMidiInMessage::Data
// with the packed message and the milliseconds since Start on the steady clock; system
// exclusive, timing clock and active sensing are not delivered. Like the system's MIDI
// drivers, Open and Close also call back with TMidiInMessage::Open and TMidiInMessage::Close on the calling
// thread.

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

    // TMidiError::BadDeviceId for an index outside the list, TMidiError::Allocated when this object or
    // another one of this program has the entry open, TMidiError::Error when the MIDI system
    // refuses (logged). Messages are delivered only between Start and Stop. [main]
    TMidiError Open(int Device, TMidiInProc Callback, void* Instance) override;
    TMidiError Start() override; // [main]
    TMidiError Stop() override; // [main]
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
