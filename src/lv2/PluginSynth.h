#pragma once
// TPluginSynth: one synthesizer as the plugin plays it: the SoundFont and override table it was
// made with, its settings and the engine in block mode. The plugin makes a new one whenever a
// file changes (on the host's worker thread, or at instantiation and state restore) and hands it
// to the audio thread, which switches to it at a block boundary; the old one is ended on the
// worker. Sample frames are read in full before the audio thread sees it, so a note never waits
// for the disk (the engine's own rule, a note that waits for its samples, still holds should one
// be missing).
//
// Threads: Create, Restart and the destructor [main] (the host's instantiation or worker
// thread); Event, Render and Apply on the host's audio thread [audio].

#include <cstdint>
#include <memory>
#include <string>

#include "common/Settings.h"
#include "engine/Synth.h"
#include "lv2/BlockRunner.h"

namespace velotone {

class TSf2Riff;
class TOverrideTable;

// The files a synthesizer plays: the default SoundFont and the override table file (empty:
// none).
struct RPluginFiles {
    std::string SoundFont;
    std::string Overrides;
};

// The plugin's control ports, in the engine's units.
struct RPluginControls {
    int Volume = 100; // percent, both sides, 0..300
    bool ReverbOn = true;
    int ReverbAmount = 50; // 0..100
    int ReverbWidth = 80; // 0..100
    int ReverbSize = 3; // 0..5
    int Polyphony = 120; // 0..200
    bool operator==(const RPluginControls&) const = default;
};

// The SoundFont the program plays when none was chosen: the system's General MIDI SoundFont.
std::string DefaultPluginSoundFont();

class TPluginSynth final : public TBlockEngine {
public:
    // Opens Files (the SoundFont with every sample frame, the override table and the SoundFonts
    // it names) and starts an engine with BlockFrames-frame blocks and Controls. nullptr when the
    // SoundFont cannot be played or the engine does not start; Problem then says why in a line.
    // An override table file that cannot be read is left out (Problem says so) and the rest plays.
    static std::unique_ptr<TPluginSynth> Create(const RPluginFiles& Files, const RPluginControls& Controls,
        uint32_t BlockFrames, std::string& Problem);
    ~TPluginSynth() override;
    TPluginSynth(const TPluginSynth&) = delete;
    TPluginSynth& operator=(const TPluginSynth&) = delete;

    // The files it plays (Overrides empty when none).
    const RPluginFiles& Files() const { return Playing; }

    // [main] Starts the engine again from its first block: clock at 0, controllers reset, no
    // voices. False when it does not come up.
    bool Restart();
    // [main] True when the engine rendered a block since its start.
    bool Used() const { return Synth.FramesRendered() > 0; }

    // [audio] Takes the controls that differ from those applied last.
    void Apply(const RPluginControls& Controls) noexcept;

    void Event(uint32_t TimeMs, uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept override;
    void Render(float* Left, float* Right) noexcept override;

private:
    TPluginSynth(const RPluginFiles& Files, const RPluginControls& Controls, uint32_t BlockFrames);

    RPluginFiles Playing;
    RPluginControls Applied;
    uint32_t Frames;
    TSettings Settings;
    std::unique_ptr<TSf2Riff> Font;
    std::unique_ptr<TOverrideTable> Overrides;
    TSynth Synth; // declared last: ends first
};

} // namespace velotone
