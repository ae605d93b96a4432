#pragma once
// The engine's view of one MIDI input device: open with a callback, start, stop, close.
// Each short message reaches the callback with its status and data bytes packed into
// Param1 (status in bits 0-7, data1 in 8-15, data2 in 16-23) and a millisecond time stamp
// since Start in Param2, on the device's own thread. Longer messages (system exclusive)
// are not delivered.

#include <cstdint>
#include <string>
#include <vector>

namespace velotone {

class TMidiInputDevice;

// What a call of the callback reports: Data for each short message; Open and Close when the
// device is opened and closed (the engine ignores those). The numbers are those of the system
// MIDI drivers the engine was first written for; its log line for an unknown call shows them.
enum class TMidiInMessage : uint32_t {
    Open = 0x3C1,
    Close = 0x3C2,
    Data = 0x3C3,
    MoreData = 0x3CC,
};

// Results of Open/Start/Stop; "midiInOpen error: %d" shows the number.
enum class TMidiError : int {
    None = 0,
    Error = 1,
    BadDeviceId = 2,
    Allocated = 4,
    NotStarted = 5,
};

using TMidiInProc = void (*)(
    TMidiInputDevice* Handle, TMidiInMessage Message, void* Instance, uint32_t Param1, uint32_t Param2);

class TMidiInputDevice {
public:
    virtual ~TMidiInputDevice() = default;
    virtual TMidiError Open(int Device, TMidiInProc Callback, void* Instance) = 0;
    virtual TMidiError Start() = 0;
    virtual TMidiError Stop() = 0;
    virtual void Close() = 0;
    // True once the open input has gone away (its server stopped, the port vanished): it
    // delivers nothing more until it is closed and opened again. [any]
    virtual bool Lost() const { return false; }
    // Where other programs connect to this input while it is open ("Velotone:midi_in"); empty
    // when it is not one they connect to. [main]
    virtual std::string Address() const { return {}; }

    // Connect the system's hardware MIDI sources to this input while it is open: those there at
    // Open and those that appear later (inputs that others connect to; taken at Open). [main]
    bool AutoConnect = false;
};

// Packs a short message as the callback receives it.
constexpr uint32_t PackShortMessage(uint8_t Status, uint8_t Data1, uint8_t Data2)
{
    return uint32_t(Status) | (uint32_t(Data1) << 8) | (uint32_t(Data2) << 16);
}

} // namespace velotone
