#pragma once
// How a message from RtMidi becomes what the engine's MIDI callback receives: the short
// message's bytes and a millisecond time stamp since Start.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "midi/MidiInputDevice.h"

namespace velotone {

// Reads a short message of 1 to 3 bytes into Event's status and data bytes (missing data bytes
// are 0; the time stamp is left alone). Messages of any other length (system exclusive) are not
// short messages: returns false. [midi]
inline bool ReadRtMidiMessage(const unsigned char* Bytes, size_t Length, RMidiInputEvent& Event) noexcept
{
    if (Length == 0 || Length > 3)
        return false;
    Event.Status = Bytes[0];
    Event.Data1 = Length > 1 ? Bytes[1] : 0;
    Event.Data2 = Length > 2 ? Bytes[2] : 0;
    return true;
}

// Milliseconds since Start on the steady clock: never goes backwards, whatever the wall
// clock does, and is the same clock for every message of a run.
class TMidiStamp {
public:
    using TClock = std::chrono::steady_clock;

    void Start(TClock::time_point Now = TClock::now()) noexcept
    {
        Origin.store(Now.time_since_epoch().count(), std::memory_order_release);
    }
    // [midi]
    uint32_t Millis(TClock::time_point Now = TClock::now()) const noexcept
    {
        const TClock::duration since
            = Now.time_since_epoch() - TClock::duration(Origin.load(std::memory_order_acquire));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
        return ms > 0 ? static_cast<uint32_t>(ms) : 0u;
    }

private:
    std::atomic<TClock::rep> Origin { 0 };
};

} // namespace velotone
