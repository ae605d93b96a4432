// The control side of a voice, frame by frame or a quiet run of frames at a time. The steps of
// one frame are those of RenderVoiceReference in the same order; products are Single and rounded
// one by one (no fused multiply-add).
#include "engine/VoiceFramePlan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/VoiceControl.h"

namespace velotone {

namespace {

constexpr uint32_t LastEnvIndex = 1499;
constexpr uint16_t LastModEnvIndex = 99;
constexpr uint32_t SineEntries = 2000;
constexpr int64_t FractionMask = 32767;
constexpr uint64_t Unbounded = UINT64_MAX;
constexpr uint32_t ShortestSteadyRun = 16; // shorter quiet stretches are written frame by frame

// One step of an LFO through the sine table; Index is the entry it read.
inline float StepLfoAt(uint32_t& Phase, uint32_t Inc, const float* Sine, uint32_t& Index) noexcept
{
    uint32_t j = Phase >> 16;
    if (j >= SineEntries) {
        Phase = 0;
        j = 0;
    } else {
        Phase += Inc;
    }
    Index = j;
    return Sine[j];
}

inline float StepLfo(uint32_t& Phase, uint32_t Inc, const float* Sine) noexcept
{
    uint32_t index = 0;
    return StepLfoAt(Phase, Inc, Sine, index);
}

// std::lrint of a float, without the call: the same instruction the library runs on x86-64.
inline int64_t RoundToInteger(float X) noexcept
{
#if defined(__x86_64__)
    return _mm_cvtss_si64(_mm_set_ss(X));
#else
    return std::lrint(X);
#endif
}

// X / Inc for X below 2^16, by a multiplication: StepsWithin(X, StepsReciprocal(Inc)). With
// M = ceil(2^32 / Inc) and Inc < 2^16, X x M / 2^32 exceeds X / Inc by less than X / 2^32 < 1 / Inc,
// too little to reach the next integer; from 2^16 on the quotient is 0. (A division here would
// wait for the divider once every few frames of a vibrato.)
inline uint64_t StepsReciprocal(uint32_t Inc) noexcept
{
    return Inc < 65536 ? ((uint64_t { 1 } << 32) + Inc - 1) / Inc : 0;
}

inline uint32_t StepsWithin(uint32_t X, uint64_t Reciprocal) noexcept
{
    return static_cast<uint32_t>((X * Reciprocal) >> 32);
}

// Inc and Gain into eight entries each.
inline void StoreEight(uint32_t* Incs, uint32_t Inc, float* Gains, float Gain) noexcept
{
#if defined(__x86_64__)
    const __m128i inc = _mm_set1_epi32(static_cast<int32_t>(Inc));
    const __m128 gain = _mm_set1_ps(Gain);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Incs), inc);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Incs + 4), inc);
    _mm_storeu_ps(Gains, gain);
    _mm_storeu_ps(Gains + 4, gain);
#else
    std::fill_n(Incs, 8, Inc);
    std::fill_n(Gains, 8, Gain);
#endif
}

inline float CentibelGain(float Value, float Depth) noexcept
{
    return std::pow(10.0f, Value * Depth / 200.0f);
}

inline bool SameBits(float A, float B) noexcept
{
    return std::bit_cast<uint32_t>(A) == std::bit_cast<uint32_t>(B);
}

// (A + B - 1) / B, exactly; in 32 bits when the sum fits, since a 64-bit division costs several
// times a 32-bit one and these run once per change of a modulated voice. B > 0.
inline uint64_t CeilDiv(uint64_t A, uint32_t B) noexcept
{
    const uint64_t sum = A + B - 1;
    return sum <= UINT32_MAX ? static_cast<uint32_t>(sum) / B : sum / B;
}

// Frames, from now, during which an LFO keeps its value: its table index stays where it is.
// 0 when the next step changes the value or restarts the table.
inline uint64_t LfoSteadyFrames(uint32_t Phase, uint32_t Inc, float Value, const float* Sine) noexcept
{
    const uint32_t j = Phase >> 16;
    if (j >= SineEntries || !SameBits(Sine[j], Value))
        return 0;
    if (Inc == 0)
        return Unbounded;
    const uint64_t room = ((static_cast<uint64_t>(j) + 1) << 16) - Phase; // at least 1
    return CeilDiv(room, Inc);
}

// Steps an LFO over Frames frames whose values nothing reads; the value it ends with is that
// of the last step, as if every frame had been stepped.
inline void AdvanceLfo(
    uint32_t& Phase, uint32_t Inc, uint64_t Frames, float& Value, const float* Sine) noexcept
{
    constexpr uint64_t TableEnd = static_cast<uint64_t>(SineEntries) << 16;
    uint64_t phase = Phase;
    uint64_t lastJ = 0;
    while (Frames > 0) {
        if ((phase >> 16) >= SineEntries) {
            phase = 0;
            lastJ = 0;
            --Frames;
            continue;
        }
        const uint64_t toEnd = Inc == 0 ? Frames : CeilDiv(TableEnd - phase, Inc);
        const uint64_t steps = std::min(Frames, toEnd);
        lastJ = (phase + (steps - 1) * Inc) >> 16;
        phase += steps * Inc;
        Frames -= steps;
    }
    Phase = static_cast<uint32_t>(phase);
    Value = Sine[lastJ];
}

inline uint64_t Min(uint64_t A, uint64_t B) noexcept
{
    return A < B ? A : B;
}

// An LFO's volume factor at Value: entry Index of the depth's table Gains, made on first use by
// the same call that gives it without a table.
[[gnu::always_inline]] inline float LfoVolumeFactor(
    float* Gains, uint32_t Index, float Value, float ToVolume) noexcept
{
    if (!Gains)
        return CentibelGain(Value, ToVolume);
    float& gain = Gains[Index];
    if (std::isnan(gain))
        gain = CentibelGain(Value, ToVolume);
    return gain;
}

// Frames frames in which the envelopes hold: the counters of those that count move on.
[[gnu::always_inline]] inline void CountEnvelopesDown(
    RVoiceFrame& S, bool Decay, bool Release, bool ModDecay, bool ModRelease, uint32_t Frames) noexcept
{
    if (Decay)
        S.VolEnv.StepCount = static_cast<uint16_t>(S.VolEnv.StepCount - Frames);
    if (Release)
        S.VolEnv.ReleaseLen -= Frames;
    if (ModDecay)
        S.ModEnv.DecayCount = static_cast<uint16_t>(S.ModEnv.DecayCount - Frames);
    if (ModRelease)
        S.ModEnv.ReleaseCount = static_cast<uint16_t>(S.ModEnv.ReleaseCount - Frames);
}

} // namespace

// Appends a steady run, or lengthens the one before it when this one continues it.
inline void AddSteadyRun(
    RFramePlan& P, uint32_t At, uint32_t Frames, uint32_t Inc, int64_t Position, float Gain) noexcept
{
    RPlanRun* last = P.NumRuns ? &P.Runs[P.NumRuns - 1] : nullptr;
    if (last && last->Steady && !last->FrameGains && last->First + last->Count == At && last->Inc == Inc
        && SameBits(last->Gain, Gain) && last->Position + static_cast<int64_t>(last->Count) * Inc == Position)
        last->Count += Frames;
    else
        P.Runs[P.NumRuns++] = { At, Frames, true, false, false, Inc, Position, Gain };
}

// What a quiet run of frames does besides advancing Played and Position.
struct TVoicePlanner::RQuiet {
    uint32_t Frames = 0;
    bool EnvelopeMoves = false; // the volume envelope takes its steps frame by frame
    bool CountDecay = false; // StepCount counts down (decay, or release)
    bool CountRelease = false; // ReleaseLen counts down
    bool CountModDecay = false;
    bool CountModRelease = false;
    bool StepVib = false; // the LFO moves within its table entry
    bool StepMod = false;
    bool AdvanceVib = false; // the LFO moves freely: nothing reads it
    bool AdvanceMod = false;
};

