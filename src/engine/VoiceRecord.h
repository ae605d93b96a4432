#pragma once
// One sounding voice and its named parts: the volume and modulation envelopes, the two LFOs and
// the low-pass filter, each as the values fixed at note start and, apart, the state the render
// step advances frame by frame (RVoiceFrame, which the planner and the reference renderer copy
// whole).

#include <cstdint>

#include "common/Relaxed.h"

namespace velotone {

struct RSmoothParam;

// Voice states.
enum : uint8_t {
    VoiceReleasing = 0,
    VoiceKeyDown = 1,
    VoiceSustained = 2, // key up, held by the pedal
    VoiceFastRelease = 3,
};

// The LFO the mod wheel moves the pitch with.
enum : uint8_t { WheelNone = 0, WheelVibLfo = 1, WheelModLfo = 2 };

// ---- Fixed at note start ----

// Volume envelope: stage ends in output samples since the note start.
struct RVolumeEnvelope {
    uint32_t DelayEnd = 0;
    uint32_t AttackEnd = 0;
    uint32_t HoldEnd = 0;
    float AttackInc = 0.0f;
    float Sustain = 0.0f;
    uint32_t DecayRate = 0; // DecayTable entries per step
    uint16_t DecaySpan = 0; // frames between steps
};

// Modulation envelope and its depths.
struct RModEnvelope {
    uint32_t DelayEnd = 0;
    uint32_t AttackEnd = 0;
    uint32_t HoldEnd = 0;
    float AttackInc = 0.0f;
    float Sustain = 0.0f;
    float ToPitch = 0.0f; // cents
    float ToFilterFc = 0.0f; // octaves
    uint16_t DecaySpan = 0;
    uint16_t ReleaseSpan = 0;
    bool On = false;
    bool ToPitchOn = false;
    bool ToFilterOn = false;
};

// An LFO and its depths. The vibrato LFO reaches pitch and volume (its volume depth counts when
// not 0); the modulation LFO also the filter, each path behind its own flag.
struct RLfo {
    uint32_t Delay = 0; // output samples
    uint32_t Inc = 0; // 16.16 steps through SineTable per output sample
    float ToPitch = 0.0f; // cents
    float ToVolume = 0.0f; // cB
    float ToFilterFc = 0.0f; // octaves
    bool On = false;
    bool ToPitchOn = false;
    bool ToVolumeOn = false;
    bool ToFilterOn = false;
};

// Low-pass filter: the cutoff the modulation moves around, and the resonance.
struct RFilter {
    float Fc = 0.0f; // octaves above 8.176 Hz
    float Damping = 0.0f; // 1.530734 / Q
    uint16_t CutoffHz = 0;
};

// ---- Per frame ----

struct RVolumeEnvelopeState {
    float Level = 0.0f;
    uint32_t Index = 0; // into DecayTable
    uint32_t ReleaseLen = 0;
    uint32_t ReleaseRate = 0;
    uint16_t ReleaseSpan = 0;
    uint16_t StepCount = 0;
    bool DecayOn = false;
};

struct RModEnvelopeState {
    float Level = 0.0f;
    uint16_t Index = 0; // into StepTable
    uint16_t DecayCount = 0;
    uint16_t ReleaseCount = 0;
};

struct RLfoState {
    uint32_t Phase = 0; // 16.16, integer part indexes SineTable
    float Value = 0.0f;
    float Gain = 0.0f; // volume factor of Value
};

// The coefficients follow the cutoff's movement; A20..B22 are those of the linked sample.
struct RFilterState {
    float LastFcShift = 0.0f;
    float A0 = 0.0f, B1 = 0.0f, B2 = 0.0f;
    float A20 = 0.0f, B21 = 0.0f, B22 = 0.0f;
    bool On = false;
};

// What the render step changes from frame to frame (the filter history apart: the kernels keep
// it). The planner and the reference renderer work on a copy in locals and store it back whole.
struct RVoiceFrame {
    int64_t Position = 0; // play position in 1/32768 samples
    double LastInc = 0.0;
    uint32_t Played = 0; // output samples rendered since start
    int32_t IncFixed = 0; // increment * 32768
    RVolumeEnvelopeState VolEnv;
    RModEnvelopeState ModEnv;
    RLfoState VibLfo;
    RLfoState ModLfo;
    RFilterState Filter;
    bool Looping = false; // cleared by the release of a loop-until-release sample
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
    // Set last, with release order, once every other field is in place; read with acquire
    // by threads that look at live voices.
    TRelaxed<bool> Active;

    // ---- Fixed at note start ----
    // Which note of which file.
    uint8_t Track = 0; // channel + 1
    uint8_t SfId = 0;
    uint8_t ExclusiveClass = 0;
    // The sample and its loop; Wave2 is the left half of a stereo pair, played at the right
    // half's positions.
    uint8_t SampleModes = 0;
    bool Stereo = false;
    uint8_t WheelLfo = 0; // the mod wheel's LFO (below)
    bool WheelOn = false;
    // Frames of Wave in memory: reads at or beyond them give silence (a header may claim frames
    // its file does not hold). Voices made by hand may leave it unbounded.
    uint32_t WaveFrames = UINT32_MAX;
    const int16_t* Wave = nullptr; // sample frames
    const int16_t* Wave2 = nullptr; // linked left sample of a stereo pair
    uint32_t EndPos = 0; // one past the last playable sample
    int32_t LoopStart = 0;
    int32_t LoopEnd = 0; // last sample of the loop
    int32_t LoopJump = 0; // LoopStart - (LoopEnd + 1)
    uint32_t Wave2Frames = 0; // its frames: reads beyond them give silence
    uint32_t EndPos2 = 0;
    // The mod wheel: the channel's ChModulation, and in WheelLfo the LFO it uses, WheelNone,
    // WheelVibLfo or WheelModLfo (an index rather than a pointer into the voice, so the record
    // can be copied whole).
    const RSmoothParam* WheelDepth = nullptr;
    // Level.
    float GainL = 0.0f, GainR = 0.0f; // pan x attenuation x preset volume x velocity
    float GainL2 = 0.0f, GainR2 = 0.0f;
    float OutGainL = 0.0f, OutGainR = 0.0f; // Gain x key gain: applied by the render step
    float OutGainL2 = 0.0f, OutGainR2 = 0.0f;
    float VelDepth = 0.0f;
    RFilter Filter;
    RVolumeEnvelope VolEnv;
    RModEnvelope ModEnv;
    RLfo VibLfo;
    RLfo ModLfo;

    // ---- Per-frame state ----
    RVoiceFrame Frame;
    // The filter history of the sample and of the linked one: [0] the previous value, [1] the
    // one before. Outside Frame, since the kernels keep it while the planner keeps Frame.
    float FltHist[2] = { 0.0f, 0.0f };
    float Flt2Hist[2] = { 0.0f, 0.0f };
};

// 501 in the table, copied whole at note start: compact (each record pads to its alignment).
static_assert(sizeof(RVoice) <= 392, "RVoice grew");

} // namespace velotone
