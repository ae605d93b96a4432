#pragma once
// A MIDI input device driven from code: tests and the offline renderer push time-stamped
// short messages, and they reach the callback exactly as a device would deliver them (an
// RMidiInputEvent with the time stamp in milliseconds), but synchronously on the caller's thread
// and in a reproducible order.
//
// There is one device, number 0. Messages are delivered only between Start and Stop;
// anything pushed or falling due outside that window is dropped, as a stopped device
// drops what is played into it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "midi/MidiInputDevice.h"

namespace velotone {

// A message scheduled for delivery at TimeMs (milliseconds since Start).
struct RScriptedMessage {
    double TimeMs;
    uint8_t Status;
    uint8_t Data1;
    uint8_t Data2;
};

class TScriptedMidiIn final : public TMidiInputDevice {
public:
    // [main] Device 0 only (NotFound otherwise); Busy when already open, InvalidArgument
    // without a callback.
    TStatus Open(int Device, TMidiInProc Callback, void* Instance) override;
    // [main] or the delivering thread. Start fails with NotOpen when not open.
    TStatus Start() override;
    TStatus Stop() override;
    // [main] Stops and forgets the callback; the schedule stays.
    void Close() override;

    // [main] Replaces the schedule and rewinds to its start. Messages are ordered by time;
    // messages with equal times keep their order in the list. Not while delivering.
    void Schedule(std::vector<RScriptedMessage> Messages);
    // [main] Rewinds the schedule to its first message.
    void Rewind() { Next = 0; }

    // [delivering thread] Delivers one message now with the time stamp TimeMs. Returns
    // false (and delivers nothing) when the device is not started. No allocation.
    bool Deliver(uint8_t Status, uint8_t Data1, uint8_t Data2, uint32_t TimeMs) noexcept;

    // [delivering thread] Delivers, in order, every scheduled message due before UntilMs
    // (TimeMs < UntilMs), so the calls for consecutive blocks [a, b), [b, c) hand each message
    // over once. The time stamp is TimeMs rounded down to a whole millisecond. Messages that
    // fall due while the device is stopped are passed over. Returns the number delivered.
    // No allocation.
    size_t DeliverUntil(double UntilMs) noexcept;

    // Scheduled messages not yet due.
    size_t Pending() const { return Script.size() - Next; }
    bool IsOpen() const { return Callback != nullptr; }
    bool IsStarted() const { return Started.load(std::memory_order_acquire); }

private:
    static uint32_t TimeStamp(double TimeMs) noexcept;

    TMidiInProc Callback = nullptr;
    void* Instance = nullptr;
    std::atomic<bool> Started { false };
    std::vector<RScriptedMessage> Script;
    size_t Next = 0;
};

} // namespace velotone
