// Per-voice rendering, the reference: each voice runs the whole block before the next. Every
// frame takes the stages A to I in this order: volume envelope, modulation envelope, vibrato
// LFO, modulation LFO, pitch, filter coefficients, read position, sample value and
// accumulation, advance. Products are Single and rounded one by one (no fused multiply-add); the
// interpolation is integer arithmetic.
#include "engine/VoiceRenderReference.h"

#include <algorithm>
#include <cmath>

#include "engine/VoiceControl.h"

namespace velotone {

namespace {

constexpr uint32_t LastEnvIndex = 1499; // DecayTable[1499] is 0.0; beyond it the voice ends
constexpr uint16_t LastModEnvIndex = 99;
constexpr uint32_t SineEntries = 2000;
constexpr int64_t FractionMask = 32767; // 15 fractional bits of Position

// The fields of a voice that change while it renders: its frame record, its state and the
// filter history. They live in locals for the block (the compiler cannot keep them in registers
// through the voice record, whose floats may alias the channel buffers) and go back into the
// record at the end of the block, when the voice ends, and around ReleaseVoice, which changes
// some of them.
struct RVoiceRun : RVoiceFrame {
    uint8_t State = 0;
    float Hist0 = 0, Hist1 = 0; // FltHist[0] (previous), FltHist[1] (one before)
    float Hist20 = 0, Hist21 = 0;

    void Load(const RVoice& V) noexcept
    {
        static_cast<RVoiceFrame&>(*this) = V.Frame;
        State = V.State.load();
        Hist0 = V.FltHist[0];
        Hist1 = V.FltHist[1];
        Hist20 = V.Flt2Hist[0];
        Hist21 = V.Flt2Hist[1];
    }

