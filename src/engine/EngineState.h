#pragma once
// The synthesis engine's state: channel table, per-channel controller records, the MIDI event
// queue, the voice table and the engine variables. One TEngine holds all of it, so a test
// can build a fresh engine; the program has one.
//
// Threads (tags defined in common/ThreadContracts.h): values that one thread writes while
// another reads them are TRelaxed/atomic; everything else belongs to the render cycle or is
// touched only while the engine is stopped.

#include <array>
#include <atomic>
#include <cstdint>

#include "common/Relaxed.h"
#include "common/Settings.h"
#include "common/ThreadContracts.h"
#include "engine/MidiQueue.h"
#include "engine/OverrideFonts.h"
#include "engine/SampleRelease.h"
#include "engine/SynthConstants.h"
#include "engine/Tables.h"
#include "engine/VoiceRecord.h"
#include "engine/VoiceSlots.h"
#include "soundfont/SampleLoader.h"

namespace velotone {

class TSf2Riff;
class TRender;
class TOverrideTable;
class TDisplayHandoff;
class TMidiInputDevice;
struct RPresetData;
struct RSampleData;

inline constexpr int NumVoices = 501;
inline constexpr int MaxNoteVoices = 101; // scratch voices one note can build
inline constexpr uint32_t MaxBlockFrames = 4096;

// Per-channel bank, program and mute state. Bank and Audible are written by [main] (setup
// dialog, mute toggle) and by [render] (bank select, reset); Program by [midi].
struct RChannelInfo {
    TRelaxed<uint8_t> Bank; // 0..255; 128 = percussion
    TRelaxed<uint8_t> Program; // 0..127
    TRelaxed<uint8_t> Audible { 1 }; // 0 = note-ons dropped on arrival
};

// A controller value that moves to a new target in small steps instead of jumping. [render]
struct RSmoothParam {
    float Value = 0.0f;
    float Step = 0.0f; // subtracted from Value per step (negative when rising)
    uint8_t Target = 0; // 7-bit controller value last set
    bool Ramping = false;
    bool Snap = false; // the next set is applied at once
    uint16_t Steps = 0;
    uint16_t StepNo = 0; // steps done, starts at 2

    // One step of the ramp (once per output sample while the channel sounds).
    void Advance() noexcept
    {
        if (!Ramping)
            return;
        Value = Value - Step;
        if (Value < 0.0f) {
            Value = 0.0f;
            Ramping = false;
        } else if (StepNo == Steps) {
            Ramping = false;
        } else {
            ++StepNo;
        }
    }
};

// Pan position with the left and right gains derived from it. [render]
struct RPanParam {
    float Pos = 0.0f; // (v - 64) / 127
    float Step = 0.0f;
    float Left = 0.5f; // 0.5 - Pos
    float Right = 0.5f; // 1 - Left
    uint8_t Target = 0;
    bool Ramping = false;
    bool Snap = false;
    uint16_t Steps = 0;
    uint16_t StepNo = 0;

    void Advance() noexcept
    {
        if (!Ramping)
            return;
        Pos = Pos - Step;
        Left = 0.5f - Pos;
        Right = 1.0f - Left;
        if (StepNo == Steps)
            Ramping = false;
        else
            ++StepNo;
    }
};

// All state of one engine.
struct TEngine {
    TEngine(TEngineSettings& S, TLiveControls& L);
    explicit TEngine(TSettings& S)
        : TEngine(S, S)
    {
    }
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    TEngineSettings& Settings; // taken at start
    TLiveControls& Live; // changed by the window while playing
    const TTables& T = Tables();

    // The default SoundFont (not owned). Replaced or destroyed only while the engine is halted
    // and after Loader.WaitIdle(): loader requests name it.
    TSf2Riff* DefaultSf2 = nullptr;

