// Placeholder until the MIDI input code lands: the device is opened, started, stopped and closed
// with the usual log lines, the callback queues note and controller messages, and the drain
// simply discards what it collects.
#include "engine/MidiIn.h"

#include "common/Log.h"
#include "midi/MidiInputDevice.h"

namespace velotone {

void OpenMidiIn(TEngine& E, int Device)
{
    E.MidiInHandle = nullptr;
    if (E.MidiInDevice) {
        const int result = E.MidiInDevice->Open(Device, &MidiInProc, &E);
        if (result == MidiErrAllocated) {
            Log("midiInOpen error: device already allocated");
            return;
        }
        if (result != MidiErrNone) {
            LogFmt("midiInOpen error: %d", result);
            return;
        }
        E.MidiInHandle = E.MidiInDevice;
    }
    if (!E.MidiInHandle) {
        Log("Could NOT open MidiIn port!");
        return;
    }
    if (const int result = E.MidiInHandle->Start(); result != MidiErrNone) {
        LogFmt("Could NOT start MidiIn port: midiInStart error: %d", result);
        E.MidiInHandle->Close();
        E.MidiInHandle = nullptr;
    }
}

void CloseMidiIn(TEngine& E)
{
    if (!E.MidiInHandle || E.Settings.MidiInputPort <= -1)
        return;
    E.MidiInHandle->Stop();
    E.MidiInHandle->Close();
    E.MidiInHandle = nullptr;
}

void MidiInProc(TMidiInputDevice*, uint32_t Message, void* Instance, uint32_t Param1, uint32_t Param2)
{
    auto* e = static_cast<TEngine*>(Instance);
    if (!e || !e->RenderThread.load(std::memory_order_acquire))
        return;
    if (Message != MIM_DATA && Message != MIM_MOREDATA)
        return;
    const auto status = static_cast<uint8_t>(Param1 & 0xFF);
    const uint8_t kind = status & 0xF0;
    if (kind != 0x80 && kind != 0x90 && kind != 0xB0)
        return;
    RMidiEvent event;
    event.Channel = status & 0x0F;
    event.Status = kind;
    event.Data1 = static_cast<uint8_t>((Param1 >> 8) & 0x7F);
    event.Data2 = static_cast<uint8_t>((Param1 >> 16) & 0x7F);
    event.Time = Param2;
    e->MidiQueue.Append(event);
}

void DispatchEvents(TEngine& E)
{
    E.MidiQueue.Collect();
    for (uint32_t i = 0; i < E.MidiQueue.PendingCount; ++i)
        E.MidiQueue.Pending[i].Status = 0;
    E.MidiQueue.Compact();
}

} // namespace velotone
