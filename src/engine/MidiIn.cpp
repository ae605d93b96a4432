#include "engine/MidiIn.h"

#include <array>

#include "common/Log.h"
#include "common/UserMessages.h"
#include "engine/Controllers.h"
#include "engine/EngineNotices.h"
#include "engine/NoteStart.h"
#include "engine/VoiceControl.h"
#include "midi/MidiInputDevice.h"
#include "soundfont/Sf2Presets.h"

namespace velotone {
namespace {

// A note-on that still cannot be played after this many drains (about 1.5 s of 15 ms
// blocks) is dropped, so that one unplayable note cannot hold the queue for ever.
constexpr uint16_t MaxNoteOnTries = 100;

void Append(TEngine& E, uint8_t Channel, uint8_t Status, uint8_t Data1, uint8_t Data2, uint32_t Time)
{
    RMidiEvent event;
    event.Channel = Channel;
    event.Status = Status;
    event.Data1 = Data1;
    event.Data2 = Data2;
    event.Time = Time;
    if (!E.MidiQueue.Append(event)) {
        static TLogRate rate; // a flood fills the queue with every message
        LogRtFmtLimited(rate, "MIDI queue full: event %02X %d %d dropped", Status | Channel, Data1, Data2);
    }
}

// A queued program change; false when it must wait (its override file is being opened).
bool ProgramChange(TEngine& E, uint8_t c, uint8_t Program)
{
    const uint8_t p = Program > 127 ? 0 : Program;
    E.ChannelTable[c].Program = p;
    const RPresetData* current = E.ChannelPreset[c].load();
    if (!current || current->Preset != p || current->Bank != E.ChannelTable[c].Bank.load())
        if (LoadChannelProgram(E, p, c) == EProgramLoad::Waiting)
            return false;
    if (TDisplayHandoff* notices = EngineNotices(E))
        notices->PostPresetChanged(c);
    return true;
}

void PitchBend(TEngine& E, uint8_t c, uint8_t Lsb, uint8_t Msb)
{
    E.ChPitchBend[c] = static_cast<int16_t>(Msb * 128 + Lsb - 8192);
    RebendChannel(E, c);
}

// The gain of notes started later on the key; sounding notes keep theirs.
void KeyPressure(TEngine& E, uint8_t c, uint8_t Key, uint8_t Pressure)
{
    E.ChKeyGain[c][Key & 0x7F] = static_cast<float>(Pressure & 0x7F) / 127.0f;
}

// Note-ons still waiting in the queue, per channel and key, as far as a drain has come: a
// note-off behind one of them is kept for it.
struct TWaitingNotes {
    std::array<std::array<uint8_t, 128>, NumChannels> Count {};
    void Add(uint8_t c, uint8_t Key) noexcept
    {
        uint8_t& n = Count[c & 0x0F][Key & 0x7F];
        if (n < 255)
            ++n;
    }
    bool Any(uint8_t c, uint8_t Key) const noexcept { return Count[c & 0x0F][Key & 0x7F] > 0; }
};

} // namespace

void OpenMidiIn(TEngine& E, int Device)
{
    E.MidiInHandle = nullptr;
    if (E.MidiInDevice) {
        TStatus result;
        try {
            result = E.MidiInDevice->Open(Device, &MidiInProc, &E);
        } catch (...) {
            ShowError("There was a serious error when trying to open the input port #"
                + std::to_string(Device)
                + "\nYou may need to restart the ALSA sequencer or the JACK server to recover from it");
            result = Fail(TErrorCode::Failed, "the MIDI input threw while opening");
        }
        if (!result && result.Code() == TErrorCode::Busy) {
            Log("midiInOpen error: device already allocated");
            return;
        }
        if (!result) {
            LogFmt("midiInOpen error: %d", static_cast<int>(result.Code()));
            return;
        }
        E.MidiInHandle = E.MidiInDevice;
    }
    if (!E.MidiInHandle) {
        Log("Could NOT open MidiIn port!");
        return;
    }
    if (const TStatus started = E.MidiInHandle->Start(); !started) {
        LogFmt("Could NOT start MidiIn port: midiInStart error: %d", static_cast<int>(started.Code()));
        E.MidiInHandle->Close();
        E.MidiInHandle = nullptr;
    }
}

void CloseMidiIn(TEngine& E)
{
    if (!E.MidiInHandle || E.Settings.MidiInputPort <= -1)
        return;
    (void)E.MidiInHandle->Stop(); // Close stops a running input too
    E.MidiInHandle->Close();
    E.MidiInHandle = nullptr;
}

void MidiInProc(void* Instance, const RMidiInputEvent& Event)
{
    auto* e = static_cast<TEngine*>(Instance);
    if (!e || !e->RenderThread.load(std::memory_order_acquire))
        return;
    TEngine& E = *e;
    const uint8_t status = Event.Status;
    const uint8_t data1 = Event.Data1;
    const uint8_t data2 = Event.Data2;
    const uint32_t t = Event.TimeMs;
    if (status < 0x80)
        return; // running status is not expanded
    const uint8_t c = status & 0x0F;
    // Everything goes into the one queue, in arrival order; the render cycle applies it. This
    // callback may run on a real-time thread: it only appends.
    switch (status & 0xF0) {
    case 0x80:
        if (data1 == 0 || data1 >= 127)
            return;
        // Note-offs are matched with their voices by the render cycle: the first drain that
        // sees this one sets StopAt from the two time stamps, so the note still lasts exactly
        // as long as the key was held.
        Append(E, c, 0x80, data1, 2, t);
        return;
    case 0x90:
        if (data1 == 0 || data1 >= 127)
            return;
        if (E.ChannelTable[c].Audible.load() == 0)
            return;
        if (data2 == 0)
            Append(E, c, 0x80, data1, 2, t);
        else
            Append(E, c, 0x90, data1, data2 & 0x7F, t);
        return;
    case 0xA0:
    case 0xB0:
    case 0xE0:
        Append(E, c, status & 0xF0, data1 & 0x7F, data2 & 0x7F, t);
        return;
    case 0xC0:
        Append(E, c, 0xC0, data1, 0, t); // a program above 127 is taken as 0 when applied
        return;
    default:
        return; // channel pressure and system messages
    }
}

// Releases the voices of a note-off: every voice of the channel and key whose key is still down
// stops at the note's held length. True when some voice took it, a voice that ended by itself
// with its key down included. Only the key's voices are visited, through the slot index; the
// order does not matter, since each voice's stop point depends on that voice alone.
bool MatchNoteOff(TEngine& E, uint8_t Channel, uint8_t Key, uint32_t Time)
{
    IndexVoiceSlots(E);
    bool matched = false;
    E.Slots.ForEachOnKey(Channel, Key, [&](int s) {
        RVoice& v = E.Voices[s];
        if (v.Channel.load() != Channel || v.Key.load() != Key || v.State.load() != VoiceKeyDown)
            return;
        matched = true;
        if (!v.Active.load())
            return;
        const uint32_t onTime = v.OnTime.load();
        // A note-off stamped before its note-on (clock trouble at the source) ends the note now
        // instead of wrapping around to a note of some thirteen hours.
        v.StopAt = Time >= onTime ? (Time - onTime) * 441u / 10u : 0u;
    });
    if (!matched)
        E.Slots.ForEachEndedOnKey(Channel, Key, [&](int s) {
            const RVoice& v = E.Voices[s];
            // The slot may have been given to a new voice since the index was filled.
            if (v.Channel.load() == Channel && v.Key.load() == Key && v.State.load() == VoiceKeyDown)
                matched = true;
        });
    return matched;
}

void DispatchEvents(TEngine& E)
{
    TMidiQueue& q = E.MidiQueue;
    q.Collect();
    E.Slots.Invalidate(); // voices have ended since the last drain

    // Resets first: every reset of a drain takes effect before any other event of it.
    for (uint32_t i = 0; i < q.PendingCount; ++i) {
        RMidiEvent& ev = q.Pending[i];
        if (ev.Status == 0xB0 && ev.Data1 == 121) {
            ResetControllers(E, ev.Channel);
            ev.Status = 0;
        }
    }

    // Events are applied in arrival order. An event that waits for the loader thread (a note-on
    // whose samples are being read, a program change whose override file is being opened)
    // holds the later events of its channel, so a bend or a note-off never overtakes the note
    // it follows.
    std::array<bool, NumChannels> held {};
    TWaitingNotes waiting; // 2 KB on the stack, nothing allocated
    for (uint32_t i = 0; i < q.PendingCount; ++i) {
        RMidiEvent& ev = q.Pending[i];
        if (ev.Status == 0 || held[ev.Channel & 0x0F])
            continue;
        switch (ev.Status) {
        case 0x80:
            if (MatchNoteOff(E, ev.Channel, ev.Data1, ev.Time)) {
                ev.Status = 0;
            } else if (waiting.Any(ev.Channel, ev.Data1)) {
                // Its note-on still waits: the note-off stays with it, however long that takes.
            } else if (ev.Data2 > 0) {
                ev.Data2 = static_cast<uint8_t>(ev.Data2 - 1);
                if (ev.Data2 == 0)
                    ev.Status = 0;
            } else {
                ev.Data2 = 2;
            }
            break;
        case 0x90:
            if (E.EngineHalted.load()) {
                waiting.Add(ev.Channel, ev.Data1); // note-ons wait while the engine is halted
                break;
            }
            switch (HandleNoteOn(E, ev)) {
            case ENoteOn::Done:
                ev.Status = 0;
                break;
            case ENoteOn::LoadingSamples:
                held[ev.Channel & 0x0F] = true;
                break;
            case ENoteOn::Halted:
                waiting.Add(ev.Channel, ev.Data1);
                break;
            case ENoteOn::NoVoices:
                if (++ev.Tries >= MaxNoteOnTries) {
                    static TLogRate rate;
                    LogRtFmtLimited(
                        rate, "Note %d in track %d dropped: no playable preset", ev.Data1, ev.Channel + 1);
                    ev.Status = 0;
                } else {
                    waiting.Add(ev.Channel, ev.Data1);
                }
                break;
            }
            break;
        case 0xB0:
            ControlChange(E, ev.Channel, ev.Data1, ev.Data2);
            ev.Status = 0;
            break;
        case 0xC0:
            if (ProgramChange(E, ev.Channel, ev.Data1))
                ev.Status = 0;
            else
                held[ev.Channel & 0x0F] = true;
            break;
        case 0xE0:
            PitchBend(E, ev.Channel, ev.Data1, ev.Data2);
            ev.Status = 0;
            break;
        case 0xA0:
            KeyPressure(E, ev.Channel, ev.Data1, ev.Data2);
            ev.Status = 0;
            break;
        default:
            LogRtFmt("unknow Ctrl=%d", ev.Status);
            break;
        }
    }
    q.Compact();
}

} // namespace velotone