    std::array<RChannelInfo, NumChannels> ChannelTable {};
    // The preset each channel plays, and the volume factor of the override lookup that found it
    // (1.0 without override). Written by [render], by [main] while the engine is halted; the
    // window reads ChannelPreset.
    std::array<TRelaxed<RPresetData*>, NumChannels> ChannelPreset {};
    std::array<float, NumChannels> ChPresetVolume {};
    std::array<RSmoothParam, NumChannels> ChVolume {};
    std::array<RSmoothParam, NumChannels> ChExpression {};
    std::array<RSmoothParam, NumChannels> ChModulation {};
    std::array<RPanParam, NumChannels> ChPan {};
    std::array<bool, NumChannels> ChSustain {};
    std::array<TRelaxed<int16_t>, NumChannels> ChPitchBend {};
    std::array<TRelaxed<float>, NumChannels> ChBendScale {}; // cents per bend step
    std::array<uint8_t, NumChannels> ChRpnMsb {}, ChRpnLsb {}, ChNrpnMsb {}, ChNrpnLsb {};
    std::array<uint16_t, NumChannels> ChCutoffOverride {}; // whole octaves above 8.176 Hz; 0 = none
    std::array<std::array<TRelaxed<float>, 128>, NumChannels> ChKeyGain {};
    uint8_t DataEntryLsb = 0;
    bool DataEntryLsbPending = false;

    TMidiQueue MidiQueue; // [midi] appends, [render] drains

    std::array<RVoice, NumVoices> Voices {};
    // The free slots and the active voices by key and exclusive class, for the note start;
    // filled at the first note-on of each drain. [render]
    TVoiceSlots<NumVoices> Slots;

    // Engine variables.
    std::atomic<int> ActiveVoices { 0 }; // stereo voices count twice; recounted every block
    std::atomic<bool> EngineHalted { true };
    bool TurnOffOverlapping = true; // taken at engine start
    uint16_t MaxNoteLength = 50; // seconds, taken at engine start
    std::atomic<uint8_t> BankSelectCC { 0 }; // 0: controller 0, 1: controller 32; taken at engine start

    // The per-program override table (not owned; nullptr = no overrides; set while stopped).
    // Lookups are lock-free. The files it names are opened into OverrideFonts by TRender::Start
    // and, when a lookup meets a name not opened yet, by the loader thread.
    const TOverrideTable* Overrides = nullptr;
    TOverrideFonts OverrideFonts;
    // Channels whose program load waited for an override file and must be tried again by the
    // render cycle at its next block (bit per channel).
    std::atomic<uint32_t> PendingProgramLoads { 0 };
    // Offline rendering: a note-on whose samples are not loaded yet makes the render cycle wait
    // for the loader, so the note starts in the same block whatever the disk's speed. Live, the
    // note-on waits in the queue instead. [owner] before the engine starts.
    std::atomic<bool> WaitForLoader { false };

    // The note start builds one note's voices here before placing them. [render]
    std::array<RVoice, MaxNoteVoices> Scratch {};
    std::array<RSampleData*, MaxNoteVoices> ScratchSample {};

    // The one render object; nullptr while none exists (the MIDI callback then drops everything
    // and a callback-mode host leaves its buffers alone). Written by TRender [main].
    std::atomic<TRender*> RenderThread { nullptr };
    // Where notices for the window go (the render object's hand-off); nullptr drops them.
    std::atomic<TDisplayHandoff*> Notices { nullptr };

    // MIDI input: the device the program chose (not owned; nullptr = no input back end) and the
    // open one (nullptr = closed). Both [main].
    TMidiInputDevice* MidiInDevice = nullptr;
    TMidiInputDevice* MidiInHandle = nullptr;

    // Frees the frames of samples no preset in use plays, in a hand-off between the loader's
    // sweep and the render cycle.
    TSampleRelease Release;

    // The loader thread: sample frames and override files for the threads that must not wait.
    // Declared last, so it ends before anything its requests name is destroyed.
    TSampleLoader Loader;
};

} // namespace velotone
