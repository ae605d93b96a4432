/*
 * Opens one entry of ListMidiInputs through RtMidi's ALSA back end and forwards short messages to
 * the engine's callback. Open reserves the entry in a process-wide set guarded by OpenMutex,
 * builds the RtMidiIn, and opens either our virtual port or the named system port. For our own
 * port it may also start a TAlsaMidiConnector. Start and Stop only toggle Running, which OnMessage
 * checks on RtMidi's thread along with the atomic Callback and Instance. Close tears everything
 * down in reverse order and releases the reservation.
 */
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
    // A function-local static is built on its first use, so the registry exists before any Open
    // needs it.
    static std::set<std::string> entries;
    return entries;
}

std::string KeyOf(const RMidiInputEntry& Entry)
{
    return "alsa:" + Entry.Name;
}

// A missing device or a bad index reports as NotFound; every other RtMidi error reports as Failed.
TErrorCode OpenErrorCode(int Type)
{
    switch (Type) {
    case RtMidiError::INVALID_DEVICE:
    case RtMidiError::INVALID_PARAMETER:
    case RtMidiError::NO_DEVICES_FOUND:
        return TErrorCode::NotFound;
    default:
        return TErrorCode::Failed;
    }
}

bool IsFailure(int Type)
{
    // A value of -1 means no error has been reported; warnings are logged but never fail an open.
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

TStatus TRtMidiIn::Open(int Device, TMidiInProc NewCallback, void* NewInstance)
{
    if (Midi)
        return Fail(TErrorCode::Busy, Opened.Name + " is open already");
    // The list is read again here, so Device indexes the current list, which may differ from the
    // one the user saw.
    const std::vector<RMidiInputEntry> inputs = ListMidiInputs();
    if (Device < 0 || size_t(Device) >= inputs.size())
        return Fail(TErrorCode::NotFound, "no MIDI input " + std::to_string(Device));
    const RMidiInputEntry& entry = inputs[size_t(Device)];
    const std::string key = KeyOf(entry);
    {
        std::lock_guard lock(OpenMutex);
        // The key is reserved before any RtMidi call. Every failure path below releases it at the
        // erase in the failure branch, so a failed open never leaves the entry marked busy.
        if (!OpenEntries().insert(key).second)
            return Fail(TErrorCode::Busy, entry.Name + " is open already");
    }
    Callback.store(NewCallback, std::memory_order_release);
    Instance.store(NewInstance, std::memory_order_release);
    // Running is cleared before the port opens, so nothing reaches the new callback until Start.
    Running.store(false, std::memory_order_release);
    LastError.store(-1, std::memory_order_relaxed);
    TStatus result;
    try {
        Midi = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, MidiClientName, 1024);
        Midi->setErrorCallback([](RtMidiError::Type Type, const std::string& Text,
                                   void* Self) { OnError(int(Type), Text, Self); },
            this);
        Midi->ignoreTypes(true, true, true); // system exclusive, timing clock, active sensing
        // The callback is installed before the port opens, so no incoming message is left in
        // RtMidi's queue instead.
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
                result = Fail(TErrorCode::NotFound, entry.Name + " is gone");
            else
                Midi->openPort(port, "Velotone in");
        }
        // RtMidi may report a failure through the error callback instead of throwing, so LastError
        // is checked after the opening calls succeed.
        if (result && IsFailure(LastError.load(std::memory_order_relaxed)))
            result = Fail(OpenErrorCode(LastError.load(std::memory_order_relaxed)),
                "the ALSA sequencer refused " + entry.Name);
    } catch (const RtMidiError& e) {
        LogFmt("RtMidi: %s", e.what());
        result = Fail(OpenErrorCode(e.getType()), e.getMessage());
    }
    // On failure the RtMidi object is destroyed first, then the reservation is released.
    if (!result) {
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
    return {};
}

TStatus TRtMidiIn::Start()
{
    if (!Midi)
        return Fail(TErrorCode::NotOpen, "the MIDI input is not open");
    // The stamp origin is reset at each Start, so time stamps begin again at 0 after a Stop and
    // Start.
    Stamp.Start();
    Running.store(true, std::memory_order_release);
    return {};
}

TStatus TRtMidiIn::Stop()
{
    if (!Midi)
        return Fail(TErrorCode::NotOpen, "the MIDI input is not open");
    // The port stays open while stopped; OnMessage drops what arrives.
    Running.store(false, std::memory_order_release);
    return {};
}

void TRtMidiIn::Close()
{
    if (!Midi)
        return;
    // Delivery is stopped first. The connector is stopped before the RtMidi object is destroyed,
    // so no new subscription targets a port that is closing.
    Running.store(false, std::memory_order_release);
    Connector.reset();
    try {
        Midi.reset(); // closes the port and ends RtMidi's thread
    } catch (const RtMidiError& e) {
        LogFmt("RtMidi: %s", e.what());
    }
    {
        std::lock_guard lock(OpenMutex);
        // The entry becomes openable again only after its RtMidi object is gone.
        OpenEntries().erase(Key);
    }
    Key.clear();
    Callback.store(nullptr, std::memory_order_release);
}

std::string TRtMidiIn::Address() const
{
    return Midi && Opened.OwnPort ? std::string(MidiClientName) + " (ALSA sequencer)" : std::string();
}

void TRtMidiIn::OnMessage(double, std::vector<unsigned char>* Message, void* Self)
{
    auto* self = static_cast<TRtMidiIn*>(Self);
    // RtMidi's delta time is not used; the time stamp is taken from the steady clock when the
    // message is handled.
    if (!Message || !self->Running.load(std::memory_order_acquire))
        return;
    RMidiInputEvent event;
    if (!ReadRtMidiMessage(Message->data(), Message->size(), event))
        return;
    // A null Callback, as left by Close, drops the message.
    TMidiInProc callback = self->Callback.load(std::memory_order_acquire);
    if (!callback)
        return;
    try {
        event.TimeMs = self->Stamp.Millis();
        callback(self->Instance.load(std::memory_order_acquire), event);
    } catch (...) {
        // RtMidi's thread must not see it.
        LogRt("MIDI input callback threw; message dropped");
    }
}

} // namespace velotone