void TVoicePlanner::Load(TEngine& Engine, RVoice& Voice, const RPlanBlock& B) noexcept
{
    E = &Engine;
    V = &Voice;
    DecayTable = Engine.T.DecayTable;
    StepTable = Engine.T.StepTable;
    SineTable = Engine.T.SineTable;
    CutoffTable = Engine.T.CutoffTable;
    Block = B;
    HasEnded = false;

    // The render thread is the only writer of StopAt and (with bends through the queue) of
    // CurInc while a block renders: read once.
    StopAt = Voice.StopAt.load();
    CurInc = Voice.CurInc.load();
    VolEnv = Voice.VolEnv;
    ModEnv = Voice.ModEnv;
    VibLfo = Voice.VibLfo;
    ModLfo = Voice.ModLfo;
    Filter = Voice.Filter;
    WheelOn = Voice.WheelOn;
    WheelLfo = Voice.WheelLfo;
    Stereo = Voice.Stereo;
    EndPos = Voice.EndPos;
    LoopStart = Voice.LoopStart;
    LoopEnd = Voice.LoopEnd;
    LoopJump = Voice.LoopJump;
    SustainPedal = Engine.ChSustain[Voice.Channel.load()];
    LoadRun();
}

void TVoicePlanner::LoadRun() noexcept
{
    St = V->Frame;
    State = V->State.load();
}

// State belongs to ReleaseVoice, and so does Looping, which the planner only reads: the copy
// written back holds the voice's own value.
void TVoicePlanner::StoreRun() noexcept
{
    V->Frame = St;
}

void TVoicePlanner::Store() noexcept
{
    StoreRun();
}

[[gnu::always_inline]] inline bool TVoicePlanner::StepVolumeEnvelope(RVoiceFrame& S, bool Held) const noexcept
{
    if (Held) {
        if (S.Played < VolEnv.DelayEnd) {
            // delay
        } else if (S.Played < VolEnv.AttackEnd) {
            S.VolEnv.Level += VolEnv.AttackInc;
        } else if (S.Played == VolEnv.AttackEnd) {
            S.VolEnv.Level = 1.0f;
            S.VolEnv.Index = 0;
            S.VolEnv.StepCount = VolEnv.DecaySpan;
        } else if (S.VolEnv.DecayOn && S.Played > VolEnv.HoldEnd) {
            if (S.VolEnv.Level < Block.EndThreshold)
                return false;
            if (S.VolEnv.Level > VolEnv.Sustain) {
                if (S.VolEnv.StepCount == 0) {
                    S.VolEnv.Index += VolEnv.DecayRate;
                    if (S.VolEnv.Index > LastEnvIndex)
                        return false;
                    S.VolEnv.Level = DecayTable[S.VolEnv.Index];
                    S.VolEnv.StepCount = VolEnv.DecaySpan;
                } else {
                    --S.VolEnv.StepCount;
                }
            }
            if (S.VolEnv.Level <= VolEnv.Sustain)
                S.VolEnv.DecayOn = false;
        }
        return true;
    }
    if (--S.VolEnv.ReleaseLen == 0)
        return false;
    if (S.VolEnv.Level < Block.EndThreshold)
        return false;
    if (S.VolEnv.StepCount == 0) {
        S.VolEnv.Index += S.VolEnv.ReleaseRate;
        if (S.VolEnv.Index > LastEnvIndex)
            return false;
        S.VolEnv.Level = DecayTable[S.VolEnv.Index];
        S.VolEnv.StepCount = S.VolEnv.ReleaseSpan;
    } else {
        --S.VolEnv.StepCount;
    }
    return true;
}

// B. One step of the modulation envelope, by the key-down rules when Held. True when its level
// moved.
[[gnu::always_inline]] inline bool TVoicePlanner::StepModEnvelope(RVoiceFrame& S, bool Held) const noexcept
{
    const float level = S.ModEnv.Level;
    bool tableStep = false;
    if (Held) {
        if (S.Played < ModEnv.DelayEnd) {
            // delay
        } else if (S.Played < ModEnv.AttackEnd) {
            S.ModEnv.Level += ModEnv.AttackInc;
        } else if (S.Played == ModEnv.AttackEnd) {
            S.ModEnv.Level = 1.0f;
        } else if (S.Played > ModEnv.HoldEnd && S.ModEnv.Level > ModEnv.Sustain) {
            if (S.ModEnv.DecayCount == 0) {
                tableStep = true;
                S.ModEnv.DecayCount = ModEnv.DecaySpan;
            } else {
                --S.ModEnv.DecayCount;
            }
        }
    } else if (S.ModEnv.ReleaseCount == 0) {
        tableStep = true;
        S.ModEnv.ReleaseCount = ModEnv.ReleaseSpan;
    } else {
        --S.ModEnv.ReleaseCount;
    }
    if (tableStep && S.ModEnv.Index < LastModEnvIndex) {
        ++S.ModEnv.Index;
        S.ModEnv.Level = StepTable[S.ModEnv.Index];
    }
    return !SameBits(level, S.ModEnv.Level);
}

// C. One step of the vibrato LFO, its volume factor following. True when its value moved.
[[gnu::always_inline]] inline bool TVoicePlanner::StepVibratoLfo(
    RVoiceFrame& S, uint32_t& Index, float* Gains) const noexcept
{
    const float old = S.VibLfo.Value;
    S.VibLfo.Value = StepLfoAt(S.VibLfo.Phase, VibLfo.Inc, SineTable, Index);
    if (S.VibLfo.Value != old && VibLfo.ToVolume != 0.0f) {
        S.VibLfo.Gain = LfoVolumeFactor(Gains, Index, S.VibLfo.Value, VibLfo.ToVolume);
    }
    return !SameBits(old, S.VibLfo.Value);
}

// D. One step of the modulation LFO, its volume factor following; FilterMoved is set when the
// filter follows it. True when its value moved.
[[gnu::always_inline]] inline bool TVoicePlanner::StepModLfo(
    RVoiceFrame& S, bool& FilterMoved, float* Gains) const noexcept
{
    const float old = S.ModLfo.Value;
    uint32_t index = 0;
    S.ModLfo.Value = StepLfoAt(S.ModLfo.Phase, ModLfo.Inc, SineTable, index);
    if (S.ModLfo.Value != old) {
        if (ModLfo.ToFilterOn)
            FilterMoved = true;
        if (ModLfo.ToVolumeOn) {
            S.ModLfo.Gain = LfoVolumeFactor(Gains, index, S.ModLfo.Value, ModLfo.ToVolume);
        }
    }
    return !SameBits(old, S.ModLfo.Value);
}

// CurInc with the wheel's vibrato at depth Depth, before the other pitch sources.
[[gnu::always_inline]] inline float TVoicePlanner::WheelIncrement(
    const RVoiceFrame& S, float Depth) const noexcept
{
    float f = static_cast<float>(CurInc);
    if (WheelOn) {
        const float w = WheelLfo == WheelVibLfo ? S.VibLfo.Value
            : WheelLfo == WheelModLfo           ? S.ModLfo.Value
                                                : 0.0f;
        if (Depth != 0.0f && w != 0.0f)
            f = (Depth * w + 1.0f) * f;
    }
    return f;
}

// The increment F in 15-bit fixed point, converted only when F changed.
[[gnu::always_inline]] inline void TVoicePlanner::SetIncrement(RVoiceFrame& S, float F) noexcept
{
    if (F != S.LastInc) {
        S.IncFixed = static_cast<int32_t>(RoundToInteger(32768.0f * F));
        S.LastInc = F;
    }
}

// E. The increment from CurInc, the wheel at depth Depth and, when PitchModulated, the
// envelope and LFO pitch depths, in 15-bit fixed point.
[[gnu::always_inline]] inline void TVoicePlanner::UpdatePitch(
    RVoiceFrame& S, float Depth, bool PitchModulated) const noexcept
{
    float f = WheelIncrement(S, Depth);
    if (PitchModulated) {
        const float c = S.ModEnv.Level * ModEnv.ToPitch + S.VibLfo.Value * VibLfo.ToPitch
            + S.ModLfo.Value * ModLfo.ToPitch;
        if (c != 0.0f)
            f = std::exp2(c / 1200.0f) * f;
    }
    SetIncrement(S, f);
}

