// Per-voice rendering, voice-major: each voice runs the whole block before the next. Every
// frame takes the steps in this order: volume envelope, modulation envelope, vibrato LFO,
// modulation LFO, pitch, filter coefficients, read position, sample value and accumulation,
// advance. Products are Single and rounded one by one (no fused multiply-add); the
// interpolation is integer arithmetic.
#include "engine/VoiceRender.h"

#include <algorithm>
#include <cmath>

#include "engine/VoiceControl.h"

namespace velotone {

namespace {

constexpr uint32_t LastEnvIndex = 1499; // DecayTable[1499] is 0.0; beyond it the voice ends
constexpr uint16_t LastModEnvIndex = 99;
constexpr uint32_t SineEntries = 2000;
constexpr int64_t FractionMask = 32767; // 15 fractional bits of Position

// The fields of a voice that change while it renders. They live in locals for the block (the
// compiler cannot keep them in registers through the voice record, whose floats may alias the
// channel buffers) and go back into the record at the end of the block, when the voice ends,
// and around ReleaseVoice, which changes some of them.
struct RVoiceRun {
    int64_t Position;
    uint32_t Played;
    uint32_t ReleaseLen;
    uint32_t EnvIndex;
    uint32_t ReleaseRate;
    uint32_t VibLfoPhase;
    uint32_t ModLfoPhase;
    double LastInc;
    int32_t IncFixed;
    float VolEnvLevel;
    float ModEnvLevel;
    float VibLfoValue;
    float ModLfoValue;
    float VibLfoGain;
    float ModLfoGain;
    float LastFcShift;
    float FltA0, FltB1, FltB2;
    float Hist0, Hist1; // FltHist[0] (previous), FltHist[1] (one before)
    float Flt2A0, Flt2B1, Flt2B2;
    float Hist20, Hist21;
    uint16_t StepCount;
    uint16_t ReleaseSpan;
    uint16_t ModEnvIndex;
    uint16_t ModDecayCount;
    uint16_t ModReleaseCount;
    uint8_t State;
    bool DecayOn;
    bool Looping;
    bool FilterOn;

    void Load(const RVoice& V) noexcept
    {
        Position = V.Position;
        Played = V.Played;
        ReleaseLen = V.ReleaseLen;
        EnvIndex = V.EnvIndex;
        ReleaseRate = V.ReleaseRate;
        VibLfoPhase = V.VibLfoPhase;
        ModLfoPhase = V.ModLfoPhase;
        LastInc = V.LastInc;
        IncFixed = V.IncFixed;
        VolEnvLevel = V.VolEnvLevel;
        ModEnvLevel = V.ModEnvLevel;
        VibLfoValue = V.VibLfoValue;
        ModLfoValue = V.ModLfoValue;
        VibLfoGain = V.VibLfoGain;
        ModLfoGain = V.ModLfoGain;
        LastFcShift = V.LastFcShift;
        FltA0 = V.FltA0;
        FltB1 = V.FltB1;
        FltB2 = V.FltB2;
        Hist0 = V.FltHist[0];
        Hist1 = V.FltHist[1];
        Flt2A0 = V.Flt2A0;
        Flt2B1 = V.Flt2B1;
        Flt2B2 = V.Flt2B2;
        Hist20 = V.Flt2Hist[0];
        Hist21 = V.Flt2Hist[1];
        StepCount = V.StepCount;
        ReleaseSpan = V.ReleaseSpan;
        ModEnvIndex = V.ModEnvIndex;
        ModDecayCount = V.ModDecayCount;
        ModReleaseCount = V.ModReleaseCount;
        State = V.State.load();
        DecayOn = V.DecayOn;
        Looping = V.Looping;
        FilterOn = V.FilterOn;
    }