    // State belongs to ReleaseVoice, and so does Looping, which the renderer only reads: the
    // copy written back holds the voice's own value.
    void Store(RVoice& V) const noexcept
    {
        V.Frame = static_cast<const RVoiceFrame&>(*this);
        V.FltHist[0] = Hist0;
        V.FltHist[1] = Hist1;
        V.Flt2Hist[0] = Hist20;
        V.Flt2Hist[1] = Hist21;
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

// What the frame loop reads and never changes: the voice's note-start values, the block and the
// tables, copied into locals for the block.
struct RVoiceConst {
    const float* DecayTable = nullptr;
    const float* StepTable = nullptr;
    const float* SineTable = nullptr;
    const float* CutoffTable = nullptr;
    RVolumeEnvelope VolEnv;
    RModEnvelope ModEnv;
    RLfo VibLfo;
    RLfo ModLfo;
    RFilter Filter;
    bool WheelOn {};
    uint8_t WheelLfo {};
    const float* WheelValues = nullptr;
    float WheelConst {};
    bool Stereo {};
    const int16_t* Wave = nullptr;
    const int16_t* Wave2 = nullptr;
    uint32_t WaveFrames {};
    uint32_t Wave2Frames {};
    int64_t EndPos {}; // compared as a signed number with the read index
    int32_t LoopStart = 0, LoopEnd = 0, LoopJump = 0;
    float OutGainL = 0, OutGainR = 0;
    float OutGainL2 = 0, OutGainR2 = 0;
    float EndThreshold {};
    float* BufL = nullptr;
    float* BufR = nullptr;
};

RVoiceConst BlockConstants(const TEngine& E, const RVoice& V, const RVoiceBlock& B) noexcept
{
    return RVoiceConst {
        .DecayTable = E.T.DecayTable,
        .StepTable = E.T.StepTable,
        .SineTable = E.T.SineTable,
        .CutoffTable = E.T.CutoffTable,
        .VolEnv = V.VolEnv,
        .ModEnv = V.ModEnv,
        .VibLfo = V.VibLfo,
        .ModLfo = V.ModLfo,
        .Filter = V.Filter,
        .WheelOn = V.WheelOn,
        .WheelLfo = V.WheelLfo,
        .WheelValues = B.WheelValues,
        .WheelConst = B.WheelConst,
        .Stereo = V.Stereo,
        .Wave = V.Wave,
        .Wave2 = V.Wave2,
        .WaveFrames = V.WaveFrames,
        .Wave2Frames = V.Wave2Frames,
        .EndPos = V.EndPos,
        .LoopStart = V.LoopStart,
        .LoopEnd = V.LoopEnd,
        .LoopJump = V.LoopJump,
        .OutGainL = V.OutGainL,
        .OutGainR = V.OutGainR,
        .OutGainL2 = V.OutGainL2,
        .OutGainR2 = V.OutGainR2,
        .EndThreshold = B.EndThreshold,
        .BufL = B.BufL,
        .BufR = B.BufR,
    };
}

// What the envelopes and LFOs of a frame moved: the pitch and the filter are worked out again
// only when a source that reaches them moved.
struct RFrameMoves {
    bool Pitch = false;
    bool Filter = false;
};

// A. Volume envelope. False when the voice ends.
inline bool VolumeEnvelope(TEngine& E, RVoice& V, RVoiceRun& r, const RVoiceConst& c) noexcept
{
    if (r.State == VoiceKeyDown || r.State == VoiceSustained) {
        if (r.Played >= V.StopAt.load()) {
            r.Store(V);
            ReleaseVoice(E, V, true);
            r.Load(V);
            // The rest of this step follows the not-released rules for this frame.
        }
        if (r.Played < c.VolEnv.DelayEnd) {
            // delay
        } else if (r.Played < c.VolEnv.AttackEnd) {
            r.VolEnv.Level += c.VolEnv.AttackInc;
        } else if (r.Played == c.VolEnv.AttackEnd) {
            r.VolEnv.Level = 1.0f;
            r.VolEnv.Index = 0;
            r.VolEnv.StepCount = c.VolEnv.DecaySpan;
        } else if (r.VolEnv.DecayOn && r.Played > c.VolEnv.HoldEnd) {
            if (r.VolEnv.Level < c.EndThreshold)
                return false;
            if (r.VolEnv.Level > c.VolEnv.Sustain) {
                if (r.VolEnv.StepCount == 0) {
                    r.VolEnv.Index += c.VolEnv.DecayRate;
                    if (r.VolEnv.Index > LastEnvIndex)
                        return false;
                    r.VolEnv.Level = c.DecayTable[r.VolEnv.Index];
                    r.VolEnv.StepCount = c.VolEnv.DecaySpan;
                } else {
                    --r.VolEnv.StepCount;
                }
            }
            if (r.VolEnv.Level <= c.VolEnv.Sustain)
                r.VolEnv.DecayOn = false; // sustain: the level stays
        }
        return true;
    }
    if (--r.VolEnv.ReleaseLen == 0)
        return false;
    if (r.VolEnv.Level < c.EndThreshold)
        return false;
    if (r.VolEnv.StepCount == 0) {
        r.VolEnv.Index += r.VolEnv.ReleaseRate;
        if (r.VolEnv.Index > LastEnvIndex)
            return false;
        r.VolEnv.Level = c.DecayTable[r.VolEnv.Index];
        r.VolEnv.StepCount = r.VolEnv.ReleaseSpan;
    } else {
        --r.VolEnv.StepCount;
    }
    return true;
}

// B. Modulation envelope.
inline void ModulationEnvelope(RVoiceRun& r, const RVoiceConst& c, RFrameMoves& Moves) noexcept
{
    if (!c.ModEnv.On)
        return;
    bool tableStep = false;
    if (r.State == VoiceKeyDown || r.State == VoiceSustained) {
        if (r.Played < c.ModEnv.DelayEnd) {
            // delay
        } else if (r.Played < c.ModEnv.AttackEnd) {
            r.ModEnv.Level += c.ModEnv.AttackInc;
        } else if (r.Played == c.ModEnv.AttackEnd) {
            r.ModEnv.Level = 1.0f;
        } else if (r.Played > c.ModEnv.HoldEnd && r.ModEnv.Level > c.ModEnv.Sustain) {
            if (r.ModEnv.DecayCount == 0) {
                tableStep = true;
                r.ModEnv.DecayCount = c.ModEnv.DecaySpan;
            } else {
                --r.ModEnv.DecayCount;
            }
        }
    } else if (r.ModEnv.ReleaseCount == 0) {
        tableStep = true;
        r.ModEnv.ReleaseCount = c.ModEnv.ReleaseSpan;
    } else {
        --r.ModEnv.ReleaseCount;
    }
    if (tableStep && r.ModEnv.Index < LastModEnvIndex) {
        ++r.ModEnv.Index;
        r.ModEnv.Level = c.StepTable[r.ModEnv.Index];
    }
    Moves.Pitch = Moves.Pitch || c.ModEnv.ToPitchOn;
    Moves.Filter = Moves.Filter || c.ModEnv.ToFilterOn;
}

// C. Vibrato LFO.
inline void VibratoLfo(RVoiceRun& r, const RVoiceConst& c, RFrameMoves& Moves) noexcept
{
    if (!c.VibLfo.On || r.Played < c.VibLfo.Delay)
        return;
    const float old = r.VibLfo.Value;
    r.VibLfo.Value = StepLfo(r.VibLfo.Phase, c.VibLfo.Inc, c.SineTable);
    if (c.VibLfo.ToPitchOn)
        Moves.Pitch = true;
    if (r.VibLfo.Value != old && c.VibLfo.ToVolume != 0.0f)
        r.VibLfo.Gain = CentibelGain(r.VibLfo.Value, c.VibLfo.ToVolume);
}

// D. Modulation LFO.
inline void ModulationLfo(RVoiceRun& r, const RVoiceConst& c, RFrameMoves& Moves) noexcept
{
    if (!c.ModLfo.On || r.Played < c.ModLfo.Delay)
        return;
    const float old = r.ModLfo.Value;
    r.ModLfo.Value = StepLfo(r.ModLfo.Phase, c.ModLfo.Inc, c.SineTable);
    if (c.ModLfo.ToPitchOn)
        Moves.Pitch = true;
    if (r.ModLfo.Value != old) {
        if (c.ModLfo.ToFilterOn)
            Moves.Filter = true;
        if (c.ModLfo.ToVolumeOn)
            r.ModLfo.Gain = CentibelGain(r.ModLfo.Value, c.ModLfo.ToVolume);
    }
}

// E. Pitch: the increment of frame K from CurInc (bend included), the mod wheel and the pitch
// modulation, in 15-bit fixed point.
inline void Pitch(RVoiceRun& r, const RVoiceConst& c, double CurInc, uint32_t K, RFrameMoves Moves) noexcept
{
    float f = static_cast<float>(CurInc);
    if (c.WheelOn) {
        const float d = c.WheelValues ? c.WheelValues[K] : c.WheelConst;
        const float w = c.WheelLfo == WheelVibLfo ? r.VibLfo.Value
            : c.WheelLfo == WheelModLfo           ? r.ModLfo.Value
                                                  : 0.0f;
        if (d != 0.0f && w != 0.0f)
            f = (d * w + 1.0f) * f;
    }
    if (Moves.Pitch) {
        const float cents = r.ModEnv.Level * c.ModEnv.ToPitch + r.VibLfo.Value * c.VibLfo.ToPitch
            + r.ModLfo.Value * c.ModLfo.ToPitch;
        if (cents != 0.0f)
            f = std::exp2(cents / 1200.0f) * f;
    }
    if (f != r.LastInc) {
        r.IncFixed = static_cast<int32_t>(std::lrint(32768.0f * f));
        r.LastInc = f;
    }
}

// F. Filter coefficients, only when the shift moved by more than 0.05 octave.
inline void FilterCoefficients(RVoiceRun& r, const RVoiceConst& c, RFrameMoves Moves) noexcept
{
    if (!Moves.Filter)
        return;
    const float m = r.ModLfo.Value * c.ModLfo.ToFilterFc + r.ModEnv.Level * c.ModEnv.ToFilterFc;
    const float moved = m - r.Filter.LastFcShift;
    if (!(moved < -0.05 || moved > 0.05))
        return;
    r.Filter.LastFcShift = m;
    const float hz = 8.176f * std::exp2(c.Filter.Fc + m);
    long fc = std::lrint(hz);
    r.Filter.On = fc < static_cast<long>(MaxFilterFreq);
    if (!r.Filter.On)
        return;
    if (fc < 20)
        fc = 20;
    const float k = c.CutoffTable[fc];
    const float t1 = c.Filter.Damping * k;
    const float t2 = k * k;
    r.Filter.A0 = 1.0f / (t2 + t1 + 1.0f);
    r.Filter.B1 = (2.0f - 2.0f * t2) * r.Filter.A0;
    r.Filter.B2 = (t2 - t1 + 1.0f) * r.Filter.A0;
    if (c.Stereo) {
        r.Filter.A20 = r.Filter.A0;
        r.Filter.B21 = r.Filter.B1;
        r.Filter.B22 = r.Filter.B2;
    }
}

// The three samples a frame interpolates between: Prev, At (the sample under the position)
// and Next (LoopStart at the loop end).
struct RReadAt {
    int32_t Prev, At, Next;
};

// G. Read position; wraps a looping voice back into its loop. False when an unlooped voice
// has played its last sample.
inline bool ReadPosition(RVoiceRun& r, const RVoiceConst& c, RReadAt& Read) noexcept
{
    int32_t i = 0;
    int32_t n = 1;
    if (r.Position != 0) {
        i = static_cast<int32_t>(static_cast<uint64_t>(r.Position) >> 15);
        n = static_cast<int32_t>(static_cast<uint32_t>(i) + 1u);
        if (r.Looping) {
            if (i == c.LoopEnd) {
                n = c.LoopStart;
            } else if (i > c.LoopEnd) {
                // Past the loop end: back by the loop length, the fraction kept.
                if (i + c.LoopJump > c.LoopEnd)
                    i = c.LoopEnd;
                i += c.LoopJump;
                n = i + 1;
                r.Position = static_cast<int64_t>(i) * 32768 + (r.Position & FractionMask);
            }
        } else if (!(c.EndPos > i && c.EndPos > n)) {
            return false;
        }
    }
    Read = { i - 1, i, n };
    return true;
}

// H. Sample value: interpolation, level, filter, and accumulation into frame K of the channel.
inline void Accumulate(RVoiceRun& r, const RVoiceConst& c, RReadAt Read, uint32_t K) noexcept
{
    const int32_t p = Read.Prev, i = Read.At, n = Read.Next;
    const float g = r.VolEnv.Level * r.ModLfo.Gain * r.VibLfo.Gain;
    RWeights weights {};
    float s;
    // At sample 0, or just before it (a start far past a loop that begins at sample 0 steps
    // back to index -1): Wave[0] alone, never a read before the sample.
    // The frames a header claims beyond those held read as silence.
    if (i <= 0) {
        s = static_cast<float>(c.WaveFrames > 0 ? c.Wave[0] : 0) * g;
    } else {
        weights = InterpolationWeights(static_cast<int32_t>(r.Position & FractionMask));
        if (static_cast<uint32_t>(std::max(i, n)) < c.WaveFrames)
            s = static_cast<float>(Interpolate(c.Wave, p, i, n, weights)) * g;
        else
            s = static_cast<float>(InterpolateWithin(c.Wave, c.WaveFrames, p, i, n, weights)) * g;
    }
    if (r.Filter.On) {
        const float w = r.Filter.A0 * s - r.Filter.B1 * r.Hist0 - r.Filter.B2 * r.Hist1;
        s = w + 2.0f * r.Hist0 + r.Hist1;
        r.Hist1 = r.Hist0;
        r.Hist0 = w;
    }
    c.BufL[K] += c.OutGainL * s;
    c.BufR[K] += c.OutGainR * s;
    if (!c.Stereo)
        return;
    float s2;
    if (i <= 0)
        s2 = static_cast<float>(c.Wave2Frames > 0 ? c.Wave2[0] : 0) * g;
    else if (static_cast<uint32_t>(std::max(i, n)) < c.Wave2Frames)
        s2 = static_cast<float>(Interpolate(c.Wave2, p, i, n, weights)) * g;
    else
        s2 = static_cast<float>(InterpolateWithin(c.Wave2, c.Wave2Frames, p, i, n, weights)) * g;
    if (r.Filter.On) {
        const float w = r.Filter.A20 * s2 - r.Filter.B21 * r.Hist20 - r.Filter.B22 * r.Hist21;
        s2 = w + 2.0f * r.Hist20 + r.Hist21;
        r.Hist21 = r.Hist20;
        r.Hist20 = w;
    }
    c.BufL[K] += c.OutGainL2 * s2;
    c.BufR[K] += c.OutGainR2 * s2;
}

// I. Advance; the increment is added as an unsigned 32-bit number.
inline void Advance(RVoiceRun& r) noexcept
{
    ++r.Played;
    r.Position += static_cast<int64_t>(static_cast<uint32_t>(r.IncFixed));
}

} // namespace

void RenderVoiceReference(TEngine& E, RVoice& V, const RVoiceBlock& B) noexcept
{
    const RVoiceConst c = BlockConstants(E, V, B);
    RVoiceRun r {};
    r.Load(V);

    // The voice ends: it takes no further part in this block.
    auto end = [&]() noexcept {
        r.Store(V);
        V.Active.store(false, std::memory_order_release);
    };

    for (uint32_t k = 0; k < B.Frames; ++k) {
        RFrameMoves moves;
        if (!VolumeEnvelope(E, V, r, c))
            return end();
        ModulationEnvelope(r, c, moves);
        VibratoLfo(r, c, moves);
        ModulationLfo(r, c, moves);
        // CurInc carries the bend, which the drain may change: read once per frame.
        Pitch(r, c, V.CurInc.load(), k, moves);
        FilterCoefficients(r, c, moves);
        RReadAt read {};
        if (!ReadPosition(r, c, read))
            return end();
        Accumulate(r, c, read, k);
        Advance(r);
    }
    r.Store(V);
}

} // namespace velotone