// With the other pitch depths 0, the cents sum of UpdatePitch is the vibrato's term alone (the
// other two terms are zeros, which leave a non-zero sum as it is), so its factor depends only on
// the table entry.
[[gnu::always_inline]] inline void TVoicePlanner::UpdateVibratoPitch(
    RVoiceFrame& S, float Depth, uint32_t VibIndex, float* Factors) const noexcept
{
    float f = WheelIncrement(S, Depth);
    const float c = S.VibLfo.Value * VibLfo.ToPitch;
    if (c != 0.0f) {
        float& factor = Factors[VibIndex];
        if (std::isnan(factor))
            factor = std::exp2(c / 1200.0f);
        f = factor * f;
    }
    SetIncrement(S, f);
}

float* TLfoFactors::Row(EKind Kind, float Depth) noexcept
{
    const uint32_t bits = std::bit_cast<uint32_t>(Depth);
    for (int r = 0; r < Rows; ++r) {
        if (Used[r] && DepthBits[r] == bits && Kinds[r] == Kind) {
            Held |= 1u << r;
            return Factors[r];
        }
    }
    int r = Oldest;
    while ((Held >> r) & 1u) // at most three rows are held at once
        r = (r + 1) % Rows;
    Oldest = (r + 1) % Rows;
    Held |= 1u << r;
    Used[r] = true;
    DepthBits[r] = bits;
    Kinds[r] = Kind;
    std::fill_n(Factors[r], Entries, std::numeric_limits<float>::quiet_NaN());
    return Factors[r];
}

namespace {

// I. Advance.
[[gnu::always_inline]] inline void AdvanceFrame(RVoiceFrame& S) noexcept
{
    ++S.Played;
    S.Position += static_cast<int64_t>(static_cast<uint32_t>(S.IncFixed));
}

// One more frame given one by one: it joins the run of such frames before it.
[[gnu::always_inline]] inline void AddSingleFrame(RFramePlan& P, uint32_t At) noexcept
{
    if (P.NumRuns && !P.Runs[P.NumRuns - 1].Steady)
        ++P.Runs[P.NumRuns - 1].Count;
    else
        P.Runs[P.NumRuns++] = { At, 1, false, false, false, 0, 0, 0.0f };
}

} // namespace

// G. The read position: false when an unlooped voice has played its last sample. A looping
// voice past its loop end steps back by the loop length, the fraction kept.
bool TVoicePlanner::ReadPosition(RVoiceFrame& S, int32_t& Index, int32_t& Next) const noexcept
{
    int32_t i = 0;
    int32_t n = 1;
    if (S.Position != 0) {
        i = static_cast<int32_t>(static_cast<uint64_t>(S.Position) >> 15);
        n = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
        if (S.Looping) {
            if (i == LoopEnd) {
                n = LoopStart;
            } else if (i > LoopEnd) {
                if (i + LoopJump > LoopEnd)
                    i = LoopEnd;
                i += LoopJump;
                n = i + 1;
                S.Position = static_cast<int64_t>(i) * 32768 + (S.Position & FractionMask);
            }
        } else if (!(EndPos > i && EndPos > n)) {
            return false;
        }
    }
    Index = i;
    Next = n;
    return true;
}

bool TVoicePlanner::Frame(uint32_t BlockFrame, uint32_t At, RFramePlan& P) noexcept
{
    // A. Volume envelope; a release due now takes effect from the next step on.
    const bool held = State == VoiceKeyDown || State == VoiceSustained;
    if (held && St.Played >= StopAt) {
        StoreRun();
        ReleaseVoice(*E, *V, true);
        LoadRun();
        // The rest of this step follows the not-released rules for this frame.
    }
    if (!StepVolumeEnvelope(St, held))
        return false;

    // B to D: what moved decides whether the pitch and the filter are worked out again.
    bool pitchChanged = false;
    bool filterChanged = false;
    if (ModEnv.On) {
        StepModEnvelope(St, State == VoiceKeyDown || State == VoiceSustained);
        pitchChanged = ModEnv.ToPitchOn;
        filterChanged = ModEnv.ToFilterOn;
    }
    if (VibLfo.On && St.Played >= VibLfo.Delay) {
        uint32_t index = 0;
        StepVibratoLfo(St, index, nullptr);
        pitchChanged = pitchChanged || VibLfo.ToPitchOn;
    }
    if (ModLfo.On && St.Played >= ModLfo.Delay) {
        StepModLfo(St, filterChanged, nullptr);
        pitchChanged = pitchChanged || ModLfo.ToPitchOn;
    }

    // E, F.
    const float depth
        = WheelOn ? (Block.WheelValues ? Block.WheelValues[BlockFrame] : Block.WheelConst) : 0.0f;
    UpdatePitch(St, depth, pitchChanged);
    if (filterChanged)
        UpdateFilter(St, At, P);

    // G.
    int32_t i = 0;
    int32_t n = 1;
    if (!ReadPosition(St, i, n))
        return false;

    // H. What the kernels need. At sample 0, or just before it (a start far past a loop that
    // begins at sample 0 steps back to index -1): Wave[0] alone, which fraction 0 and next 0 give.
    AddSingleFrame(P, At);
    P.Gain[At] = St.VolEnv.Level * St.ModLfo.Gain * St.VibLfo.Gain;
    if (i <= 0) {
        P.Index[At] = 0;
        P.Next[At] = 0;
        P.Fraction[At] = 0;
    } else {
        P.Index[At] = i;
        P.Next[At] = n;
        P.Fraction[At] = static_cast<int32_t>(St.Position & FractionMask);
    }

    // I.
    AdvanceFrame(St);
    return true;
}

bool TVoicePlanner::LfoConsumed(bool ToPitchOn, float ToPitch, bool OtherUse, uint8_t WheelId) const noexcept
{
    if (ToPitchOn || ToPitch != 0.0f || OtherUse)
        return true;
    if (!WheelOn || WheelLfo != WheelId)
        return false;
    // Only settled wheels get here (see QuietFrames): the depth is the same for the whole run.
    const float d = Block.WheelValues ? Block.WheelValues[Block.WheelSettled] : Block.WheelConst;
    return d != 0.0f;
}

uint64_t TVoicePlanner::EnvelopeSteadyFrames(
    const RVoiceFrame& S, bool& CountDecay, bool& CountRelease) const noexcept
{
    if (State == VoiceKeyDown || State == VoiceSustained) {
        if (S.Played < VolEnv.DelayEnd)
            return VolEnv.DelayEnd - S.Played;
        if (S.Played <= VolEnv.AttackEnd)
            return 0; // attack, or its end
        if (!S.VolEnv.DecayOn)
            return Unbounded; // sustain
        if (S.Played <= VolEnv.HoldEnd)
            return static_cast<uint64_t>(VolEnv.HoldEnd) - S.Played + 1;
        if (S.VolEnv.Level < Block.EndThreshold || !(S.VolEnv.Level > VolEnv.Sustain)
            || S.VolEnv.StepCount == 0)
            return 0;
        CountDecay = true;
        return S.VolEnv.StepCount;
    }
    if (S.VolEnv.Level < Block.EndThreshold || S.VolEnv.StepCount == 0 || S.VolEnv.ReleaseLen == 1)
        return 0;
    CountDecay = true;
    CountRelease = true;
    return Min(
        static_cast<uint32_t>(S.VolEnv.ReleaseLen - 1), S.VolEnv.StepCount); // the count down stays above 0
}

// Frames during which the modulation envelope's level stays, and which counter counts down.
uint64_t TVoicePlanner::ModEnvSteadyFrames(
    const RVoiceFrame& S, bool Held, bool& CountDecay, bool& CountRelease) const noexcept
{
    if (!Held) {
        if (S.ModEnv.ReleaseCount == 0)
            return 0;
        CountRelease = true;
        return S.ModEnv.ReleaseCount;
    }
    if (S.Played < ModEnv.DelayEnd)
        return ModEnv.DelayEnd - S.Played;
    if (S.Played <= ModEnv.AttackEnd)
        return 0;
    if (S.Played <= ModEnv.HoldEnd)
        return static_cast<uint64_t>(ModEnv.HoldEnd) - S.Played + 1;
    if (!(S.ModEnv.Level > ModEnv.Sustain))
        return Unbounded;
    if (S.ModEnv.DecayCount == 0)
        return 0;
    CountDecay = true;
    return S.ModEnv.DecayCount;
}

