// The device watchdog: noticing lost devices, opening them again, counting xruns.
#include "app/DeviceWatchdog.h"

#include <chrono>

#include "audio/AudioDevice.h"
#include "common/Log.h"
#include "engine/Synth.h"

namespace velotone {

namespace {
uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
} // namespace

TDeviceWatchdog::TDeviceWatchdog(
    std::function<void(std::string_view)> SayLine, std::function<uint64_t()> ClockMs)
    : Say(std::move(SayLine))
    , Clock(ClockMs ? std::move(ClockMs) : std::function<uint64_t()>(&SteadyMs))
{
}

void TDeviceWatchdog::Arm(RWatchedDevices Devices)
{
    Watched = std::move(Devices);
    Current = {};
    // Starting from the output's present count keeps xruns from before the watch out of the total;
    // NextTry 0 lets a first retry happen at once.
    XrunsSeen = AudioXruns();
    XrunsLogged = 0;
    LastXrunLog = Clock();
    NextTry = 0;
}

void TDeviceWatchdog::Disarm()
{
    if (Armed()) {
        // While audio is lost the output is closed and XrunsSeen was set to 0, so no tally is
        // taken from it.
        if (Current.State != TDeviceState::AudioLost)
            TallyXruns();
        if (Current.Xruns != XrunsLogged)
            LogFmt("Xruns: %llu in all on %s", static_cast<unsigned long long>(Current.Xruns),
                Watched.AudioName.c_str());
    }
    // Clearing Watched empties Synth, which makes Armed() false; the xrun total stays in Current
    // for Status().
    Watched = {};
    Current.State = TDeviceState::Playing;
    Current.Text.clear();
}

bool TDeviceWatchdog::AudioLost() const
{
    if (Watched.CallbackMode)
        return Watched.Host && Watched.Host->Lost();
    return Watched.WaveOut && Watched.WaveOut->Lost();
}

uint64_t TDeviceWatchdog::AudioXruns() const
{
    if (Watched.CallbackMode)
        return Watched.Host ? Watched.Host->Xruns() : 0;
    return Watched.WaveOut ? Watched.WaveOut->Xruns() : 0;
}

void TDeviceWatchdog::Tell(TDeviceState State, const std::string& Line)
{
    Current.State = State;
    Current.Text = State == TDeviceState::Playing ? std::string() : Line;
    Changed = true;
    Log(Line);
    if (Say)
        Say(Line);
}

bool TDeviceWatchdog::Poll()
{
    // Only Tell and a logged xrun line set Changed during this call.
    Changed = false;
    if (!Armed())
        return false;
    const uint64_t now = Clock();
    switch (Current.State) {
    case TDeviceState::Playing:
        CountXruns(now);
        // The output is checked before the MIDI input: losing the output also closes the MIDI
        // input, so only one loss is told.
        if (AudioLost())
            LoseAudio(now);
        else if (Watched.Synth->MidiInputLost())
            LoseMidi(now);
        break;
    case TDeviceState::AudioLost:
        if (now >= NextTry)
            TryAudio(now);
        break;
    case TDeviceState::MidiLost:
        CountXruns(now);
        if (AudioLost())
            LoseAudio(now); // the MIDI input comes back with the output
        else if (now >= NextTry)
            TryMidi(now);
        break;
    }
    return Changed;
}

void TDeviceWatchdog::TallyXruns()
{
    const uint64_t seen = AudioXruns();
    // A device opened again counts from 0.
    Current.Xruns += seen >= XrunsSeen ? seen - XrunsSeen : seen;
    XrunsSeen = seen;
}

void TDeviceWatchdog::CountXruns(uint64_t Now)
{
    TallyXruns();
    // A line is logged only when the total moved and at least XrunLogMs passed since the last one.
    if (Current.Xruns != XrunsLogged && Now - LastXrunLog >= XrunLogMs) {
        LogFmt("Xruns: %llu so far on %s", static_cast<unsigned long long>(Current.Xruns),
            Watched.AudioName.c_str());
        XrunsLogged = Current.Xruns;
        LastXrunLog = Now;
        Changed = true;
    }
}

void TDeviceWatchdog::LoseAudio(uint64_t Now)
{
    // Pause closes the output and the MIDI input; a lost JACK driver also lets go of its client.
    Watched.Synth->Pause();
    if (Watched.CallbackMode && Watched.Host)
        Watched.Host->SetDriverIndex(-1);
    NextTry = Now + RetryMs;
    // Matches the reopened device counting from 0 in TallyXruns.
    XrunsSeen = 0;
    Tell(TDeviceState::AudioLost, "Audio output lost: " + Watched.AudioName);
}

void TDeviceWatchdog::TryAudio(uint64_t Now)
{
    // Set before the attempt, so each early return waits RetryMs before the next try.
    NextTry = Now + RetryMs;
    if (Watched.CallbackMode) {
        if (!Watched.Host || !Watched.Host->SetDriverIndex(Watched.CallbackDriver))
            return;
    } else {
        // Tried first on its own, so that a device still missing raises no message.
        if (!Watched.WaveOut || !Watched.WaveOut->Available() || !Watched.WaveOut->Open(SampleRate))
            return;
        // Closed again so that Resume opens it the usual way.
        Watched.WaveOut->Close();
    }
    if (!Watched.Synth->Resume()) { // opens the output and the MIDI input again
        // Gives back the driver that SetDriverIndex took, so the next try starts from the same
        // state.
        if (Watched.CallbackMode && Watched.Host)
            Watched.Host->SetDriverIndex(-1);
        return;
    }
    XrunsSeen = AudioXruns();
    Tell(TDeviceState::Playing, "Audio output back: " + Watched.AudioName);
    // An empty MidiName means no MIDI input was open at Play, so none is missed.
    if (!Watched.MidiName.empty() && !Watched.Synth->MidiInputOpen()) {
        // The output came back before the MIDI input did.
        NextTry = Now + RetryMs;
        Tell(TDeviceState::MidiLost, "MIDI input lost: " + Watched.MidiName);
    }
}

void TDeviceWatchdog::LoseMidi(uint64_t Now)
{
    Watched.Synth->CloseMidiInput();
    NextTry = Now + RetryMs;
    Tell(TDeviceState::MidiLost, "MIDI input lost: " + Watched.MidiName);
}

void TDeviceWatchdog::TryMidi(uint64_t Now)
{
    NextTry = Now + RetryMs;
    // Without a MidiInputListed check the reopen is tried every RetryMs.
    if (Watched.MidiInputListed && !Watched.MidiInputListed())
        return;
    if (Watched.Synth->ReopenMidiInput())
        Tell(TDeviceState::Playing, "MIDI input back: " + Watched.MidiName);
}

} // namespace velotone
