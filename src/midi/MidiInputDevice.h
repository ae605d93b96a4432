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

// Message numbers passed to the callback.
enum : uint32_t {
    MIM_OPEN = 0x3C1,
    MIM_CLOSE = 0x3C2,
    MIM_DATA = 0x3C3,
    MIM_MOREDATA = 0x3CC,
};

// Results of Open/Start/Stop (0 = success).
enum : int {
    MidiErrNone = 0,
    MidiErrError = 1,
    MidiErrBadDeviceId = 2,
    MidiErrAllocated = 4,
    MidiErrNotStarted = 5,
};

using TMidiInProc
    = void (*)(TMidiInputDevice* Handle, uint32_t Message, void* Instance, uint32_t Param1, uint32_t Param2);

class TMidiInputDevice {
public:
    virtual ~TMidiInputDevice() = default;
    virtual int Open(int Device, TMidiInProc Callback, void* Instance) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual void Close() = 0;
};

// Packs a short message as the callback receives it.
constexpr uint32_t PackShortMessage(uint8_t Status, uint8_t Data1, uint8_t Data2)
{
    return uint32_t(Status) | (uint32_t(Data1) << 8) | (uint32_t(Data2) << 16);
}

} // namespace velotone