// C, D for one LFO in a quiet run: false when its delay ends now (the LFO starts, and with it
// its pitch flag). Otherwise N is limited to the frames its value stays, when something reads it
// (Step), or the LFO moves freely through them (Advance).
bool TVoicePlanner::LfoQuiet(
    const RLfo& L, const RLfoState& S, bool Consumed, uint64_t& N, bool& Step, bool& Advance) const noexcept
{
    if (St.Played < L.Delay) {
        N = Min(N, L.Delay - St.Played);
    } else if (St.Played == L.Delay) {
        return false;
    } else if (Consumed) {
        N = Min(N, LfoSteadyFrames(S.Phase, L.Inc, S.Value, SineTable));
        Step = true;
    } else {
        Advance = true;
    }
    return true;
}

uint32_t TVoicePlanner::QuietFrames(uint32_t BlockFrame, RQuiet& Q) const noexcept
{
    // Played must not wrap inside the run.
    uint64_t n = static_cast<uint64_t>(UINT32_MAX) - St.Played;

    // A. The key is not released here (or the pedal holds it already).
    if (State == VoiceKeyDown || State == VoiceSustained) {
        if (St.Played >= StopAt) {
            if (!(State == VoiceSustained && SustainPedal))
                return 0; // ReleaseVoice would change something
        } else {
            n = Min(n, StopAt - St.Played);
        }
    }

    // B. Modulation envelope: its level stays.
    if (ModEnv.On) {
        const uint64_t steady = ModEnvSteadyFrames(
            St, State == VoiceKeyDown || State == VoiceSustained, Q.CountModDecay, Q.CountModRelease);
        if (steady == 0)
            return 0;
        n = Min(n, steady);
    }

    // E (wheel). A ramping wheel moves the pitch every frame: quiet only once it has settled and
    // the frame before already saw the settled depth.
    if (WheelOn && WheelLfo != WheelNone && Block.WheelValues && BlockFrame <= Block.WheelSettled)
        return 0;

    // C, D. LFOs: a delay that ends starts the LFO (and its pitch flag); a value that something
    // reads must stay.
    if (VibLfo.On
        && !LfoQuiet(VibLfo, St.VibLfo,
            LfoConsumed(VibLfo.ToPitchOn, VibLfo.ToPitch, VibLfo.ToVolume != 0.0f, WheelVibLfo), n, Q.StepVib,
            Q.AdvanceVib))
        return 0;
    if (ModLfo.On
        && !LfoQuiet(ModLfo, St.ModLfo,
            LfoConsumed(ModLfo.ToPitchOn, ModLfo.ToPitch,
                ModLfo.ToFilterOn || ModLfo.ToVolumeOn || ModLfo.ToFilterFc != 0.0f, WheelModLfo),
            n, Q.StepMod, Q.AdvanceMod))
        return 0;
    if (n == 0)
        return 0;

    // G. Read position: past sample 0, the next sample right after it, no loop point or end.
    if (St.Position < 32768)
        return 0;
    int64_t limit = St.Looping ? static_cast<int64_t>(LoopEnd) : EndPos - 1; // frames need i < limit
    limit = std::min<int64_t>(limit, INT32_MAX);
    const int64_t bound = limit * 32768;
    if (St.Position >= bound)
        return 0;
    const auto inc = static_cast<uint32_t>(St.IncFixed);
    if (inc != 0)
        n = Min(n, CeilDiv(static_cast<uint64_t>(bound - St.Position), inc));

    // A. The volume envelope: its level stays (only counters move), or it moves frame by frame
    // while everything else stays quiet.
    if (const uint64_t steady = EnvelopeSteadyFrames(St, Q.CountDecay, Q.CountRelease); steady > 0)
        n = Min(n, steady);
    else
        Q.EnvelopeMoves = true;

    Q.Frames = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    return Q.Frames;
}

bool TVoicePlanner::SkipQuiet(RQuiet& Q, uint32_t At, RFramePlan& P) noexcept
{
    // A moving envelope takes its exact steps here; a frame at which it ends the voice ends the
    // run (and the voice) there.
    // Where the level holds for a while (between table steps, in the hold or the sustain) its
    // frames are taken at once.
    bool ended = false;
    if (Q.EnvelopeMoves) {
        const uint32_t played = St.Played;
        const bool held = State == VoiceKeyDown || State == VoiceSustained;
        float* const gain = P.Gain + At;
        uint32_t m = 0;
        while (m < Q.Frames) {
            if (held && St.Played >= VolEnv.DelayEnd && St.Played < VolEnv.AttackEnd) {
                // The attack: the level climbs by the same step every frame.
                const uint32_t frames = std::min(VolEnv.AttackEnd - St.Played, Q.Frames - m);
                const float step = VolEnv.AttackInc;
                const float lfoGain = St.ModLfo.Gain;
                const float vibGain = St.VibLfo.Gain;
                float level = St.VolEnv.Level;
                for (uint32_t k = m; k < m + frames; ++k) {
                    level += step;
                    gain[k] = level * lfoGain * vibGain;
                }
                St.VolEnv.Level = level;
                St.Played += frames;
                m += frames;
                continue;
            }
            bool countDecay = false;
            bool countRelease = false;
            const uint64_t steady = EnvelopeSteadyFrames(St, countDecay, countRelease);
            if (steady > 0) {
                const auto frames = static_cast<uint32_t>(Min(steady, Q.Frames - m));
                if (countDecay)
                    St.VolEnv.StepCount = static_cast<uint16_t>(St.VolEnv.StepCount - frames);
                if (countRelease)
                    St.VolEnv.ReleaseLen -= frames;
                std::fill_n(gain + m, frames, St.VolEnv.Level * St.ModLfo.Gain * St.VibLfo.Gain);
                St.Played += frames;
                m += frames;
                continue;
            }
            if (!StepVolumeEnvelope(St, held)) {
                ended = true;
                break;
            }
            gain[m++] = St.VolEnv.Level * St.ModLfo.Gain * St.VibLfo.Gain;
            ++St.Played;
        }
        St.Played = played;
        Q.Frames = m;
    }

    const uint32_t n = Q.Frames;
    CountEnvelopesDown(St, Q.CountDecay, Q.CountRelease, Q.CountModDecay, Q.CountModRelease, n);
    if (Q.StepVib)
        St.VibLfo.Phase += n * VibLfo.Inc;
    else if (Q.AdvanceVib)
        AdvanceLfo(St.VibLfo.Phase, VibLfo.Inc, n, St.VibLfo.Value, SineTable);
    if (Q.StepMod)
        St.ModLfo.Phase += n * ModLfo.Inc;
    else if (Q.AdvanceMod)
        AdvanceLfo(St.ModLfo.Phase, ModLfo.Inc, n, St.ModLfo.Value, SineTable);

    const auto inc = static_cast<uint32_t>(St.IncFixed);
    if (n > 0) {
        if (Q.EnvelopeMoves) {
            P.Runs[P.NumRuns++] = { At, n, true, true, false, inc, St.Position, 0.0f };
        } else {
            const float g = St.VolEnv.Level * St.ModLfo.Gain * St.VibLfo.Gain;
            // Continues the run before it when that one ends where this one starts.
            RPlanRun* last = P.NumRuns ? &P.Runs[P.NumRuns - 1] : nullptr;
            if (last && last->Steady && !last->FrameGains && last->First + last->Count == At
                && last->Inc == inc && SameBits(last->Gain, g)
                && last->Position + static_cast<int64_t>(last->Count) * inc == St.Position) {
                last->Count += n;
            } else {
                P.Runs[P.NumRuns++] = { At, n, true, false, false, inc, St.Position, g };
            }
        }
    }
    St.Position += static_cast<int64_t>(n) * inc;
    St.Played += n;
    return !ended;
}

