#pragma once
// MIDI input through the "midi_in" port of the program's JACK client. Each short message of a
// period reaches the callback on JACK's process thread as an RMidiInputEvent stamped with the
// milliseconds since Start at the message's own frame, counted in the server's frames (so note
// lengths are exact to the frame, whatever the period, and stamps never go back, however late
// the server's clock runs behind the wall clock). System exclusive, MIDI time code, timing clock
// and active sensing are not delivered.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jack/JackClient.h"
#include "midi/MidiInputDevice.h"
#include "midi/jack/FrameStamps.h"
#include "midi/jack/JackMidiConnector.h"

namespace velotone {

// The list entry of the JACK input and its port's name.
inline constexpr const char* JackMidiEntryName = "Velotone (JACK MIDI)";
inline constexpr const char* JackMidiPortName = "midi_in";

// The JACK MIDI inputs: the one entry while a server answers, else none. [main]
std::vector<std::string> JackMidiInputNames();

class TJackMidiIn final : public TMidiInputDevice, private TJackPart {
public:
    TJackMidiIn();
    ~TJackMidiIn() override;

    // Device 0 only (NotFound otherwise); Busy when this or another object of the program has
    // the port open; NoDevice when no server answers or the port cannot be registered. [main]
    TStatus Open(int Device, TMidiInProc Callback, void* Instance) override;
    TStatus Start() override; // [main]
    TStatus Stop() override; // [main]
    // After Close returns no callback runs any more. [main]
    void Close() override;
    bool Lost() const override;
    std::string Address() const override;

    // The port's full name while open. [main]
    std::string PortName() const;

private:
    void Process(jack_nframes_t Frames) noexcept override;

    std::shared_ptr<TJackClient> Client;
    jack_port_t* Port = nullptr;
    std::unique_ptr<TJackMidiConnector> Connector; // while open with AutoConnect
    TMidiInProc Callback = nullptr; // set before the part is attached, cleared after
    void* Instance = nullptr;
    std::atomic<bool> Running { false };
    std::atomic<jack_time_t> StartTime { 0 }; // microseconds on JACK's clock at Start
    std::atomic<uint32_t> Starts { 0 }; // counts Start calls: the process thread sets a new origin
    uint32_t OriginStarts = 0; // the process thread's: the Start its stamps count from
    TFrameStamps Stamps; // the process thread's
};

} // namespace velotone
