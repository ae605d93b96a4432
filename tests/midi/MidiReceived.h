// What a MIDI input device under test delivered: its callback records the calls (written on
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
    struct TCall {
        TMidiInMessage Message;
        uint32_t Param1, Param2;
    };
    std::array<TCall, 64> Calls {};
    std::atomic<size_t> Count { 0 };
    size_t DataCount() const
    {
        size_t n = 0;
        for (size_t i = 0; i < Count.load(); ++i)
            n += Calls[i].Message == TMidiInMessage::Data;
        return n;
    }
    static void Proc(
        TMidiInputDevice*, TMidiInMessage Message, void* Instance, uint32_t Param1, uint32_t Param2)
    {
        auto* self = static_cast<TReceived*>(Instance);
        const size_t at = self->Count.load(std::memory_order_relaxed);
        if (at < self->Calls.size()) {
            self->Calls[at] = { Message, Param1, Param2 };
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
