// The control side of a voice, frame by frame or a quiet run of frames at a time. The steps of
// one frame are those of RenderVoiceReference in the same order; products are Single and rounded
// one by one (no fused multiply-add).
#include "engine/VoiceFramePlan.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/VoiceControl.h"

namespace velotone {

namespace {

constexpr uint32_t LastEnvIndex = 1499;
constexpr uint16_t LastModEnvIndex = 99;
constexpr uint32_t SineEntries = 2000;
constexpr int64_t FractionMask = 32767;
constexpr uint64_t Unbounded = UINT64_MAX;

inline float StepLfo(uint32_t& Phase, uint32_t Inc, const float* Sine) noexcept
{
    uint32_t j = Phase >> 16;
    if (j >= SineEntries) {
        Phase = 0;
        j = 0;
    } else {
        Phase += Inc;
    }
    return Sine[j];
}

inline float CentibelGain(float Value, float Depth) noexcept
{
    return std::pow(10.0f, Value * Depth / 200.0f);
}

inline bool SameBits(float A, float B) noexcept
{
    return std::bit_cast<uint32_t>(A) == std::bit_cast<uint32_t>(B);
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
    return (room + Inc - 1) / Inc;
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
        const uint64_t toEnd = Inc == 0 ? Frames : (TableEnd - phase + Inc - 1) / Inc;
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

} // namespace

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
    DelayEnd = Voice.DelayEnd;
    AttackEnd = Voice.AttackEnd;
    HoldEnd = Voice.HoldEnd;
    AttackInc = Voice.AttackInc;
    VolSustain = Voice.VolSustain;
    DecayRate = Voice.DecayRate;
    DecaySpan = Voice.DecaySpan;
    ModEnvOn = Voice.ModEnvOn;
    ModDelayEnd = Voice.ModDelayEnd;
    ModAttackEnd = Voice.ModAttackEnd;
    ModHoldEnd = Voice.ModHoldEnd;
    ModAttackInc = Voice.ModAttackInc;
    ModSustain = Voice.ModSustain;
    ModDecaySpan = Voice.ModDecaySpan;
    ModReleaseSpan = Voice.ModReleaseSpan;
    ModEnvToPitchOn = Voice.ModEnvToPitchOn;
    ModEnvToFilterOn = Voice.ModEnvToFilterOn;
    VibLfoOn = Voice.VibLfoOn;
    VibLfoToPitchOn = Voice.VibLfoToPitchOn;
    VibDelay = Voice.VibDelay;
    VibLfoInc = Voice.VibLfoInc;
    VibLfoToVolume = Voice.VibLfoToVolume;
    ModLfoOn = Voice.ModLfoOn;
    ModLfoToPitchOn = Voice.ModLfoToPitchOn;
    ModLfoToFilterOn = Voice.ModLfoToFilterOn;
    ModLfoToVolOn = Voice.ModLfoToVolOn;
    ModLfoDelay = Voice.ModLfoDelay;
    ModLfoInc = Voice.ModLfoInc;
    ModLfoToVolume = Voice.ModLfoToVolume;
    ModEnvToPitch = Voice.ModEnvToPitch;
    VibLfoToPitch = Voice.VibLfoToPitch;
    ModLfoToPitch = Voice.ModLfoToPitch;
    ModLfoToFilterFc = Voice.ModLfoToFilterFc;
    ModEnvToFilterFc = Voice.ModEnvToFilterFc;
    FilterFc = Voice.FilterFc;
    FilterDamping = Voice.FilterDamping;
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
    const RVoice& v = *V;
    Position = v.Position;
    Played = v.Played;
    ReleaseLen = v.ReleaseLen;
    EnvIndex = v.EnvIndex;
    ReleaseRate = v.ReleaseRate;
    VibLfoPhase = v.VibLfoPhase;
    ModLfoPhase = v.ModLfoPhase;
    LastInc = v.LastInc;
    IncFixed = v.IncFixed;
    VolEnvLevel = v.VolEnvLevel;
    ModEnvLevel = v.ModEnvLevel;
    VibLfoValue = v.VibLfoValue;
    ModLfoValue = v.ModLfoValue;
    VibLfoGain = v.VibLfoGain;
    ModLfoGain = v.ModLfoGain;
    LastFcShift = v.LastFcShift;
    FltA0 = v.FltA0;
    FltB1 = v.FltB1;
    FltB2 = v.FltB2;
    Flt2A0 = v.Flt2A0;
    Flt2B1 = v.Flt2B1;
    Flt2B2 = v.Flt2B2;
    StepCount = v.StepCount;
    ReleaseSpan = v.ReleaseSpan;
    ModEnvIndex = v.ModEnvIndex;
    ModDecayCount = v.ModDecayCount;
    ModReleaseCount = v.ModReleaseCount;
    State = v.State.load();
    DecayOn = v.DecayOn;
    Looping = v.Looping;
    FilterOn = v.FilterOn;
}

void TVoicePlanner::StoreRun() noexcept
{
    RVoice& v = *V;
    v.Position = Position;
    v.Played = Played;
    v.ReleaseLen = ReleaseLen;
    v.EnvIndex = EnvIndex;
    v.ReleaseRate = ReleaseRate;
    v.VibLfoPhase = VibLfoPhase;
    v.ModLfoPhase = ModLfoPhase;
    v.LastInc = LastInc;
    v.IncFixed = IncFixed;
    v.VolEnvLevel = VolEnvLevel;
    v.ModEnvLevel = ModEnvLevel;
    v.VibLfoValue = VibLfoValue;
    v.ModLfoValue = ModLfoValue;
    v.VibLfoGain = VibLfoGain;
    v.ModLfoGain = ModLfoGain;
    v.LastFcShift = LastFcShift;
    v.FltA0 = FltA0;
    v.FltB1 = FltB1;
    v.FltB2 = FltB2;
    v.Flt2A0 = Flt2A0;
    v.Flt2B1 = Flt2B1;
    v.Flt2B2 = Flt2B2;
    v.StepCount = StepCount;
    v.ReleaseSpan = ReleaseSpan;
    v.ModEnvIndex = ModEnvIndex;
    v.ModDecayCount = ModDecayCount;
    v.ModReleaseCount = ModReleaseCount;
    // State and Looping belong to ReleaseVoice: the renderer only reads them.
    v.DecayOn = DecayOn;
    v.FilterOn = FilterOn;
}

void TVoicePlanner::Store() noexcept
{
    StoreRun();
}

inline bool TVoicePlanner::StepVolumeEnvelope(bool Held) noexcept
{
    if (Held) {
        if (Played < DelayEnd) {
            // delay
        } else if (Played < AttackEnd) {
            VolEnvLevel += AttackInc;
        } else if (Played == AttackEnd) {
            VolEnvLevel = 1.0f;
            EnvIndex = 0;
            StepCount = DecaySpan;
        } else if (DecayOn && Played > HoldEnd) {
            if (VolEnvLevel < Block.EndThreshold)
                return false;
            if (VolEnvLevel > VolSustain) {
                if (StepCount == 0) {
                    EnvIndex += DecayRate;
                    if (EnvIndex > LastEnvIndex)
                        return false;
                    VolEnvLevel = DecayTable[EnvIndex];
                    StepCount = DecaySpan;
                } else {
                    --StepCount;
                }
            }
            if (VolEnvLevel <= VolSustain)
                DecayOn = false;
        }
        return true;
    }
    if (--ReleaseLen == 0)
        return false;
    if (VolEnvLevel < Block.EndThreshold)
        return false;
    if (StepCount == 0) {
        EnvIndex += ReleaseRate;
        if (EnvIndex > LastEnvIndex)
            return false;
        VolEnvLevel = DecayTable[EnvIndex];
        StepCount = ReleaseSpan;
    } else {
        --StepCount;
    }
    return true;
}

bool TVoicePlanner::Frame(uint32_t BlockFrame, uint32_t At, RFramePlan& P) noexcept
{
    bool pitchChanged = false;
    bool filterChanged = false;

    // A. Volume envelope.
    const bool held = State == VoiceKeyDown || State == VoiceSustained;
    if (held && Played >= StopAt) {
        StoreRun();
        ReleaseVoice(*E, *V, true);
        LoadRun();
        // The rest of this step follows the not-released rules for this frame.
    }
    if (!StepVolumeEnvelope(held))
        return false;

    // B. Modulation envelope.
    if (ModEnvOn) {
        bool tableStep = false;
        if (State == VoiceKeyDown || State == VoiceSustained) {
            if (Played < ModDelayEnd) {
                // delay
            } else if (Played < ModAttackEnd) {
                ModEnvLevel += ModAttackInc;
            } else if (Played == ModAttackEnd) {
                ModEnvLevel = 1.0f;
            } else if (Played > ModHoldEnd && ModEnvLevel > ModSustain) {
                if (ModDecayCount == 0) {
                    tableStep = true;
                    ModDecayCount = ModDecaySpan;
                } else {
                    --ModDecayCount;
                }
            }
        } else if (ModReleaseCount == 0) {
            tableStep = true;
            ModReleaseCount = ModReleaseSpan;
        } else {
            --ModReleaseCount;
        }
        if (tableStep && ModEnvIndex < LastModEnvIndex) {
            ++ModEnvIndex;
            ModEnvLevel = StepTable[ModEnvIndex];
        }
        pitchChanged = pitchChanged || ModEnvToPitchOn;
        filterChanged = filterChanged || ModEnvToFilterOn;
    }

    // C. Vibrato LFO.
    if (VibLfoOn && Played >= VibDelay) {
        const float old = VibLfoValue;
        VibLfoValue = StepLfo(VibLfoPhase, VibLfoInc, SineTable);
        if (VibLfoToPitchOn)
            pitchChanged = true;
        if (VibLfoValue != old && VibLfoToVolume != 0.0f)
            VibLfoGain = CentibelGain(VibLfoValue, VibLfoToVolume);
    }

    // D. Modulation LFO.
    if (ModLfoOn && Played >= ModLfoDelay) {
        const float old = ModLfoValue;
        ModLfoValue = StepLfo(ModLfoPhase, ModLfoInc, SineTable);
        if (ModLfoToPitchOn)
            pitchChanged = true;
        if (ModLfoValue != old) {
            if (ModLfoToFilterOn)
                filterChanged = true;
            if (ModLfoToVolOn)
                ModLfoGain = CentibelGain(ModLfoValue, ModLfoToVolume);
        }
    }

    // E. Pitch.
    float f = static_cast<float>(CurInc);
    if (WheelOn) {
        const float d = Block.WheelValues ? Block.WheelValues[BlockFrame] : Block.WheelConst;
        const float w = WheelLfo == WheelVibLfo ? VibLfoValue : WheelLfo == WheelModLfo ? ModLfoValue : 0.0f;
        if (d != 0.0f && w != 0.0f)
            f = (d * w + 1.0f) * f;
    }
    if (pitchChanged) {
        const float c
            = ModEnvLevel * ModEnvToPitch + VibLfoValue * VibLfoToPitch + ModLfoValue * ModLfoToPitch;
        if (c != 0.0f)
            f = std::exp2(c / 1200.0f) * f;
    }
    if (f != LastInc) {
        IncFixed = static_cast<int32_t>(std::lrint(32768.0f * f));
        LastInc = f;
    }

    // F. Filter coefficients, only when the shift moved by more than 0.05 octave.
    if (filterChanged) {
        const float m = ModLfoValue * ModLfoToFilterFc + ModEnvLevel * ModEnvToFilterFc;
        const float moved = m - LastFcShift;
        if (moved < -0.05 || moved > 0.05) {
            LastFcShift = m;
            const float hz = 8.176f * std::exp2(FilterFc + m);
            long fc = std::lrint(hz);
            FilterOn = fc < static_cast<long>(MaxFilterFreq);
            if (FilterOn) {
                if (fc < 20)
                    fc = 20;
                const float c = CutoffTable[fc];
                const float t1 = FilterDamping * c;
                const float t2 = c * c;
                FltA0 = 1.0f / (t2 + t1 + 1.0f);
                FltB1 = (2.0f - 2.0f * t2) * FltA0;
                FltB2 = (t2 - t1 + 1.0f) * FltA0;
                if (Stereo) {
                    Flt2A0 = FltA0;
                    Flt2B1 = FltB1;
                    Flt2B2 = FltB2;
                }
            }
            P.Changes[P.NumChanges++] = { At, FilterOn, FltA0, FltB1, FltB2, Flt2A0, Flt2B1, Flt2B2 };
        }
    }

    // G. Read position.
    int32_t i = 0;
    int32_t n = 1;
    if (Position != 0) {
        i = static_cast<int32_t>(static_cast<uint64_t>(Position) >> 15);
        n = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
        if (Looping) {
            if (i == LoopEnd) {
                n = LoopStart;
            } else if (i > LoopEnd) {
                if (i + LoopJump > LoopEnd)
                    i = LoopEnd;
                i += LoopJump;
                n = i + 1;
                Position = static_cast<int64_t>(i) * 32768 + (Position & FractionMask);
            }
        } else if (!(EndPos > i && EndPos > n)) {
            return false;
        }
    }

    // H. What the kernels need. At sample 0, or just before it (a start far past a loop that
    // begins at sample 0 steps back to index -1): Wave[0] alone, which fraction 0 and next 0 give.
    if (P.NumRuns && !P.Runs[P.NumRuns - 1].Steady)
        ++P.Runs[P.NumRuns - 1].Count;
    else
        P.Runs[P.NumRuns++] = { At, 1, false, false, 0, 0, 0.0f };
    P.Gain[At] = VolEnvLevel * ModLfoGain * VibLfoGain;
    if (i <= 0) {
        P.Index[At] = 0;
        P.Next[At] = 0;
        P.Fraction[At] = 0;
    } else {
        P.Index[At] = i;
        P.Next[At] = n;
        P.Fraction[At] = static_cast<int32_t>(Position & FractionMask);
    }

    // I. Advance.
    ++Played;
    Position += static_cast<int64_t>(static_cast<uint32_t>(IncFixed));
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

uint64_t TVoicePlanner::EnvelopeSteadyFrames(bool& CountDecay, bool& CountRelease) const noexcept
{
    if (State == VoiceKeyDown || State == VoiceSustained) {
        if (Played < DelayEnd)
            return DelayEnd - Played;
        if (Played <= AttackEnd)
            return 0; // attack, or its end
        if (!DecayOn)
            return Unbounded; // sustain
        if (Played <= HoldEnd)
            return static_cast<uint64_t>(HoldEnd) - Played + 1;
        if (VolEnvLevel < Block.EndThreshold || !(VolEnvLevel > VolSustain) || StepCount == 0)
            return 0;
        CountDecay = true;
        return StepCount;
    }
    if (VolEnvLevel < Block.EndThreshold || StepCount == 0 || ReleaseLen == 1)
        return 0;
    CountDecay = true;
    CountRelease = true;
    return Min(static_cast<uint32_t>(ReleaseLen - 1), StepCount); // the count down stays above 0
}

uint32_t TVoicePlanner::QuietFrames(uint32_t BlockFrame, RQuiet& Q) const noexcept
{
    // Played must not wrap inside the run.
    uint64_t n = static_cast<uint64_t>(UINT32_MAX) - Played;

    // A. The key is not released here (or the pedal holds it already).
    if (State == VoiceKeyDown || State == VoiceSustained) {
        if (Played >= StopAt) {
            if (!(State == VoiceSustained && SustainPedal))
                return 0; // ReleaseVoice would change something
        } else {
            n = Min(n, StopAt - Played);
        }
    }

    // B. Modulation envelope: its level stays.
    if (ModEnvOn) {
        if (State == VoiceKeyDown || State == VoiceSustained) {
            if (Played < ModDelayEnd) {
                n = Min(n, ModDelayEnd - Played);
            } else if (Played <= ModAttackEnd) {
                return 0;
            } else if (Played > ModHoldEnd) {
                if (ModEnvLevel > ModSustain) {
                    if (ModDecayCount == 0)
                        return 0;
                    n = Min(n, ModDecayCount);
                    Q.CountModDecay = true;
                }
            } else {
                n = Min(n, static_cast<uint64_t>(ModHoldEnd) - Played + 1);
            }
        } else {
            if (ModReleaseCount == 0)
                return 0;
            n = Min(n, ModReleaseCount);
            Q.CountModRelease = true;
        }
    }

    // E (wheel). A ramping wheel moves the pitch every frame: quiet only once it has settled and
    // the frame before already saw the settled depth.
    if (WheelOn && WheelLfo != WheelNone && Block.WheelValues && BlockFrame <= Block.WheelSettled)
        return 0;

    // C, D. LFOs: a delay that ends starts the LFO (and its pitch flag); a value that something
    // reads must stay.
    if (VibLfoOn) {
        if (Played < VibDelay) {
            n = Min(n, VibDelay - Played);
        } else if (Played == VibDelay) {
            return 0;
        } else if (LfoConsumed(VibLfoToPitchOn, VibLfoToPitch, VibLfoToVolume != 0.0f, WheelVibLfo)) {
            n = Min(n, LfoSteadyFrames(VibLfoPhase, VibLfoInc, VibLfoValue, SineTable));
            Q.StepVib = true;
        } else {
            Q.AdvanceVib = true;
        }
    }
    if (ModLfoOn) {
        if (Played < ModLfoDelay) {
            n = Min(n, ModLfoDelay - Played);
        } else if (Played == ModLfoDelay) {
            return 0;
        } else if (LfoConsumed(ModLfoToPitchOn, ModLfoToPitch,
                       ModLfoToFilterOn || ModLfoToVolOn || ModLfoToFilterFc != 0.0f, WheelModLfo)) {
            n = Min(n, LfoSteadyFrames(ModLfoPhase, ModLfoInc, ModLfoValue, SineTable));
            Q.StepMod = true;
        } else {
            Q.AdvanceMod = true;
        }
    }
    if (n == 0)
        return 0;

    // G. Read position: past sample 0, the next sample right after it, no loop point or end.
    if (Position < 32768)
        return 0;
    int64_t limit = Looping ? static_cast<int64_t>(LoopEnd) : EndPos - 1; // frames need i < limit
    limit = std::min<int64_t>(limit, INT32_MAX);
    const int64_t bound = limit * 32768;
    if (Position >= bound)
        return 0;
    const auto inc = static_cast<uint32_t>(IncFixed);
    if (inc != 0)
        n = Min(n, (static_cast<uint64_t>(bound - Position) + inc - 1) / inc);

    // A. The volume envelope: its level stays (only counters move), or it moves frame by frame
    // while everything else stays quiet.
    if (const uint64_t steady = EnvelopeSteadyFrames(Q.CountDecay, Q.CountRelease); steady > 0)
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
        const uint32_t played = Played;
        const bool held = State == VoiceKeyDown || State == VoiceSustained;
        float* const gain = P.Gain + At;
        uint32_t m = 0;
        while (m < Q.Frames) {
            bool countDecay = false;
            bool countRelease = false;
            const uint64_t steady = EnvelopeSteadyFrames(countDecay, countRelease);
            if (steady > 0) {
                const auto frames = static_cast<uint32_t>(Min(steady, Q.Frames - m));
                if (countDecay)
                    StepCount = static_cast<uint16_t>(StepCount - frames);
                if (countRelease)
                    ReleaseLen -= frames;
                std::fill_n(gain + m, frames, VolEnvLevel * ModLfoGain * VibLfoGain);
                Played += frames;
                m += frames;
                continue;
            }
            if (!StepVolumeEnvelope(held)) {
                ended = true;
                break;
            }
            gain[m++] = VolEnvLevel * ModLfoGain * VibLfoGain;
            ++Played;
        }
        Played = played;
        Q.Frames = m;
    }

    const uint32_t n = Q.Frames;
    if (Q.CountDecay)
        StepCount = static_cast<uint16_t>(StepCount - n);
    if (Q.CountRelease)
        ReleaseLen -= n;
    if (Q.CountModDecay)
        ModDecayCount = static_cast<uint16_t>(ModDecayCount - n);
    if (Q.CountModRelease)
        ModReleaseCount = static_cast<uint16_t>(ModReleaseCount - n);
    if (Q.StepVib)
        VibLfoPhase += n * VibLfoInc;
    else if (Q.AdvanceVib)
        AdvanceLfo(VibLfoPhase, VibLfoInc, n, VibLfoValue, SineTable);
    if (Q.StepMod)
        ModLfoPhase += n * ModLfoInc;
    else if (Q.AdvanceMod)
        AdvanceLfo(ModLfoPhase, ModLfoInc, n, ModLfoValue, SineTable);

    const auto inc = static_cast<uint32_t>(IncFixed);
    if (n > 0) {
        if (Q.EnvelopeMoves) {
            P.Runs[P.NumRuns++] = { At, n, true, true, inc, Position, 0.0f };
        } else {
            const float g = VolEnvLevel * ModLfoGain * VibLfoGain;
            // Continues the run before it when that one ends where this one starts.
            RPlanRun* last = P.NumRuns ? &P.Runs[P.NumRuns - 1] : nullptr;
            if (last && last->Steady && !last->FrameGains && last->First + last->Count == At
                && last->Inc == inc && SameBits(last->Gain, g)
                && last->Position + static_cast<int64_t>(last->Count) * inc == Position) {
                last->Count += n;
            } else {
                P.Runs[P.NumRuns++] = { At, n, true, false, inc, Position, g };
            }
        }
    }
    Position += static_cast<int64_t>(n) * inc;
    Played += n;
    return !ended;
}

void TVoicePlanner::Plan(uint32_t First, uint32_t Count, RFramePlan& P) noexcept
{
    P.Ended = false;
    P.FilterOn = FilterOn;
    P.A0 = FltA0;
    P.B1 = FltB1;
    P.B2 = FltB2;
    P.A20 = Flt2A0;
    P.B21 = Flt2B1;
    P.B22 = Flt2B2;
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
