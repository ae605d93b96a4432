#include "midi/scripted/ScriptedMidiIn.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace velotone {

TStatus TScriptedMidiIn::Open(int Device, TMidiInProc NewCallback, void* NewInstance)
{
    // The checks run in this order: a wrong device reports NotFound even when the input is already
    // open.
    if (Device != 0) {
        return Fail(TErrorCode::NotFound, "the scripted input has one device, not " + std::to_string(Device));
    }
    if (Callback != nullptr) {
        return Fail(TErrorCode::Busy, "the scripted input is open already");
    }
    if (NewCallback == nullptr) {
        return Fail(TErrorCode::InvalidArgument, "the scripted input needs a callback");
    }
    // The callback and instance are plain fields. Open and Close run on the main thread, while
    // Deliver reads them on the delivering thread.
    Callback = NewCallback;
    Instance = NewInstance;
    return {};
}

TStatus TScriptedMidiIn::Start()
{
    if (Callback == nullptr) {
        return Fail(TErrorCode::NotOpen, "the scripted input is not open");
    }
    Started.store(true, std::memory_order_release);
    return {};
}

TStatus TScriptedMidiIn::Stop()
{
    // Stop needs no open device and is always successful.
    Started.store(false, std::memory_order_release);
    return {};
}

void TScriptedMidiIn::Close()
{
    Started.store(false, std::memory_order_release);
    // Close keeps the schedule and its position, so a later Open and Start continues from the next
    // undelivered message.
    Callback = nullptr;
    Instance = nullptr;
}

void TScriptedMidiIn::Schedule(std::vector<RScriptedMessage> Messages)
{
    // The stable sort keeps messages with equal times in their given order; for example, a
    // note-off listed before a note-on at 5 ms stays first.
    std::stable_sort(Messages.begin(), Messages.end(),
        [](const RScriptedMessage& A, const RScriptedMessage& B) { return A.TimeMs < B.TimeMs; });
    Script = std::move(Messages);
    Next = 0;
}

bool TScriptedMidiIn::Deliver(uint8_t Status, uint8_t Data1, uint8_t Data2, uint32_t TimeMs) noexcept
{
    if (!IsStarted()) {
        return false;
    }
    Callback(Instance, RMidiInputEvent { Status, Data1, Data2, TimeMs });
    return true;
}

size_t TScriptedMidiIn::DeliverUntil(double UntilMs) noexcept
{
    size_t delivered = 0;
    // The bound is strict. With UntilMs 10, a message at 9.9 is delivered and one at 10.0 waits
    // for the next call. Next advances even when Deliver refuses, so messages that fall due while
    // stopped are consumed unsent.
    while (Next < Script.size() && Script[Next].TimeMs < UntilMs) {
        const RScriptedMessage& m = Script[Next++];
        if (Deliver(m.Status, m.Data1, m.Data2, TimeStamp(m.TimeMs))) {
            ++delivered;
        }
    }
    return delivered;
}

// A device clock counts whole milliseconds since Start, so the stamp is rounded down; it
// cannot go below 0 and wraps like the 32-bit clock it stands for.
uint32_t TScriptedMidiIn::TimeStamp(double TimeMs) noexcept
{
    // Written as a negated comparison so that zero, negative times and NaN all yield 0; for
    // example, -3.5 gives 0.
    if (!(TimeMs > 0.0)) {
        return 0;
    }
    const double ms = std::floor(TimeMs);
    if (ms >= 18446744073709551616.0) { // beyond uint64: nothing sensible to wrap
        return UINT32_MAX;
    }
    // The stamp wraps modulo 2^32: 4294967300.2 rounds down to 4294967300 and becomes 4.
    return uint32_t(uint64_t(ms));
}

} // namespace velotone