    void Store(RVoice& V) const noexcept
    {
        V.Position = Position;
        V.Played = Played;
        V.ReleaseLen = ReleaseLen;
        V.EnvIndex = EnvIndex;
        V.ReleaseRate = ReleaseRate;
        V.VibLfoPhase = VibLfoPhase;
        V.ModLfoPhase = ModLfoPhase;
        V.LastInc = LastInc;
        V.IncFixed = IncFixed;
        V.VolEnvLevel = VolEnvLevel;
        V.ModEnvLevel = ModEnvLevel;
        V.VibLfoValue = VibLfoValue;
        V.ModLfoValue = ModLfoValue;
        V.VibLfoGain = VibLfoGain;
        V.ModLfoGain = ModLfoGain;
        V.LastFcShift = LastFcShift;
        V.FltA0 = FltA0;
        V.FltB1 = FltB1;
        V.FltB2 = FltB2;
        V.FltHist[0] = Hist0;
        V.FltHist[1] = Hist1;
        V.Flt2A0 = Flt2A0;
        V.Flt2B1 = Flt2B1;
        V.Flt2B2 = Flt2B2;
        V.Flt2Hist[0] = Hist20;
        V.Flt2Hist[1] = Hist21;
        V.StepCount = StepCount;
        V.ReleaseSpan = ReleaseSpan;
        V.ModEnvIndex = ModEnvIndex;
        V.ModDecayCount = ModDecayCount;
        V.ModReleaseCount = ModReleaseCount;
        // State and Looping belong to ReleaseVoice: the renderer only reads them.
        V.DecayOn = DecayOn;
        V.FilterOn = FilterOn;
    }
};

// One step of an LFO through the 2000-entry sine table (16.16 phase). Returns the new value.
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

// 10^(cB / 200): the amplitude factor of an LFO swing in centibels.
inline float CentibelGain(float Value, float Depth) noexcept
{
    return std::pow(10.0f, Value * Depth / 200.0f);
}

// Three-point quadratic interpolation in integers around Wave[i] at fraction t (0..32767),
// weights (x^2 - x)/2, 1 - x^2, (x^2 + x)/2 with x = t/32768. The sum stays within 32 bits
// (at most 40960 x 32768 in magnitude); the division truncates toward zero.
struct RWeights {
    int32_t Prev, Centre, Next; // cp, cc, cn
};
inline RWeights InterpolationWeights(int32_t t) noexcept
{
    const int32_t t2 = (t * t) >> 15;
    return { (t2 - t) / 2, t2 - 32768, (t + t2) / 2 };
}
inline int32_t Interpolate(const int16_t* Wave, int32_t p, int32_t i, int32_t n, RWeights W) noexcept
{
    return (Wave[p] * W.Prev - Wave[i] * W.Centre + Wave[n] * W.Next) / 32768;
}
// The same over a wave of Frames frames, reading silence beyond them (the left half of a stereo
// pair that is shorter than the right half whose positions it follows).
inline int32_t InterpolateWithin(
    const int16_t* Wave, uint32_t Frames, int32_t p, int32_t i, int32_t n, RWeights W) noexcept
{
    auto at = [&](int32_t j) noexcept { return static_cast<uint32_t>(j) < Frames ? Wave[j] : 0; };
    return (at(p) * W.Prev - at(i) * W.Centre + at(n) * W.Next) / 32768;
}

} // namespace

void RenderVoice(TEngine& E, RVoice& V, const RVoiceBlock& B) noexcept
{
    const float* const decayTable = E.T.DecayTable;
    const float* const stepTable = E.T.StepTable;
    const float* const sineTable = E.T.SineTable;
    const float* const cutoffTable = E.T.CutoffTable;

    // Per-voice constants for the block.
    const uint32_t delayEnd = V.DelayEnd, attackEnd = V.AttackEnd, holdEnd = V.HoldEnd;
    const float attackInc = V.AttackInc, volSustain = V.VolSustain;
    const uint32_t decayRate = V.DecayRate;
    const uint16_t decaySpan = V.DecaySpan;
    const bool modEnvOn = V.ModEnvOn;
    const uint32_t modDelayEnd = V.ModDelayEnd, modAttackEnd = V.ModAttackEnd, modHoldEnd = V.ModHoldEnd;
    const float modAttackInc = V.ModAttackInc, modSustain = V.ModSustain;
    const uint16_t modDecaySpan = V.ModDecaySpan, modReleaseSpan = V.ModReleaseSpan;
    const bool modEnvToPitchOn = V.ModEnvToPitchOn, modEnvToFilterOn = V.ModEnvToFilterOn;
    const bool vibLfoOn = V.VibLfoOn, vibLfoToPitchOn = V.VibLfoToPitchOn;
    const uint32_t vibDelay = V.VibDelay, vibLfoInc = V.VibLfoInc;
    const float vibLfoToVolume = V.VibLfoToVolume;
    const bool modLfoOn = V.ModLfoOn, modLfoToPitchOn = V.ModLfoToPitchOn;
    const bool modLfoToFilterOn = V.ModLfoToFilterOn, modLfoToVolOn = V.ModLfoToVolOn;
    const uint32_t modLfoDelay = V.ModLfoDelay, modLfoInc = V.ModLfoInc;
    const float modLfoToVolume = V.ModLfoToVolume;
    const float modEnvToPitch = V.ModEnvToPitch, vibLfoToPitch = V.VibLfoToPitch,
                modLfoToPitch = V.ModLfoToPitch;
    const float modLfoToFilterFc = V.ModLfoToFilterFc, modEnvToFilterFc = V.ModEnvToFilterFc;
    const float filterFc = V.FilterFc, filterDamping = V.FilterDamping;
    const bool wheelOn = V.WheelOn;
    const uint8_t wheelLfo = V.WheelLfo;
    const float* const wheelValues = B.WheelValues;
    const float wheelConst = B.WheelConst;
    const bool stereo = V.Stereo;
    const int16_t* const wave = V.Wave;
    const int16_t* const wave2 = V.Wave2;
    const uint32_t wave2Frames = V.Wave2Frames;
    const int64_t endPos = V.EndPos; // compared as a signed number with the read index
    const int32_t loopStart = V.LoopStart, loopEnd = V.LoopEnd, loopJump = V.LoopJump;
    const float outGainL = V.OutGainL, outGainR = V.OutGainR;
    const float outGainL2 = V.OutGainL2, outGainR2 = V.OutGainR2;
    const float endThreshold = B.EndThreshold;
    const uint32_t frames = B.Frames;
    float* const bufL = B.BufL;
    float* const bufR = B.BufR;

    RVoiceRun r;
    r.Load(V);

    // The voice ends: it takes no further part in this block.
    auto end = [&]() noexcept {
        r.Store(V);
        V.Active.store(false, std::memory_order_release);
    };

    for (uint32_t k = 0; k < frames; ++k) {
        bool pitchChanged = false;
        bool filterChanged = false;

        // A. Volume envelope.
        if (r.State == VoiceKeyDown || r.State == VoiceSustained) {
            if (r.Played >= V.StopAt.load()) {
                r.Store(V);
                ReleaseVoice(E, V, true);
                r.Load(V);
                // The rest of this step follows the not-released rules for this frame.
            }
            if (r.Played < delayEnd) {
                // delay
            } else if (r.Played < attackEnd) {
                r.VolEnvLevel += attackInc;
            } else if (r.Played == attackEnd) {
                r.VolEnvLevel = 1.0f;
                r.EnvIndex = 0;
                r.StepCount = decaySpan;
            } else if (r.DecayOn && r.Played > holdEnd) {
                if (r.VolEnvLevel < endThreshold)
                    return end();
                if (r.VolEnvLevel > volSustain) {
                    if (r.StepCount == 0) {
                        r.EnvIndex += decayRate;
                        if (r.EnvIndex > LastEnvIndex)
                            return end();
                        r.VolEnvLevel = decayTable[r.EnvIndex];
                        r.StepCount = decaySpan;
                    } else {
                        --r.StepCount;
                    }
                }
                if (r.VolEnvLevel <= volSustain)
                    r.DecayOn = false; // sustain: the level stays
            }
        } else {
            if (--r.ReleaseLen == 0)
                return end();
            if (r.VolEnvLevel < endThreshold)
                return end();
            if (r.StepCount == 0) {
                r.EnvIndex += r.ReleaseRate;
                if (r.EnvIndex > LastEnvIndex)
                    return end();
                r.VolEnvLevel = decayTable[r.EnvIndex];
                r.StepCount = r.ReleaseSpan;
            } else {
                --r.StepCount;
            }
        }

        // B. Modulation envelope.
        if (modEnvOn) {
            bool tableStep = false;
            if (r.State == VoiceKeyDown || r.State == VoiceSustained) {
                if (r.Played < modDelayEnd) {
                    // delay
                } else if (r.Played < modAttackEnd) {
                    r.ModEnvLevel += modAttackInc;
                } else if (r.Played == modAttackEnd) {
                    r.ModEnvLevel = 1.0f;
                } else if (r.Played > modHoldEnd && r.ModEnvLevel > modSustain) {
                    if (r.ModDecayCount == 0) {
                        tableStep = true;
                        r.ModDecayCount = modDecaySpan;
                    } else {
                        --r.ModDecayCount;
                    }
                }
            } else if (r.ModReleaseCount == 0) {
                tableStep = true;
                r.ModReleaseCount = modReleaseSpan;
            } else {
                --r.ModReleaseCount;
            }
            if (tableStep && r.ModEnvIndex < LastModEnvIndex) {
                ++r.ModEnvIndex;
                r.ModEnvLevel = stepTable[r.ModEnvIndex];
            }
            pitchChanged = pitchChanged || modEnvToPitchOn;
            filterChanged = filterChanged || modEnvToFilterOn;
        }

        // C. Vibrato LFO.
        if (vibLfoOn && r.Played >= vibDelay) {
            const float old = r.VibLfoValue;
            r.VibLfoValue = StepLfo(r.VibLfoPhase, vibLfoInc, sineTable);
            if (vibLfoToPitchOn)
                pitchChanged = true;
            if (r.VibLfoValue != old && vibLfoToVolume != 0.0f)
                r.VibLfoGain = CentibelGain(r.VibLfoValue, vibLfoToVolume);
        }

        // D. Modulation LFO.
        if (modLfoOn && r.Played >= modLfoDelay) {
            const float old = r.ModLfoValue;
            r.ModLfoValue = StepLfo(r.ModLfoPhase, modLfoInc, sineTable);
            if (modLfoToPitchOn)
                pitchChanged = true;
            if (r.ModLfoValue != old) {
                if (modLfoToFilterOn)
                    filterChanged = true;
                if (modLfoToVolOn)
                    r.ModLfoGain = CentibelGain(r.ModLfoValue, modLfoToVolume);
            }
        }

        // E. Pitch. CurInc may be changed by the MIDI thread at any time: read once per frame.
        float f = static_cast<float>(V.CurInc.load());
        if (wheelOn) {
            const float d = wheelValues ? wheelValues[k] : wheelConst;
            const float w = wheelLfo == WheelVibLfo ? r.VibLfoValue
                : wheelLfo == WheelModLfo           ? r.ModLfoValue
                                                    : 0.0f;
            if (d != 0.0f && w != 0.0f)
                f = (d * w + 1.0f) * f;
        }
        if (pitchChanged) {
            const float c = r.ModEnvLevel * modEnvToPitch + r.VibLfoValue * vibLfoToPitch
                + r.ModLfoValue * modLfoToPitch;
            if (c != 0.0f)
                f = std::exp2(c / 1200.0f) * f;
        }
        if (f != r.LastInc) {
            r.IncFixed = static_cast<int32_t>(std::lrint(32768.0f * f));
            r.LastInc = f;
        }

        // F. Filter coefficients, only when the shift moved by more than 0.05 octave.
        if (filterChanged) {
            const float m = r.ModLfoValue * modLfoToFilterFc + r.ModEnvLevel * modEnvToFilterFc;
            const float moved = m - r.LastFcShift;
            if (moved < -0.05 || moved > 0.05) {
                r.LastFcShift = m;
                const float hz = 8.176f * std::exp2(filterFc + m);
                long fc = std::lrint(hz);
                r.FilterOn = fc < static_cast<long>(MaxFilterFreq);
                if (r.FilterOn) {
                    if (fc < 20)
                        fc = 20;
                    const float c = cutoffTable[fc];
                    const float t1 = filterDamping * c;
                    const float t2 = c * c;
                    r.FltA0 = 1.0f / (t2 + t1 + 1.0f);
                    r.FltB1 = (2.0f - 2.0f * t2) * r.FltA0;
                    r.FltB2 = (t2 - t1 + 1.0f) * r.FltA0;
                    if (stereo) {
                        r.Flt2A0 = r.FltA0;
                        r.Flt2B1 = r.FltB1;
                        r.Flt2B2 = r.FltB2;
                    }
                }
            }
        }

        // G. Read position: i the sample, n the one after it (LoopStart at the loop end).
        int32_t i = 0;
        int32_t n = 1;
        if (r.Position != 0) {
            i = static_cast<int32_t>(static_cast<uint64_t>(r.Position) >> 15);
            n = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
            if (r.Looping) {
                if (i == loopEnd) {
                    n = loopStart;
                } else if (i > loopEnd) {
                    // Past the loop end: back by the loop length, the fraction kept.
                    if (i + loopJump > loopEnd)
                        i = loopEnd;
                    i += loopJump;
                    n = i + 1;
                    r.Position = static_cast<int64_t>(i) * 32768 + (r.Position & FractionMask);
                }
            } else if (!(endPos > i && endPos > n)) {
                return end();
            }
        }
        const int32_t p = i - 1;

        // H. Sample value and accumulation.
        const float g = r.VolEnvLevel * r.ModLfoGain * r.VibLfoGain;
        RWeights weights {};
        float s;
        if (i == 0) {
            s = static_cast<float>(wave[0]) * g;
        } else {
            weights = InterpolationWeights(static_cast<int32_t>(r.Position & FractionMask));
            s = static_cast<float>(Interpolate(wave, p, i, n, weights)) * g;
        }
        if (r.FilterOn) {
            const float w = r.FltA0 * s - r.FltB1 * r.Hist0 - r.FltB2 * r.Hist1;
            s = w + 2.0f * r.Hist0 + r.Hist1;
            r.Hist1 = r.Hist0;
            r.Hist0 = w;
        }
        bufL[k] += outGainL * s;
        bufR[k] += outGainR * s;
        if (stereo) {
            float s2;
            if (i == 0)
                s2 = static_cast<float>(wave2[0]) * g;
            else if (static_cast<uint32_t>(std::max(i, n)) < wave2Frames)
                s2 = static_cast<float>(Interpolate(wave2, p, i, n, weights)) * g;
            else
                s2 = static_cast<float>(InterpolateWithin(wave2, wave2Frames, p, i, n, weights)) * g;
            if (r.FilterOn) {
                const float w = r.Flt2A0 * s2 - r.Flt2B1 * r.Hist20 - r.Flt2B2 * r.Hist21;
                s2 = w + 2.0f * r.Hist20 + r.Hist21;
                r.Hist21 = r.Hist20;
                r.Hist20 = w;
            }
            bufL[k] += outGainL2 * s2;
            bufR[k] += outGainR2 * s2;
        }

        // I. Advance; the increment is added as an unsigned 32-bit number.
        ++r.Played;
        r.Position += static_cast<int64_t>(static_cast<uint32_t>(r.IncFixed));
    }
    r.Store(V);
}

} // namespace velotone