// What stays the same through one modulation run.
struct TVoicePlanner::RRun {
    uint64_t Frames = 0; // at most
    int64_t Bound = 0; // positions at or beyond it end the run (loop end or sample end)
    bool Held = false;
    bool Vib = false; // the LFO steps (its delay is over)
    bool Mod = false;
    bool VibRead = false; // something reads its value: it steps exactly
    bool ModRead = false;
    bool PitchModulated = false;
    bool ModEnvFilter = false;
    // The modulation envelope reaches only the filter, and the modulation LFO holds its value
    // between changes: the envelope's steps go with the frames that keep the pitch.
    bool ModEnvInside = false;
    // The modulation LFO reaches only the volume: its steps go with those frames too, their
    // gains written frame by frame.
    bool ModGainInside = false;
    const float* Wheel = nullptr; // the ramping wheel of an LFO-driven voice
    uint32_t WheelSettled = 0;
};

// Sets R up for a run from block frame BlockFrame of at most MaxFrames frames; false when no
// run starts here: a release is due, an LFO delay ends, the position is at sample 0 or at a
// loop point or the sample end.
bool TVoicePlanner::StartRun(uint32_t BlockFrame, uint32_t MaxFrames, RRun& R) const noexcept
{
    R.Held = State == VoiceKeyDown || State == VoiceSustained;
    uint64_t n = Min(MaxFrames, static_cast<uint64_t>(UINT32_MAX) - St.Played);
    if (R.Held) {
        if (St.Played >= StopAt) {
            if (!(State == VoiceSustained && SustainPedal))
                return false;
        } else {
            n = Min(n, StopAt - St.Played);
        }
    }
    R.Vib = VibLfo.On && St.Played > VibLfo.Delay;
    R.Mod = ModLfo.On && St.Played > ModLfo.Delay;
    if ((VibLfo.On && St.Played == VibLfo.Delay) || (ModLfo.On && St.Played == ModLfo.Delay))
        return false;
    if (VibLfo.On && St.Played < VibLfo.Delay)
        n = Min(n, VibLfo.Delay - St.Played);
    if (ModLfo.On && St.Played < ModLfo.Delay)
        n = Min(n, ModLfo.Delay - St.Played);
    if (St.Position < 32768)
        return false;
    int64_t limit = St.Looping ? static_cast<int64_t>(LoopEnd) : EndPos - 1;
    limit = std::min<int64_t>(limit, INT32_MAX);
    R.Bound = limit * 32768;
    if (St.Position >= R.Bound || n == 0)
        return false;
    R.Frames = n;

    R.PitchModulated
        = (ModEnv.On && ModEnv.ToPitchOn) || (R.Vib && VibLfo.ToPitchOn) || (R.Mod && ModLfo.ToPitchOn);
    R.ModEnvFilter = ModEnv.On && ModEnv.ToFilterOn;
    R.Wheel = WheelOn && WheelLfo != WheelNone ? Block.WheelValues : nullptr;
    R.WheelSettled = R.Wheel ? Block.WheelSettled : 0;
    // An LFO nobody reads in this run moves freely between changes of the others.
    const float settledDepth = R.Wheel
        ? R.Wheel[std::min(R.WheelSettled, BlockFrame + static_cast<uint32_t>(n) - 1)]
        : Block.WheelConst;
    const bool wheelReadsVib = WheelOn && WheelLfo == WheelVibLfo && (R.Wheel || settledDepth != 0.0f);
    const bool wheelReadsMod = WheelOn && WheelLfo == WheelModLfo && (R.Wheel || settledDepth != 0.0f);
    R.VibRead = VibLfo.ToPitchOn || VibLfo.ToPitch != 0.0f || VibLfo.ToVolume != 0.0f || wheelReadsVib;
    R.ModRead = ModLfo.ToPitchOn || ModLfo.ToPitch != 0.0f || ModLfo.ToFilterOn || ModLfo.ToVolumeOn
        || ModLfo.ToFilterFc != 0.0f || wheelReadsMod;
    R.ModEnvInside = ModEnv.On && ModEnv.ToPitch == 0.0f && !(R.Mod && !R.ModRead);
    R.ModGainInside = R.Mod && ModLfo.ToVolumeOn && !ModLfo.ToPitchOn && ModLfo.ToPitch == 0.0f
        && !ModLfo.ToFilterOn && ModLfo.ToFilterFc == 0.0f && !(WheelOn && WheelLfo == WheelModLfo);
    return true;
}

// When each source of a modulation run may change next: the value of Played from which its step
// can move something, worked out again only once it is reached. Between two such frames a
// source's steps only count down (by the same rules as the quiet frames of SkipQuiet), so a
// frame at which another source changes takes its exact step without touching the deadline.
struct TVoicePlanner::RDue {
    uint64_t Env = 0; // the volume envelope
    uint64_t ModEnv = 0;
    uint64_t Vib = 0;
    uint64_t Mod = 0;
    bool CountDecay = false, CountRelease = false; // what counts down until Env
    bool CountModDecay = false, CountModRelease = false; // until ModEnv
};

// Frames At to At + Count - 1 of a modulation run, all at increment Inc from Position on, clear of
// sample 0 and of the loop and sample ends. Their gains are Gain, or (FrameGains) already in
// P.Gain. Long stretches become steady runs; short ones go with the frames given one by one
// around them, so that the kernels take them eight at a time.
[[gnu::always_inline]] inline void AddStretch(RFramePlan& P, uint32_t At, uint32_t Count, uint32_t Inc,
    int64_t Position, float Gain, bool FrameGains) noexcept
{
    if (Count >= ShortestSteadyRun) {
        if (FrameGains)
            P.Runs[P.NumRuns++] = { At, Count, true, true, false, Inc, Position, 0.0f };
        else
            AddSteadyRun(P, At, Count, Inc, Position, Gain);
        return;
    }
    auto pos = static_cast<uint64_t>(Position);
    for (uint32_t k = At; k < At + Count; ++k, pos += Inc) {
        const auto i = static_cast<int32_t>(pos >> 15);
        P.Index[k] = i;
        P.Next[k] = i + 1;
        P.Fraction[k] = static_cast<int32_t>(pos & FractionMask);
    }
    if (!FrameGains)
        std::fill_n(P.Gain + At, Count, Gain);
    if (P.NumRuns && !P.Runs[P.NumRuns - 1].Steady)
        P.Runs[P.NumRuns - 1].Count += Count;
    else
        P.Runs[P.NumRuns++] = { At, Count, false, false, false, 0, 0, 0.0f };
}

// Frames At to At + Count - 1 of a modulation run, clear of sample 0 and of the loop and sample
// ends, whose gains and increments are in P.Gain and P.Inc, the first at Position: one steady
// run, joined to the one before it when that one ends here and Joinable (the voice read on from
// it without a jump).
[[gnu::always_inline]] inline void AddIncrementsRun(
    RFramePlan& P, uint32_t At, uint32_t Count, int64_t Position, bool Joinable) noexcept
{
    RPlanRun* last = P.NumRuns ? &P.Runs[P.NumRuns - 1] : nullptr;
    if (Joinable && last && last->FrameIncs && last->First + last->Count == At)
        last->Count += Count;
    else
        P.Runs[P.NumRuns++] = { At, Count, true, true, true, 0, Position, 0.0f };
}

// Frames frames in which the sources a stretch steps inside it all hold: only their counters
// move (the volume envelope's, the modulation envelope's where it is inside, and the modulation
// LFO's phase where its gain is).
[[gnu::always_inline]] inline void TVoicePlanner::CountInsideSourcesDown(
    RVoiceFrame& S, const RRun& R, const RDue& D, uint32_t Frames) const noexcept
{
    CountEnvelopesDown(S, D.CountDecay, D.CountRelease, R.ModEnvInside && D.CountModDecay,
        R.ModEnvInside && D.CountModRelease, Frames);
    if (R.ModGainInside)
        S.ModLfo.Phase += Frames * ModLfo.Inc;
}

