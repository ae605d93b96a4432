#pragma once
// TSynth: the synthesizer as its hosts see it (the window, headless mode, the offline renderer,
// a plugin). It owns one engine and, once started, its render object; a host gives it the
// SoundFonts, the override table and the devices, starts and pauses it, feeds it MIDI, renders
// blocks or lets the render thread play into an output port, changes the live controls and
// reads what the window shows. Hosts include this header and nothing deeper from engine/.
//
// Two ways to produce sound:
//  - Play: the engine runs against an output port (a wave output whose blocks its render
//    thread queues, or a callback host that calls it), as the desktop program does;
//  - StartBlocks and RenderBlock: the host owns the audio callback and pulls one block of the
//    engine's fixed length at a time; the engine's clock is the position of the blocks, and
//    events fed before a block take effect at its start (the offline renderer, a plugin).
//
// Threads (tags in common/ThreadContracts.h): [main] for everything but the calls marked
// [audio] (the host's audio thread in block mode) and [any].

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/Settings.h"
#include "engine/DefaultSoundFont.h"
#include "engine/DisplayHandoff.h"
#include "engine/SynthConstants.h"

namespace velotone {

struct TEngine;
class TRender;
class TSf2Riff;
class TOverrideTable;
class TMidiInputDevice;
class TWaveOutDevice;
class TCallbackHost;
class TBlockOutput;
struct RPresetData;

// The output port Play runs the engine against; not owned, it must outlive the TSynth.
struct RSynthOutput {
    TWaveOutDevice* WaveOut = nullptr; // wave-output mode
    TCallbackHost* CallbackHost = nullptr; // callback mode (UseCallbackOutput)
    // Millisecond clock of the render cycle; empty: the steady clock.
    std::function<uint32_t()> Clock;
};

// What the window shows of one channel.
struct RChannelView {
    int Bank = 0; // 0..255; 128 = percussion
    int Program = 0; // 0..127
    bool Audible = true; // false: muted, note-ons are dropped on arrival
    const RPresetData* Preset = nullptr; // the preset it plays; nullptr when none
};

class TSynth {
public:
    // Settings and Live must outlive the synth; the engine reads Settings at each start and Live
    // while it plays.
    TSynth(TEngineSettings& Settings, TLiveControls& Live);
    // Ends the render thread when it still runs.
    ~TSynth();
    TSynth(const TSynth&) = delete;
    TSynth& operator=(const TSynth&) = delete;

    // --- SoundFonts, overrides and input, set while paused ---
    // The default SoundFont (not owned; nullptr: none). Before the first start, or while paused.
    void UseDefaultSoundFont(TSf2Riff* Font);
    // Makes Path the default SoundFont (see ReplaceDefaultSoundFont in DefaultSoundFont.h);
    // Owner holds the file. While paused.
    TDefaultFontChange ReplaceDefaultSoundFont(std::unique_ptr<TSf2Riff>& Owner, const std::string& Path);
    // The per-program override table (not owned; nullptr: no overrides). While paused.
    void UseOverrideTable(const TOverrideTable* Table);
    // After each edit of the table: the loader opens the files it names now, playing or not.
    void OverrideTableChanged();
    // The MIDI input device the engine opens at each start (not owned; nullptr: none).
    void UseMidiInput(TMidiInputDevice* Device);
    // Offline rendering: a note whose samples are not loaded yet makes the render cycle wait for
    // the loader, so the note starts in the same block whatever the disk's speed. Before the
    // first start.
    void WaitForLoader(bool On);

    // --- Running against an output port ---
    // Starts the engine: creates the render object and its thread on the first call, opens the
    // output and the MIDI input again on later ones. True when the engine plays; false when it
    // stays halted (it has said why).
    bool Play(const RSynthOutput& Output);
    // Opens the output and the MIDI input again after Pause, keeping the controllers. True when
    // the engine plays; nothing happens before the first Play.
    bool Resume();
    // Halts the engine, closes the output and the MIDI input; at once when already halted.
    void Pause();
    // Pauses and ends the render thread; the next Play makes a new one.
    void EndRenderThread();
    bool Halted() const; // [any] the render cycle is halted (always before the first start)
    bool Started() const { return RenderPtr != nullptr; } // a render object exists

