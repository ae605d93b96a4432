// What a MIDI input device under test delivered: its callback records the events (written on
// the MIDI thread, read after the device has stopped), and a wait with a time limit.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "midi/MidiInputDevice.h"

namespace velotone::test {

// Records what the device delivers; written on the MIDI thread, read after it has stopped.
struct TReceived {
    std::array<RMidiInputEvent, 64> Events {};
    std::atomic<size_t> Count { 0 };
    static void Proc(void* Instance, const RMidiInputEvent& Event)
    {
        auto* self = static_cast<TReceived*>(Instance);
        const size_t at = self->Count.load(std::memory_order_relaxed);
        if (at < self->Events.size()) {
            self->Events[at] = Event;
            self->Count.store(at + 1, std::memory_order_release);
        }
    }
};

inline bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Limit)
{
    const auto start = std::chrono::steady_clock::now();
    while (!Done()) {
        if (std::chrono::steady_clock::now() - start > Limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace velotone::test