// After a stretch of Frames frames: the sources it kept out held all along, so their counters
// and phases move on by Frames (the vibrato too when VibratoOutside).
[[gnu::always_inline]] inline void TVoicePlanner::MoveOutsideSourcesOn(
    RVoiceFrame& S, const RRun& R, const RDue& D, uint32_t Frames, bool VibratoOutside) const noexcept
{
    if (!R.ModEnvInside)
        CountEnvelopesDown(S, false, false, D.CountModDecay, D.CountModRelease, Frames);
    if (VibratoOutside && R.Vib) {
        if (R.VibRead)
            S.VibLfo.Phase += Frames * VibLfo.Inc;
        else
            AdvanceLfo(S.VibLfo.Phase, VibLfo.Inc, Frames, S.VibLfo.Value, SineTable);
    }
    if (R.Mod && !R.ModGainInside) {
        if (R.ModRead)
            S.ModLfo.Phase += Frames * ModLfo.Inc;
        else
            AdvanceLfo(S.ModLfo.Phase, ModLfo.Inc, Frames, S.ModLfo.Value, SineTable);
    }
}

// The value of Played up to which the sources a stretch does not step inside it hold (the
// modulation envelope and LFO where R keeps them out, and the vibrato when VibratoOutside), at
// most MaxFrames ahead; their deadlines worked out again where reached. A change of any of them
// ends the stretch.
[[gnu::always_inline]] inline uint64_t TVoicePlanner::OutsideSourcesHoldUntil(
    RVoiceFrame& S, const RRun& R, RDue& D, uint32_t MaxFrames, bool VibratoOutside) const noexcept
{
    const uint64_t now = S.Played;
    uint64_t end = now + MaxFrames;
    if (ModEnv.On && !R.ModEnvInside) {
        if (D.ModEnv <= now) {
            D.CountModDecay = D.CountModRelease = false;
            D.ModEnv
                = now + Min(ModEnvSteadyFrames(S, R.Held, D.CountModDecay, D.CountModRelease), MaxFrames);
        }
        end = Min(end, D.ModEnv);
    }
    if (VibratoOutside && R.Vib && R.VibRead) {
        if (D.Vib <= now)
            D.Vib = now
                + Min(LfoSteadyFrames(S.VibLfo.Phase, VibLfo.Inc, S.VibLfo.Value, SineTable), MaxFrames);
        end = Min(end, D.Vib);
    }
    if (R.Mod && R.ModRead && !R.ModGainInside) {
        if (D.Mod <= now)
            D.Mod = now
                + Min(LfoSteadyFrames(S.ModLfo.Phase, ModLfo.Inc, S.ModLfo.Value, SineTable), MaxFrames);
        end = Min(end, D.Mod);
    }
    return end;
}

// The value of Played up to which the sources a stretch steps inside it (the volume envelope, and
// the modulation envelope and LFO where R lets them in) all hold, their deadlines worked out
// again where reached.
[[gnu::always_inline]] inline uint64_t TVoicePlanner::InsideSourcesHoldUntil(
    RVoiceFrame& S, const RRun& R, RDue& D, uint32_t MaxFrames) const noexcept
{
    if (D.Env <= S.Played) {
        D.CountDecay = D.CountRelease = false;
        D.Env = S.Played + Min(EnvelopeSteadyFrames(S, D.CountDecay, D.CountRelease), MaxFrames);
    }
    uint64_t steadyEnd = D.Env;
    if (R.ModEnvInside) {
        if (D.ModEnv <= S.Played) {
            D.CountModDecay = D.CountModRelease = false;
            D.ModEnv = S.Played
                + Min(ModEnvSteadyFrames(S, R.Held, D.CountModDecay, D.CountModRelease), MaxFrames);
        }
        steadyEnd = Min(steadyEnd, D.ModEnv);
    }
    if (R.ModGainInside) {
        if (D.Mod <= S.Played)
            D.Mod = S.Played
                + Min(LfoSteadyFrames(S.ModLfo.Phase, ModLfo.Inc, S.ModLfo.Value, SineTable), MaxFrames);
        steadyEnd = Min(steadyEnd, D.Mod);
    }
    return steadyEnd;
}

// One frame's exact steps of the sources a stretch steps inside it: the volume envelope, and the
// modulation envelope (the filter following it) and LFO where R lets them in. False when the
// volume envelope's step ends the voice.
[[gnu::always_inline]] inline bool TVoicePlanner::StepInsideSources(
    RVoiceFrame& S, const RRun& R, uint32_t Frame, float* ModGains, RFramePlan& P) const noexcept
{
    if (!StepVolumeEnvelope(S, R.Held))
        return false;
    const bool modEnvMoved = R.ModEnvInside && StepModEnvelope(S, R.Held);
    if (R.ModGainInside) {
        bool filter = false;
        StepModLfo(S, filter, ModGains);
    }
    if (modEnvMoved && R.ModEnvFilter)
        UpdateFilter(S, Frame, P);
    return true;
}

// The frames after a changing frame of a run (Played is the first of them) during which no
// source that reaches the pitch changes: at most MaxFrames, and as many as keep the read position
// short of the run's bound. The volume envelope takes its exact steps through them where it
// moves (its gains go into P.Gain from At on, FrameGains set), and a step that ends the voice
// ends them (Ended set). So do the modulation envelope when it reaches only the filter
// (R.ModEnvInside: the filter follows it frame by frame, as at a changing frame) and the
// modulation LFO when it reaches only the volume (R.ModGainInside, its factors from ModGains).
// Counts the sources down through them, leaves Played after them, and returns their number; the
// read position is left to the caller.
[[gnu::always_inline]] inline uint32_t TVoicePlanner::QuietStretch(RVoiceFrame& S, const RRun& R, RDue& D,
    uint32_t At, uint32_t MaxFrames, float* ModGains, RFramePlan& P, bool& FrameGains,
    bool& Ended) const noexcept
{
    const uint64_t now = S.Played;
    auto q = static_cast<uint32_t>(OutsideSourcesHoldUntil(S, R, D, MaxFrames, true) - now);
    if (q == 0)
        return 0;
    // The bound: frames at positions Position + k x Inc, k < q, must stay below it.
    const auto inc = static_cast<uint32_t>(S.IncFixed);
    const auto room = static_cast<uint64_t>(R.Bound - S.Position);
    if (static_cast<uint64_t>(q - 1) * inc >= room)
        q = static_cast<uint32_t>(CeilDiv(room, inc));

    // The envelopes, frame by frame where one of them moves, at once where both hold.
    float* const gain = P.Gain + At;
    uint32_t k = 0;
    while (k < q) {
        const uint64_t steadyEnd = InsideSourcesHoldUntil(S, R, D, MaxFrames);
        if (steadyEnd > S.Played) {
            const auto n = static_cast<uint32_t>(Min(steadyEnd - S.Played, q - k));
            CountInsideSourcesDown(S, R, D, n);
            if (FrameGains)
                std::fill_n(gain + k, n, S.VolEnv.Level * S.ModLfo.Gain * S.VibLfo.Gain);
            S.Played += n;
            k += n;
            continue;
        }
        // One frame, the envelopes and the LFO stepped exactly (those that hold only count down).
        if ((D.Env <= S.Played || (R.ModGainInside && D.Mod <= S.Played)) && !FrameGains) {
            // The frames so far keep the gain they started with.
            std::fill_n(gain - 1, k + 1, S.VolEnv.Level * S.ModLfo.Gain * S.VibLfo.Gain);
            FrameGains = true;
        }
        if (!StepInsideSources(S, R, At + k, ModGains, P)) {
            Ended = true;
            break;
        }
        if (FrameGains)
            gain[k] = S.VolEnv.Level * S.ModLfo.Gain * S.VibLfo.Gain;
        ++k;
        ++S.Played;
    }
    q = k;

    MoveOutsideSourcesOn(S, R, D, q, true);
    return q;
}

// One frame of a vibrato stretch after its envelopes' steps: C, E when the vibrato moved, and
// H, I, its gain and the increment after it written one by one.
[[gnu::always_inline]] inline void TVoicePlanner::VibratoFrame(
    RVoiceFrame& S, uint32_t At, float Depth, float* Factors, float* Gains, RFramePlan& P) const noexcept
{
    uint32_t index = 0;
    if (StepVibratoLfo(S, index, Gains))
        UpdateVibratoPitch(S, Depth, index, Factors);
    const auto inc = static_cast<uint32_t>(S.IncFixed);
    P.Inc[At] = inc;
    P.Gain[At] = S.VolEnv.Level * S.ModLfo.Gain * S.VibLfo.Gain;
    S.Position += static_cast<int64_t>(inc);
    ++S.Played;
}

