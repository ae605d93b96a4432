#include "midi/rtmidi/RtMidiIn.h"

#include <mutex>
#include <set>

#include <RtMidi.h>

#include "common/Log.h"

namespace velotone {

namespace {
// Entries open in this process: like a system MIDI driver, one opener per input.
std::mutex OpenMutex;
std::set<std::string>& OpenEntries()
{
    static std::set<std::string> entries;
    return entries;
}

std::string KeyOf(const RMidiInputEntry& Entry)
{
    return "alsa:" + Entry.Name;
}

TMidiError OpenErrorCode(int Type)
{
    switch (Type) {
    case RtMidiError::INVALID_DEVICE:
    case RtMidiError::INVALID_PARAMETER:
    case RtMidiError::NO_DEVICES_FOUND:
        return TMidiError::BadDeviceId;
    default:
        return TMidiError::Error;
    }
}

bool IsFailure(int Type)
{
    return Type >= 0 && Type != RtMidiError::WARNING && Type != RtMidiError::DEBUG_WARNING;
}
} // namespace

TRtMidiIn::TRtMidiIn() = default;

TRtMidiIn::~TRtMidiIn()
{
    Close();
}

void TRtMidiIn::OnError(int Type, const std::string& Text, void* Self)
{
    // Installed as RtMidi's error callback, so RtMidi reports here instead of throwing.
    static_cast<TRtMidiIn*>(Self)->LastError.store(Type, std::memory_order_relaxed);
    LogFmt("RtMidi: %s", Text.c_str());
}

TMidiError TRtMidiIn::Open(int Device, TMidiInProc NewCallback, void* NewInstance)
{
    if (Midi)
        return TMidiError::Allocated;
    const std::vector<RMidiInputEntry> inputs = ListMidiInputs();
    if (Device < 0 || size_t(Device) >= inputs.size())
        return TMidiError::BadDeviceId;
    const RMidiInputEntry entry = inputs[size_t(Device)];
    const std::string key = KeyOf(entry);
    {
        std::lock_guard lock(OpenMutex);
        if (!OpenEntries().insert(key).second)
            return TMidiError::Allocated;
    }
    Callback.store(NewCallback, std::memory_order_release);
    Instance.store(NewInstance, std::memory_order_release);
    Running.store(false, std::memory_order_release);
    LastError.store(-1, std::memory_order_relaxed);
    TMidiError result = TMidiError::None;
    try {
        Midi = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, MidiClientName, 1024);
        Midi->setErrorCallback([](RtMidiError::Type Type, const std::string& Text,
                                   void* Self) { OnError(int(Type), Text, Self); },
            this);
        Midi->ignoreTypes(true, true, true); // system exclusive, timing clock, active sensing
        Midi->setCallback(&OnMessage, this);
        if (entry.OwnPort) {
            Midi->openVirtualPort(MidiClientName);
        } else {
            // The port list may have changed since it was shown: find the port by its name.
            unsigned port = Midi->getPortCount();
            for (unsigned i = 0; i < Midi->getPortCount(); ++i)
                if (Midi->getPortName(i) == entry.Name) {
                    port = i;
                    break;
                }
            if (port == Midi->getPortCount())
                result = TMidiError::BadDeviceId;
            else
                Midi->openPort(port, "Velotone in");
        }
        if (result == TMidiError::None && IsFailure(LastError.load(std::memory_order_relaxed)))
            result = OpenErrorCode(LastError.load(std::memory_order_relaxed));
    } catch (const RtMidiError& e) {
        LogFmt("RtMidi: %s", e.what());
        result = OpenErrorCode(e.getType());
    }
    if (result != TMidiError::None) {
        Midi.reset();
        std::lock_guard lock(OpenMutex);
        OpenEntries().erase(key);
        return result;
    }
    Opened = entry;
    Key = key;
    LogFmt("MIDI input: %s", entry.Name.c_str());
    if (entry.OwnPort && AutoConnect)
        Connector = std::make_unique<TAlsaMidiConnector>(MidiClientName, MidiClientName);
    NewCallback(this, TMidiInMessage::Open, NewInstance, 0, 0);
    return TMidiError::None;
}

TMidiError TRtMidiIn::Start()
{
    if (!Midi)
        return TMidiError::NotStarted;
    Stamp.Start();
    Running.store(true, std::memory_order_release);
    return TMidiError::None;
}

TMidiError TRtMidiIn::Stop()
{
    if (!Midi)
        return TMidiError::NotStarted;
    Running.store(false, std::memory_order_release);
    return TMidiError::None;
}

void TRtMidiIn::Close()
{
    if (!Midi)
        return;
    Running.store(false, std::memory_order_release);
    Connector.reset();
    try {
        Midi.reset(); // closes the port and ends RtMidi's thread
    } catch (const RtMidiError& e) {
        LogFmt("RtMidi: %s", e.what());
    }
    {
        std::lock_guard lock(OpenMutex);
        OpenEntries().erase(Key);
    }
    Key.clear();
    if (TMidiInProc callback = Callback.exchange(nullptr, std::memory_order_acq_rel))
        callback(this, TMidiInMessage::Close, Instance.load(std::memory_order_acquire), 0, 0);
}

std::string TRtMidiIn::Address() const
{
    return Midi && Opened.OwnPort ? std::string(MidiClientName) + " (ALSA sequencer)" : std::string();
}

void TRtMidiIn::OnMessage(double, std::vector<unsigned char>* Message, void* Self)
{
    auto* self = static_cast<TRtMidiIn*>(Self);
    if (!Message || !self->Running.load(std::memory_order_acquire))
        return;
    uint32_t param1 = 0;
    if (!PackRtMidiMessage(Message->data(), Message->size(), param1))
        return;
    TMidiInProc callback = self->Callback.load(std::memory_order_acquire);
    if (!callback)
        return;
    try {
        callback(self, TMidiInMessage::Data, self->Instance.load(std::memory_order_acquire), param1,
            self->Stamp.Millis());
    } catch (...) {
        // RtMidi's thread must not see it.
        LogRt("MIDI input callback threw; message dropped");
    }
}

} // namespace velotone
