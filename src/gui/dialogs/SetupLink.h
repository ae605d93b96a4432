#pragma once
// What the setup dialog needs from the program around it: the engine's default SoundFont, the
// audio devices and the main window. The main window implements it over its session in a few
// lines; tests implement it over files. Only the first four must be written; the notices to the
// main window do nothing unless overridden. Thread: [main].

#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "engine/Synth.h"

namespace velotone {

// The device lists the dialog shows, in the order the settings index them.
struct TSetupDevices {
    std::vector<std::string> MidiInputs; // "MidiInputPort0"
    std::vector<std::string> WaveOutputs; // "AudioOutputPort"; entry 0 is the system's default
    std::vector<std::string> CallbackDrivers; // "ASIOOutputPort" (JACK)
};

class TSetupLink {
public:
    virtual ~TSetupLink() = default;

    // Makes Path the default SoundFont and gives every channel its preset again
    // (TAppSession::ChangeDefaultSoundFont); Settings.DefaultSoundFont follows.
    virtual TDefaultFontChange ChangeDefaultSoundFont(const std::string& Path) = 0;
    // Loads every sample of the default SoundFont now ("Preload" switched on); nothing without one.
    virtual void PreloadDefaultSoundFont() = 0;
    // A wave output device for the test tone (an index of TSetupDevices::WaveOutputs).
    virtual std::unique_ptr<TWaveOutDevice> CreateWaveOut(int Device) = 0;
    // Loads low-latency driver Index, or unloads it for -1; the names of the loaded driver's
    // output channels (empty when it could not be loaded).
    virtual std::vector<std::string> SelectCallbackDriver(int Index) = 0;

    // The test tone's output while the low-latency driver (JACK) is chosen: it plays through
    // the loaded driver; nullptr when there is none.
    virtual std::unique_ptr<TWaveOutDevice> CreateCallbackWaveOut() { return nullptr; }
    // The loaded driver's figures ("Show JACK details"); all zero without one.
    virtual RCallbackHostDetails CallbackDetails() { return {}; }
    // MidiInputPort was just chosen in the list (-1: none); the engine uses it from its next start.
    virtual void MidiInputChosen(int /*Port*/) { }
    // The main window's latency track bar and label follow the dialog's ("%d ms" of LatencyMs).
    virtual void LatencyChanged(int /*NumBuffers*/, int /*LatencyMs*/) { }
    // Channel Track (1..16) has a new preset: the main window shows it again.
    virtual void ChannelPresetChanged(int /*Track*/) { }
    // There is no MIDI input at all: the main window disables "Play".
    virtual void NoMidiInput() { }
};

} // namespace velotone
