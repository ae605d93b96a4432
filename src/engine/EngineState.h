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
#include "engine/SynthConstants.h"
#include "engine/Tables.h"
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

// Voice states.
enum : uint8_t {
    VoiceReleasing = 0,
    VoiceKeyDown = 1,
    VoiceSustained = 2, // key up, held by the pedal
    VoiceFastRelease = 3,
};

// One sounding voice: one sample zone of one note (a stereo pair shares one voice).
// Built by the note start in a scratch record and copied whole into a free slot; advanced by
// the render step. Three groups, each kept together:
// - what other code looks at in live voices: the drain (note-off, bend, controllers, note
//   start), the display count, [main] while the engine is halted. TRelaxed, because the voices
//   of some channels are rendered by a second render thread, and the render cycle reads them
//   again after that thread is done. Nothing writes them from another thread while the voice
//   renders.
// - the values fixed at note start: read-only while the voice renders;
// - the per-frame state: written by the render step (and by ReleaseVoice / KillVoice, which
//   start the release from the current state).
struct RVoice {
    // ---- Looked at by other code in live voices (TRelaxed) ----
    TRelaxed<double> BaseInc; // source samples per output sample, without bend
    TRelaxed<double> CurInc; // BaseInc * 1.000577789^(bend cents)
    TRelaxed<double> BendCents; // current bend in cents, negated
    TRelaxed<uint32_t> OnTime; // note-on time stamp, ms
    TRelaxed<uint32_t> StopAt; // Played value at which the voice is released
    TRelaxed<uint8_t> Channel;
    TRelaxed<uint8_t> Key;
    TRelaxed<uint8_t> State; // VoiceKeyDown, VoiceSustained, VoiceReleasing, VoiceFastRelease

    // ---- Fixed at note start ----
    // Which note of which file.
    uint8_t Track = 0; // channel + 1
    uint8_t SfId = 0;
    uint8_t ExclusiveClass = 0;
    // The sample and its loop; Wave2 is the left half of a stereo pair, played at the right
    // half's positions.
    uint8_t SampleModes = 0;
    bool Stereo = false;
    const int16_t* Wave = nullptr; // sample frames
    // Frames of Wave in memory: reads at or beyond them give silence (a header may claim frames
    // its file does not hold). Voices made by hand may leave it unbounded.
    uint32_t WaveFrames = UINT32_MAX;
    const int16_t* Wave2 = nullptr; // linked left sample of a stereo pair
    uint32_t EndPos = 0; // one past the last playable sample
    int32_t LoopStart = 0;
    int32_t LoopEnd = 0; // last sample of the loop
    int32_t LoopJump = 0; // LoopStart - (LoopEnd + 1)
    uint32_t Wave2Frames = 0; // its frames: reads beyond them give silence
    uint32_t EndPos2 = 0;
    // The mod wheel: the channel's ChModulation and the LFO it uses, WheelNone, WheelVibLfo or
    // WheelModLfo (an index rather than a pointer into the voice, so the record can be copied
    // whole).
    const RSmoothParam* WheelDepth = nullptr;
    uint8_t WheelLfo = 0;
    bool WheelOn = false;
    // Filter.
    uint16_t CutoffHz = 0;
    float FilterFc = 0.0f; // octaves above 8.176 Hz
    float FilterDamping = 0.0f; // 1.530734 / Q
    // Level.
    float GainL = 0.0f, GainR = 0.0f; // pan x attenuation x preset volume x velocity
    float GainL2 = 0.0f, GainR2 = 0.0f;
    float OutGainL = 0.0f, OutGainR = 0.0f; // Gain x key gain: applied by the render step
    float OutGainL2 = 0.0f, OutGainR2 = 0.0f;
    float VelDepth = 0.0f;
    // Volume envelope.
    uint32_t DelayEnd = 0;
    uint32_t AttackEnd = 0;
    uint32_t HoldEnd = 0;
    float AttackInc = 0.0f;
    float VolSustain = 0.0f;
    uint32_t DecayRate = 0;
    uint16_t DecaySpan = 0;
    // Modulation envelope.
    uint16_t ModDecaySpan = 0;
    uint16_t ModReleaseSpan = 0;
    bool ModEnvOn = false;
    bool ModEnvToPitchOn = false;
    uint32_t ModDelayEnd = 0;
    uint32_t ModAttackEnd = 0;
    uint32_t ModHoldEnd = 0;
    float ModAttackInc = 0.0f;
    float ModSustain = 0.0f;
    float ModEnvToPitch = 0.0f;
    float ModEnvToFilterFc = 0.0f;
    bool ModEnvToFilterOn = false;
    // Vibrato LFO.
    bool VibLfoOn = false;
    bool VibLfoToPitchOn = false;
    uint32_t VibDelay = 0;
    uint32_t VibLfoInc = 0;
    float VibLfoToPitch = 0.0f; // cents
    float VibLfoToVolume = 0.0f; // cB
    // Modulation LFO.
    uint32_t ModLfoDelay = 0;
    uint32_t ModLfoInc = 0;
    float ModLfoToFilterFc = 0.0f; // octaves
    float ModLfoToVolume = 0.0f; // cB
    float ModLfoToPitch = 0.0f; // cents
    bool ModLfoOn = false;
    bool ModLfoToFilterOn = false, ModLfoToVolOn = false, ModLfoToPitchOn = false;

    // ---- Per-frame state ----
    int64_t Position = 0; // play position in 1/32768 samples
    double LastInc = 0.0;
    uint32_t Played = 0; // output samples rendered since start
    int32_t IncFixed = 0; // increment * 32768
    // Volume envelope.
    float VolEnvLevel = 0.0f;
    uint32_t EnvIndex = 0; // index into DecayTable
    uint32_t ReleaseLen = 0;
    uint32_t ReleaseRate = 0;
    uint16_t ReleaseSpan = 0;
    uint16_t StepCount = 0;
    // Modulation envelope.
    uint16_t ModEnvIndex = 0; // index into StepTable
    uint16_t ModDecayCount = 0;
    uint16_t ModReleaseCount = 0;
    bool DecayOn = false; // volume envelope
    bool Looping = false; // cleared by the release of a loop-until-release sample
    float ModEnvLevel = 0.0f;
    // LFOs.
    uint32_t VibLfoPhase = 0; // 16.16, integer part indexes SineTable
    float VibLfoValue = 0.0f;
    float VibLfoGain = 0.0f;
    uint32_t ModLfoPhase = 0;
    float ModLfoValue = 0.0f;
    float ModLfoGain = 0.0f;
    // Filter: coefficients follow the cutoff's movement.
    float LastFcShift = 0.0f;
    float FltA0 = 0.0f, FltB2 = 0.0f, FltB1 = 0.0f;
    float FltHist[2] = { 0.0f, 0.0f };
    float Flt2A0 = 0.0f, Flt2B2 = 0.0f, Flt2B1 = 0.0f;
    float Flt2Hist[2] = { 0.0f, 0.0f };
    bool FilterOn = false;

    // Set last, with release order, once every other field is in place; read with acquire
    // by threads that look at live voices.
    TRelaxed<bool> Active;
};

enum : uint8_t { WheelNone = 0, WheelVibLfo = 1, WheelModLfo = 2 };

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

    // The loader thread: sample frames and override files for the threads that must not wait.
    // Declared last, so it ends before anything its requests name is destroyed.
    TSampleLoader Loader;
};

} // namespace velotone