namespace {

// After the step of a vibrato frame that read table entry Entry, leaving the LFO at Phase: the
// frame and the next ones whose steps read that entry again (the phase has room for
// (room - 1) / LFO increment + 1 more steps in it, room >= 1; after a restart it is at entry 0,
// which the next step reads again), at most Left and only those whose position, from Pos on by
// Inc, stays below Bound. Writes their increment and gain; returns how many there are.
[[gnu::always_inline]] inline uint32_t WriteEntrySpan(uint32_t Entry, uint32_t Phase, uint64_t PerInc,
    uint32_t Left, uint64_t Pos, int64_t Bound, uint32_t Inc, float Gain, uint32_t* Incs,
    float* Gains) noexcept
{
    uint32_t span = 1;
    if ((Phase >> 16) == Entry)
        span += StepsWithin(((Entry + 1) << 16) - Phase - 1, PerInc) + 1;
    if (span > Left)
        span = Left;
    if (static_cast<int64_t>(Pos + static_cast<uint64_t>(span - 1) * Inc) >= Bound)
        span = static_cast<uint32_t>(CeilDiv(static_cast<uint64_t>(Bound) - Pos, Inc));
    // Whole vectors: entries past the span are written again by the frames they belong to, or lie
    // in the plan's spare entries.
    StoreEight(Incs, Inc, Gains, Gain);
    for (uint32_t k = 8; k < span; k += 8)
        StoreEight(Incs + k, Inc, Gains + k, Gain);
    return span;
}

} // namespace

// Writes up to Count frames of a vibrato stretch in which the envelopes hold, from At on, as long
// as the read position stays below Bound; returns how many were written. The frame at which the
// vibrato reads a new table entry takes the exact step of VibratoFrame; the frames after it that
// read the same entry keep its value, hence the increment and the gain (only the phase moves),
// and are written with it as one span.
[[gnu::always_inline]] inline uint32_t TVoicePlanner::VibratoFrames(RVoiceFrame& S, uint32_t At,
    uint32_t Count, int64_t Bound, float Depth, float* Factors, float* Gains, RFramePlan& P) const noexcept
{
    if (VibLfo.ToVolume == 0.0f && !(WheelOn && WheelLfo == WheelVibLfo && Depth != 0.0f))
        return VibratoPitchFrames(S, At, Count, Bound, Depth, Factors, P);
    const uint32_t lfoInc = VibLfo.Inc; // > 0
    const uint64_t perInc = StepsReciprocal(lfoInc);
    auto pos = static_cast<uint64_t>(S.Position);
    auto inc = static_cast<uint32_t>(S.IncFixed);
    float gain = S.VolEnv.Level * S.ModLfo.Gain * S.VibLfo.Gain;
    uint32_t* const incs = P.Inc + At;
    float* const gains = P.Gain + At;
    uint32_t f = 0;
    while (f < Count && static_cast<int64_t>(pos) < Bound) {
        uint32_t entry = 0;
        if (StepVibratoLfo(S, entry, Gains)) {
            UpdateVibratoPitch(S, Depth, entry, Factors);
            inc = static_cast<uint32_t>(S.IncFixed);
            gain = S.VolEnv.Level * S.ModLfo.Gain * S.VibLfo.Gain;
        }
        const uint32_t span = WriteEntrySpan(
            entry, S.VibLfo.Phase, perInc, Count - f, pos, Bound, inc, gain, incs + f, gains + f);
        S.VibLfo.Phase += (span - 1) * lfoInc;
        pos += static_cast<uint64_t>(span) * inc;
        f += span;
    }
    S.Position = static_cast<int64_t>(pos);
    S.Played += f;
    return f;
}

// VibratoFrames where the vibrato reaches only the pitch, and the wheel's increment does not
// follow it: the gain and the wheel's part of the increment hold through the frames, and the
// steps of C and E work on values kept in registers. Every float is the one VibratoFrame makes.
[[gnu::always_inline]] inline uint32_t TVoicePlanner::VibratoPitchFrames(RVoiceFrame& S, uint32_t At,
    uint32_t Count, int64_t Bound, float Depth, float* Factors, RFramePlan& P) const noexcept
{
    const uint32_t lfoInc = VibLfo.Inc; // > 0
    const uint64_t perInc = StepsReciprocal(lfoInc);
    const float toPitch = VibLfo.ToPitch;
    const float wheelInc = WheelIncrement(S, Depth);
    const float gain = S.VolEnv.Level * S.ModLfo.Gain * S.VibLfo.Gain;
    auto pos = static_cast<uint64_t>(S.Position);
    auto inc = static_cast<uint32_t>(S.IncFixed);
    uint32_t phase = S.VibLfo.Phase;
    float value = S.VibLfo.Value;
    double lastInc = S.LastInc; // a double, as the record keeps it
    uint32_t* const incs = P.Inc + At;
    float* const gains = P.Gain + At;
    uint32_t f = 0;
    while (f < Count && static_cast<int64_t>(pos) < Bound) {
        // C: the step reads entry j, or restarts the table at entry 0.
        uint32_t j = phase >> 16;
        if (j >= SineEntries) {
            phase = 0;
            j = 0;
        } else {
            phase += lfoInc;
        }
        const float v = SineTable[j];
        if (!SameBits(v, value)) {
            // E, as UpdateVibratoPitch.
            value = v;
            float x = wheelInc;
            const float c = v * toPitch;
            if (c != 0.0f) {
                float& factor = Factors[j];
                if (std::isnan(factor))
                    factor = std::exp2(c / 1200.0f);
                x = factor * x;
            }
            if (x != lastInc) {
                inc = static_cast<uint32_t>(static_cast<int32_t>(RoundToInteger(32768.0f * x)));
                lastInc = x;
            }
        }
        const uint32_t span
            = WriteEntrySpan(j, phase, perInc, Count - f, pos, Bound, inc, gain, incs + f, gains + f);
        phase += (span - 1) * lfoInc;
        pos += static_cast<uint64_t>(span) * inc;
        f += span;
    }
    S.VibLfo.Phase = phase;
    S.VibLfo.Value = value;
    S.LastInc = lastInc;
    S.IncFixed = static_cast<int32_t>(inc);
    S.Position = static_cast<int64_t>(pos);
    S.Played += f;
    return f;
}

// QuietStretch for a voice whose pitch only a fast vibrato moves: the vibrato steps through the
// stretch (between its table entries only its phase moves) and the increment follows each change
// of its value, so the stretch ends only where another source reaching the pitch may change, at
// MaxFrames, or where the read position reaches the run's bound. Every frame is written one by
// one from At on, gains included; the read position moves with them.
[[gnu::always_inline]] inline uint32_t TVoicePlanner::VibratoStretch(RVoiceFrame& S, const RRun& R, RDue& D,
    uint32_t At, uint32_t MaxFrames, float Depth, float* Factors, float* Gains, float* ModGains,
    RFramePlan& P, bool& Ended) const noexcept
{
    const uint64_t now = S.Played;
    const auto q = static_cast<uint32_t>(OutsideSourcesHoldUntil(S, R, D, MaxFrames, false) - now);
    uint32_t k = 0;
    while (k < q) {
        const uint64_t steadyEnd = InsideSourcesHoldUntil(S, R, D, MaxFrames);
        if (steadyEnd > S.Played) {
            // The envelopes hold: only their counters move.
            const auto n = static_cast<uint32_t>(Min(steadyEnd - S.Played, q - k));
            const uint32_t j = VibratoFrames(S, At + k, n, R.Bound, Depth, Factors, Gains, P);
            CountInsideSourcesDown(S, R, D, j);
            k += j;
            if (j < n)
                break;
            continue;
        }
        // One frame, both envelopes stepped exactly (the one that holds only counts down).
        if (S.Position >= R.Bound)
            break;
        if (!StepInsideSources(S, R, At + k, ModGains, P)) {
            Ended = true;
            break;
        }
        VibratoFrame(S, At + k, Depth, Factors, Gains, P);
        ++k;
    }

    MoveOutsideSourcesOn(S, R, D, k, false);
    return k;
}

