#pragma once
// Keeps the player playing when its devices come and go. Polled on the main thread (by the
// headless loop, or by a timer of the window) while the engine plays:
//  - an audio output that went away (its sound server stopped, its card unplugged) pauses the
//    engine, which closes the output and the MIDI input, and is opened again, with the MIDI
//    input, once it answers; then the engine plays on;
//  - a MIDI input that went away while the output plays on is closed and opened again once its
//    entry is listed again;
//  - the xruns the output reports are counted and logged now and then.
// Each change is logged once and said as a status line ("Audio output lost: JACK"); the window
// reads the current state from Status().
// Thread: [main].

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace velotone {

class TSynth;
class TWaveOutDevice;
class TCallbackHost;

enum class TDeviceState { Playing, AudioLost, MidiLost };

struct RDeviceStatus {
    TDeviceState State = TDeviceState::Playing;
    std::string Text; // what the window shows while a device is missing; empty while all plays
    uint64_t Xruns = 0; // xruns the audio output reported since the watch began
};

// What the watchdog looks after, as the session opened it at Play.
struct RWatchedDevices {
    TSynth* Synth = nullptr; // started
    bool CallbackMode = false;
    TWaveOutDevice* WaveOut = nullptr; // wave-output mode
    TCallbackHost* Host = nullptr; // callback mode
    int CallbackDriver = 0; // the driver index the host opens again
    std::string AudioName; // for the status lines
    std::string MidiName; // empty: no MIDI input was open at Play
    // Whether the MIDI input of the settings is listed again (under the same name).
    std::function<bool()> MidiInputListed;
};

class TDeviceWatchdog {
public:
    static constexpr uint64_t RetryMs = 1000; // between two attempts to open a missing device
    static constexpr uint64_t XrunLogMs = 5000; // at most one xrun line this often

    // Say receives the status lines; ClockMs is a millisecond clock (empty: the steady clock).
    explicit TDeviceWatchdog(
        std::function<void(std::string_view)> Say = {}, std::function<uint64_t()> ClockMs = {});

    // The engine plays on these devices from now on.
    void Arm(RWatchedDevices Devices);
    // The engine stopped (Sleep, Exit): nothing is watched until the next Arm. The xruns not
    // logged yet are.
    void Disarm();
    // Looks at the devices and acts; true when Status() changed.
    bool Poll();

    const RDeviceStatus& Status() const { return Current; }
    bool Armed() const { return Watched.Synth != nullptr; }

private:
    bool AudioLost() const;
    uint64_t AudioXruns() const;
    void TallyXruns();
    void CountXruns(uint64_t Now);
    void LoseAudio(uint64_t Now);
    void TryAudio(uint64_t Now);
    void LoseMidi(uint64_t Now);
    void TryMidi(uint64_t Now);
    void Tell(TDeviceState State, const std::string& Line);

    std::function<void(std::string_view)> Say;
    std::function<uint64_t()> Clock;
    RWatchedDevices Watched;
    RDeviceStatus Current;
    bool Changed = false;
    uint64_t NextTry = 0;
    uint64_t XrunsSeen = 0; // the output's own count when last polled
    uint64_t XrunsLogged = 0; // the total last logged
    uint64_t LastXrunLog = 0;
};

} // namespace velotone