    // --- A host that owns the audio callback ---
    // Starts the engine in callback mode over a port the host pulls from, BlockFrames (1..4096)
    // frames per block; waits until the render thread has activated it. False when the engine
    // did not come up (its log says why). Settings.UseCallbackOutput is set.
    bool StartBlocks(uint32_t BlockFrames);
    uint32_t BlockFrames() const;
    // [audio] Renders the next block into Left and Right (BlockFrames() floats each, full
    // scale +-1.0). The engine's clock is the start of the block. No allocation, lock or I/O.
    void RenderBlock(float* Left, float* Right) noexcept;
    // [audio] The same block as the engine's own 16-bit samples, BlockFrames() interleaved stereo
    // frames: what a host that writes 16-bit audio (velotone-render) gets without a round trip
    // through floats.
    void RenderBlock(int16_t* Interleaved) noexcept;
    // [audio] Frames rendered by RenderBlock since StartBlocks; the clock in ms.
    uint64_t FramesRendered() const { return Frames.load(std::memory_order_relaxed); }
    double ClockMs() const;
    static double FramesToMs(uint64_t Count);

    // --- MIDI ---
    // [any] One short message with its time stamp in ms, as a MIDI input device delivers it;
    // applied at the start of the next block. Dropped while no render object exists. Only
    // appends to the engine's queue: safe on a real-time thread.
    void Event(uint32_t TimeMs, uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept;
    // [any] Events fed or delivered that the render cycle has not applied yet.
    bool EventsWaiting() const;

    // --- Commands ---
    // Puts the voices of Track (1..16; 0 = all) into their fast release at the next block.
    void AllNotesOff(int Track = 0);
    // Resets the controllers of every channel: at the next block while playing, at once while
    // halted. True when the render cycle hands the window its reset notices (a render object
    // exists).
    bool ResetControllers();
    // Mutes or unmutes Channel (0..15): a muted channel drops its note-ons on arrival.
    void SetChannelAudible(int Channel, bool Audible);

    // --- Live controls (also kept in TLiveControls, which the next start reads) ---
    void SetVolume(int LeftPercent, int RightPercent); // 0..300 each
    void SetQueuedBlocks(int Count); // wave-output blocks queued ahead, 1..18
    void SetReverbOn(bool On);
    void SetReverbAmount(int Amount); // 0..100
    void SetReverbWidth(int Width); // 0..100
    void SetReverbRoomSize(int Size); // 0..5
    void SetMaxPolyphony(int Voices); // 0..200
    void SetShowActivity(bool On); // the render cycle hands the window its figures

    // --- The window's display ---
    RChannelView Channel(int Channel) const;
    // The latest levels and voice counts; false when nothing new arrived (or not started).
    bool TakeDisplay(TDisplaySnapshot& Snapshot);
    // The status text the cycle asked for since the last call.
    TStatusNotice TakeStatus();
    // Channels (bit per channel) whose controllers were reset since the last call.
    uint32_t TakeChannelReset();
    // Channel's new volume (0..127) since the last call; -1 when none.
    int TakeChannelVolume(int Channel);
    // Channels whose preset changed since the last call.
    uint32_t TakePresetChanged();
    // [any] Voices sounding after the last block (stereo voices count twice).
    int ActiveVoices() const;

    // --- Devices and loader ---
    bool MidiInputOpen() const; // the MIDI input is open
    bool MidiInputLost() const; // the open MIDI input has gone away
    // Opens the MIDI input of the settings again (after MidiInputLost); true when it is open.
    bool ReopenMidiInput();
    void CloseMidiInput();
    // [any] Requests the loader thread has finished so far (it grows while files load).
    uint32_t LoaderFinished() const;
    // Waits until the loader thread has nothing left to do.
    void WaitForLoaderIdle() const;

    // The engine inside, for the engine's own tests; hosts cannot use it (they do not include
    // its headers).
    TEngine& Engine() { return *E; }
    const TEngine& Engine() const { return *E; }
    TRender* Render() const { return RenderPtr.get(); }

private:
    bool Create(const RSynthOutput& Output);
    template <typename TBody> void HostBlock(TBody&& Render) noexcept;

    TEngineSettings& Settings;
    TLiveControls& Live;
    std::unique_ptr<TEngine> E;
    std::unique_ptr<TBlockOutput> Blocks; // block mode's port
    std::atomic<uint64_t> Frames { 0 }; // block mode: frames rendered
    std::atomic<uint32_t> Clock { 0 }; // block mode: the render cycle's clock, ms
    std::unique_ptr<TRender> RenderPtr; // declared last: ends first
};

} // namespace velotone