// Frames where modulation moves - the LFOs, the modulation envelope, a ramping wheel, the volume
// envelope - while no release is due, no LFO delay ends and the read position stays clear of
// sample 0, the loop end and the sample end. A frame at which something may change takes the
// steps A to D exactly; the pitch (E) is worked out again when one of its inputs changed and the
// filter (F) when its shift may have moved, which is when the reference could change them. The
// frames up to the next such change keep that frame's pitch and filter: they only count down,
// and with it they are written as one stretch.
uint32_t TVoicePlanner::ModulationRun(
    uint32_t BlockFrame, uint32_t At, uint32_t MaxFrames, RFramePlan& P, bool& Ended) noexcept
{
    Ended = false;
    RRun r;
    if (!StartRun(BlockFrame, MaxFrames, r))
        return 0;

    RVoiceFrame s = St; // in registers for the loop
    RDue due;
    // The vibrato alone moves the pitch: its factors come from the table of its depth.
    if (Block.Lfo)
        Block.Lfo->Begin();
    float* const vibFactors = r.Vib && r.PitchModulated && Block.Lfo && ModEnv.ToPitch == 0.0f
            && ModLfo.ToPitch == 0.0f && std::isfinite(VibLfo.ToPitch)
        ? Block.Lfo->Row(TLfoFactors::Pitch, VibLfo.ToPitch)
        : nullptr;
    // The LFOs' volume factors, from the rows of their depths.
    float* const vibGains = r.Vib && Block.Lfo && VibLfo.ToVolume != 0.0f && std::isfinite(VibLfo.ToVolume)
        ? Block.Lfo->Row(TLfoFactors::Volume, VibLfo.ToVolume)
        : nullptr;
    float* const modGains = r.Mod && Block.Lfo && ModLfo.ToVolumeOn && std::isfinite(ModLfo.ToVolume)
        ? Block.Lfo->Row(TLfoFactors::Volume, ModLfo.ToVolume)
        : nullptr;
    uint32_t vibIndex = 0;
    // A vibrato that changes the pitch every few frames steps through the stretches between the
    // other sources' changes (slower ones leave stretches long enough for steady runs).
    const bool vibInside = vibFactors && r.VibRead && !r.Wheel && VibLfo.Inc > (65536u / ShortestSteadyRun);
    float depth = r.Wheel ? r.Wheel[BlockFrame] : Block.WheelConst;
    bool pitchDue = true; // the first frame works the pitch out again whatever it was
    const uint32_t runsBefore = P.NumRuns; // the runs after it continue one another
    uint32_t m = 0;
    while (m < r.Frames && s.Position < r.Bound) {
        // One frame, step by step.
        if (!StepVolumeEnvelope(s, r.Held)) {
            Ended = true;
            break;
        }
        const bool modEnvMoved = ModEnv.On && StepModEnvelope(s, r.Held);
        const bool vibMoved = r.Vib && StepVibratoLfo(s, vibIndex, vibGains);
        bool modFilter = false;
        const bool modMoved = r.Mod && StepModLfo(s, modFilter, modGains);
        if (r.Wheel) {
            const float d = r.Wheel[BlockFrame + m];
            pitchDue = pitchDue || !SameBits(d, depth);
            depth = d;
        }
        if (pitchDue || vibMoved || modMoved || modEnvMoved) {
            if (vibFactors)
                UpdateVibratoPitch(s, depth, vibIndex, vibFactors);
            else
                UpdatePitch(s, depth, r.PitchModulated);
            pitchDue = false;
        }
        if (modFilter || (r.ModEnvFilter && (modEnvMoved || modMoved)))
            UpdateFilter(s, At + m, P);

        // G, H, I of this frame and of those after it that keep its pitch and filter.
        const uint32_t first = At + m;
        const int64_t position = s.Position;
        const auto inc = static_cast<uint32_t>(s.IncFixed);
        const float g = s.VolEnv.Level * s.ModLfo.Gain * s.VibLfo.Gain;
        ++s.Played;
        s.Position += static_cast<int64_t>(inc);
        ++m;
        uint32_t q = 0;
        bool frameGains = false;
        if (vibInside) {
            // This frame and those of the vibrato stretch after it: their gains and increments.
            P.Inc[first] = inc;
            P.Gain[first] = g;
            if (m < r.Frames && s.Position < r.Bound) {
                q = VibratoStretch(
                    s, r, due, first + 1, r.Frames - m, depth, vibFactors, vibGains, modGains, P, Ended);
                m += q;
            }
            AddIncrementsRun(P, first, q + 1, position, P.NumRuns > runsBefore);
        } else {
            if (m < r.Frames && s.Position < r.Bound && !(r.Wheel && BlockFrame + m <= r.WheelSettled)) {
                q = QuietStretch(s, r, due, first + 1, r.Frames - m, modGains, P, frameGains, Ended);
                s.Position += static_cast<int64_t>(q) * inc;
                m += q;
            }
            AddStretch(P, first, q + 1, inc, position, g, frameGains);
        }
        if (Ended)
            break;
    }
    St = s;
    return m;
}

[[gnu::always_inline]] inline void TVoicePlanner::UpdateFilter(
    RVoiceFrame& S, uint32_t At, RFramePlan& P) const noexcept
{
    const float m = S.ModLfo.Value * ModLfo.ToFilterFc + S.ModEnv.Level * ModEnv.ToFilterFc;
    const float moved = m - S.Filter.LastFcShift;
    if (moved < -0.05 || moved > 0.05) {
        S.Filter.LastFcShift = m;
        const float hz = 8.176f * std::exp2(Filter.Fc + m);
        long fc = std::lrint(hz);
        S.Filter.On = fc < static_cast<long>(MaxFilterFreq);
        if (S.Filter.On) {
            if (fc < 20)
                fc = 20;
            const float c = CutoffTable[fc];
            const float t1 = Filter.Damping * c;
            const float t2 = c * c;
            S.Filter.A0 = 1.0f / (t2 + t1 + 1.0f);
            S.Filter.B1 = (2.0f - 2.0f * t2) * S.Filter.A0;
            S.Filter.B2 = (t2 - t1 + 1.0f) * S.Filter.A0;
            if (Stereo) {
                S.Filter.A20 = S.Filter.A0;
                S.Filter.B21 = S.Filter.B1;
                S.Filter.B22 = S.Filter.B2;
            }
        }
        P.Changes[P.NumChanges++] = { At, S.Filter.On, S.Filter.A0, S.Filter.B1, S.Filter.B2, S.Filter.A20,
            S.Filter.B21, S.Filter.B22 };
    }
}

void TVoicePlanner::Plan(uint32_t First, uint32_t Count, RFramePlan& P) noexcept
{
    P.Ended = false;
    P.FilterOn = St.Filter.On;
    P.A0 = St.Filter.A0;
    P.B1 = St.Filter.B1;
    P.B2 = St.Filter.B2;
    P.A20 = St.Filter.A20;
    P.B21 = St.Filter.B21;
    P.B22 = St.Filter.B22;
    P.NumChanges = 0;
    P.NumRuns = 0;
    uint32_t at = 0;
    while (at < Count) {
        const uint32_t frame = First + at;
        // The first frame of a block is always taken step by step: the pitch and the wheel may
        // have moved since the last one.
        if (frame > 0) {
            RQuiet q;
            if (QuietFrames(frame, q) > 0) {
                q.Frames = std::min(q.Frames, Count - at);
                const bool sounding = SkipQuiet(q, at, P);
                at += q.Frames;
                if (!sounding) {
                    HasEnded = true;
                    P.Ended = true;
                    P.Frames = at;
                    return;
                }
                continue;
            }
            bool ended = false;
            const uint32_t frames = ModulationRun(frame, at, Count - at, P, ended);
            at += frames;
            if (ended) {
                HasEnded = true;
                P.Ended = true;
                P.Frames = at;
                return;
            }
            if (frames > 0)
                continue;
        }
        if (!Frame(frame, at, P)) {
            HasEnded = true;
            P.Ended = true;
            P.Frames = at;
            return;
        }
        ++at;
    }
    P.Frames = Count;
}

} // namespace velotone
