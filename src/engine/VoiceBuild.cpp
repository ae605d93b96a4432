#include "engine/VoiceBuild.h"

#include <algorithm>
#include <cmath>

#include "engine/GeneratorValues.h"
#include "soundfont/Sf2File.h"

namespace velotone {
namespace {

constexpr double Fs = 44100.0;
constexpr float MaxFilterOctaves = 11.256667f; // 8.176 Hz * 2^11.256667 = 20000 Hz

// Three generators the standard leaves unused carry depths of this program's own.
constexpr uint8_t VibLfoToVolumeGen = SfGen::Unused1; // vibrato LFO to volume, cB
constexpr uint8_t VelToVolAttackGen = SfGen::Unused2; // velocity-scaled volume attack, timecents
constexpr uint8_t VelToModAttackGen = SfGen::Unused3; // velocity-scaled modulation attack
// The modulator source index of the note-on velocity (without the controller flag).
constexpr uint16_t ModSrcNoteOnVelocity = 2;

double T(double X)
{
    return TimecentsToSeconds(X);
}
// Counts of samples, rounded to the nearest whole one. Generators at the ends of their ranges
// combine into times far beyond what the 32-bit sample counter tells apart (27 hours); those
// last as long as it can count.
uint32_t RoundU(double X)
{
    const double r = std::nearbyint(X);
    if (!(r >= 0.0))
        return 0;
    return r < 4294967295.0 ? static_cast<uint32_t>(r) : UINT32_MAX;
}
uint16_t RoundW(double X)
{
    const double r = std::nearbyint(X);
    if (!(r >= 0.0))
        return 0;
    return r < 65535.0 ? static_cast<uint16_t>(r) : UINT16_MAX;
}
// The end of a stage Length samples after Start, at most the counter's last value.
uint32_t EndAfter(uint32_t Start, uint32_t Length)
{
    return Length > UINT32_MAX - Start ? UINT32_MAX : Start + Length;
}

struct TGens {
    const TGenSlots& IG;
    const TGenSlots& PG;
    bool IDef(uint8_t G) const { return IG[G].defined; }
    int I(uint8_t G) const { return IG[G].defined ? IG[G].genAmount.shAmount : 0; }
    unsigned IW(uint8_t G) const { return IG[G].genAmount.wAmount; }
    bool PDef(uint8_t G) const { return PG[G].defined; }
    int P(uint8_t G) const { return PG[G].defined ? PG[G].genAmount.shAmount : 0; }
    int C(uint8_t G) const { return CombineGen(IG, PG, G); }
};

// Keynum-to-hold and keynum-to-decay, in their range of -1200..1200 timecents per key.
int KeyScaling(const TGens& G, uint8_t Gen)
{
    return std::clamp(G.I(Gen), -1200, 1200);
}

// A velocity-sourced (or controller-47) modulator amount of the split for Dest, else 0.
int ModAmount(const TVoiceSource& Src, uint16_t Dest, uint16_t SrcIndex, uint8_t SrcCC, bool& Found)
{
    RModQuery q;
    q.Dest = Dest;
    q.SrcIndex = SrcIndex;
    q.SrcCC = SrcCC;
    Found = FindSplitMod(*Src.Split, q, Src.GlobalSplit) >= 0;
    return Found ? q.Amount : 0;
}

void VolumeEnvelope(const TGens& G, int Key, int Vel, RVoice& V)
{
    // 8. Delay: 0 timecents means one whole second.
    if (int d = G.C(SfGen::DelayVolEnv); d == 0) {
        V.VolEnv.DelayEnd = SampleRate;
    } else {
        const double s = T(d);
        V.VolEnv.DelayEnd = s < 0.001 ? 0 : RoundU(Fs * s);
    }
    // 9. Attack, linear; generator 18 (unused in the standard) adds a velocity-scaled time.
    if (int a = G.C(SfGen::AttackVolEnv); a <= -12000) {
        const double n = 0.001 * Fs;
        V.VolEnv.AttackInc = static_cast<float>(1.0 / n);
        V.VolEnv.AttackEnd = EndAfter(V.VolEnv.DelayEnd, RoundU(n));
    } else {
        if (G.IDef(VelToVolAttackGen))
            a += (G.I(VelToVolAttackGen) * Vel) / 127;
        double s = a == 0 ? 1.0 : T(a);
        s = std::max(s, 0.001);
        if (s == 1.0) {
            V.VolEnv.AttackInc = static_cast<float>(1.0 / Fs);
            V.VolEnv.AttackEnd = EndAfter(V.VolEnv.DelayEnd, SampleRate);
        } else {
            const double n = s * Fs;
            V.VolEnv.AttackInc = static_cast<float>(1.0 / n);
            V.VolEnv.AttackEnd = EndAfter(V.VolEnv.DelayEnd, RoundU(n));
        }
    }
    // 10. Hold, quantised to a few lengths below 0.4 s.
    if (int h = G.C(SfGen::HoldVolEnv); h <= -12000) {
        V.VolEnv.HoldEnd = V.VolEnv.AttackEnd;
    } else {
        const int kh = KeyScaling(G, SfGen::KeynumToVolEnvHold);
        double s = h == 0 ? 1.0 : T(h + kh * (60 - Key));
        if (s < 0.001)
            s = 0.0;
        if (s > 0.0) {
            if (s < 0.17)
                s = 0.085;
            else if (s < 0.25)
                s = 0.17;
            else if (s < 0.35)
                s = 0.25;
            else if (s < 0.4)
                s = 0.35;
            V.VolEnv.HoldEnd = EndAfter(V.VolEnv.AttackEnd, RoundU(Fs * s));
        }
    }
    // 11. Sustain level (amplitude) from centibels.
    if (int u = G.C(SfGen::SustainVolEnv); u == 0)
        V.VolEnv.Sustain = 1.0f;
    else if (u >= 1000)
        V.VolEnv.Sustain = 0.001f;
    else
        V.VolEnv.Sustain = static_cast<float>(std::max(std::pow(1.011579454, -u), 0.001));
    // 12. Decay along DecayTable (1500 entries), either several entries per sample or one
    // entry every DecaySpan samples.
    V.Frame.VolEnv.DecayOn = false;
    V.VolEnv.DecayRate = 1;
    if (V.VolEnv.Sustain < 1.0f) {
        const int d = G.C(SfGen::DecayVolEnv);
        double s = d <= -12000
            ? 0.015
            : std::max(T(d + KeyScaling(G, SfGen::KeynumToVolEnvDecay) * (60 - Key)), 0.015);
        s = std::min(s, 100.0);
        const double n = s * Fs;
        V.Frame.VolEnv.DecayOn = true;
        if (n < 3000.0) {
            V.VolEnv.DecayRate = RoundU(1500.0 / n);
            V.VolEnv.DecaySpan = 0;
        } else {
            V.VolEnv.DecaySpan = RoundW(n / 3000.0);
        }
    }
    // 13. Release.
    const int r = G.C(SfGen::ReleaseVolEnv);
    const double s = r == -12000 ? 0.015 : (r == 0 ? 1.0 : T(r));
    V.Frame.VolEnv.ReleaseRate = 1;
    if (s == 1.0) {
        V.Frame.VolEnv.ReleaseLen = SampleRate;
        V.Frame.VolEnv.ReleaseSpan = RoundW(Fs / 3000.0);
    } else {
        const double n = s * Fs;
        V.Frame.VolEnv.ReleaseLen = RoundU(n);
        if (n < 3000.0) {
            V.Frame.VolEnv.ReleaseRate = RoundU(1500.0 / n);
            V.Frame.VolEnv.ReleaseSpan = 0;
        } else {
            V.Frame.VolEnv.ReleaseSpan = RoundW(n / 3000.0);
        }
    }
}

uint32_t LfoIncrement(int F)
{
    const double hz = F != 0 ? 8.176 * T(F) : 8.176;
    return RoundU(hz * 65536.0 * 2000.0 / Fs); // 16.16 steps through the 2000-entry sine table
}

void Lfos(const TGens& G, RVoice& V)
{
    // 14. Generator 14 (unused in the standard) carries the vibrato LFO's depth to volume (read
    // unsigned, negated).
    if (G.IDef(VibLfoToVolumeGen))
        V.VibLfo.ToVolume = -static_cast<float>(G.IW(VibLfoToVolumeGen));
    V.VibLfo.On = V.VibLfo.ToVolume != 0.0f;
    V.Frame.VibLfo.Gain = 1.0f;
    // 15-17. Vibrato LFO.
    if (int v = G.C(SfGen::VibLfoToPitch); v != 0) {
        V.VibLfo.ToPitch = static_cast<float>(v);
        V.VibLfo.On = true;
        V.VibLfo.ToPitchOn = true;
    }
    if (int d = G.C(SfGen::DelayVibLfo); d != -12000)
        V.VibLfo.Delay = RoundU(T(d) * Fs);
    V.VibLfo.Inc = LfoIncrement(G.C(SfGen::FreqVibLfo));
    V.Frame.ModLfo.Gain = 1.0f;
    // 18-20. Modulation LFO.
    V.ModLfo.Inc = LfoIncrement(G.C(SfGen::FreqModLfo));
    if (int v = G.C(SfGen::ModLfoToFilterFc); v != 0)
        V.ModLfo.ToFilterFc = static_cast<float>(v) / 1200.0f;
    V.ModLfo.ToPitch = static_cast<float>(G.C(SfGen::ModLfoToPitch));
    V.ModLfo.ToVolume = static_cast<float>(G.C(SfGen::ModLfoToVolume));
    if (int d = G.C(SfGen::DelayModLfo); d > -12000)
        V.ModLfo.Delay = RoundU(T(d) * Fs);
}

void ModulationEnvelope(const TGens& G, int Vel, RVoice& V)
{
    // 21. Delay.
    if (int d = G.C(SfGen::DelayModEnv); d == 0)
        V.ModEnv.DelayEnd = SampleRate;
    else
        V.ModEnv.DelayEnd = RoundU(Fs * std::max(T(d), 0.001));
    // 22. Attack; generator 19 (unused in the standard) of the preset layer adds a velocity-scaled
    // time.
    uint32_t n;
    if (int a = G.C(SfGen::AttackModEnv); a <= -12000) {
        n = RoundU(0.001 * Fs);
    } else {
        if (G.PDef(VelToModAttackGen))
            a += (G.P(VelToModAttackGen) * Vel) / 127;
        n = a == 0 ? SampleRate : RoundU(Fs * std::max(T(a), 0.001));
    }
    V.ModEnv.AttackEnd = EndAfter(V.ModEnv.DelayEnd, n);
    V.ModEnv.AttackInc = n != 0 ? 1.0f / static_cast<float>(n) : 1.0f;
    // 23. Hold.
    V.ModEnv.HoldEnd = V.ModEnv.AttackEnd;
    if (int h = G.C(SfGen::HoldModEnv); h > -12000) {
        if (h == 0) {
            V.ModEnv.HoldEnd = EndAfter(V.ModEnv.AttackEnd, SampleRate);
        } else {
            double s = T(h);
            if (s < 0.172)
                s = 0.001;
            V.ModEnv.HoldEnd = EndAfter(V.ModEnv.AttackEnd, RoundU(Fs * s));
        }
    }
    // 24. Sustain, per mille below full.
    if (int u = G.C(SfGen::SustainModEnv); u <= 0)
        V.ModEnv.Sustain = 1.0f;
    else if (u >= 1000)
        V.ModEnv.Sustain = 0.0f;
    else
        V.ModEnv.Sustain = 1.0f - static_cast<float>(u) / 1000.0f;
    // 25-26. Decay and release: 100 steps of StepTable, one every Span samples.
    const int d = G.C(SfGen::DecayModEnv);
    const double sd = d <= -12000 ? 0.015 : std::max(T(d), 0.015);
    V.ModEnv.DecaySpan = RoundW(Fs * sd / 100.0);
    V.Frame.ModEnv.DecayCount = V.ModEnv.DecaySpan;
    const int r = G.C(SfGen::ReleaseModEnv);
    const double sr = r <= -12000 ? 0.015 : std::max(T(r), 0.015);
    V.ModEnv.ReleaseSpan = RoundW(Fs * sr / 100.0);
    V.Frame.ModEnv.ReleaseCount = V.ModEnv.ReleaseSpan;
    // 27. Depths.
    V.ModEnv.ToFilterFc = static_cast<float>(G.C(SfGen::ModEnvToFilterFc)) / 1200.0f;
    if (int v = G.C(SfGen::ModEnvToPitch); v > -12000)
        V.ModEnv.ToPitch = static_cast<float>(v);
}

void Filter(const TVoiceSource& Src, const TGens& G, RVoice& V)
{
    // 28. Cutoff in octaves above 8.176 Hz; a velocity modulator (or controller 47) to the
    // cutoff lowers it for soft notes.
    V.Filter.Fc = MaxFilterOctaves;
    V.Filter.CutoffHz = 20000;
    V.Frame.Filter.LastFcShift = 100000.0f;
    const int fc = G.C(SfGen::InitialFilterFc);
    bool found = false;
    int amt = ModAmount(Src, SfGen::InitialFilterFc, ModSrcNoteOnVelocity, 0, found);
    if (!found)
        amt = ModAmount(Src, SfGen::InitialFilterFc, 47, 1, found);
    if (amt != 0 && Src.Velocity <= 64)
        V.Filter.Fc = static_cast<float>((fc - (1.0 - Src.Velocity / 127.0) * amt) / 1200.0);
    else
        V.Filter.Fc = static_cast<float>(fc) / 1200.0f;
    if (V.Filter.Fc >= MaxFilterOctaves)
        V.Filter.Fc = MaxFilterOctaves;
    V.Filter.CutoffHz
        = static_cast<uint16_t>(std::max(20.0, std::nearbyint(8.176 * std::pow(2.0, V.Filter.Fc))));
    // 30. Resonance.
    const int q = G.C(SfGen::InitialFilterQ);
    const double Q = q > 0 ? std::pow(1.011579454, std::min(q, 300)) : 1.0;
    V.Filter.Damping = static_cast<float>(1.530734 / Q);
}

// 2, 3. Pan and exclusive class.
void PanAndClass(const TGens& G, RVoice& V)
{
    if (int p = G.C(SfGen::Pan); p != 0) {
        V.GainL = 0.5f - static_cast<float>(p) / 1000.0f;
        V.GainR = 1.0f - V.GainL;
    }
    // 3. Exclusive class.
    if (G.IDef(SfGen::ExclusiveClass))
        V.ExclusiveClass = static_cast<uint8_t>(G.I(SfGen::ExclusiveClass));
}

// 4. Start and end offsets (instrument values only); returns the start frame. The voice never
// reads outside the frames that were loaded, whatever the offsets say.
int64_t SampleRange(const TGens& G, const RSampleData& Sample, uint32_t Loaded, RVoice& V)
{
    int64_t start = G.I(SfGen::StartAddrsOffset) + 32768LL * G.I(SfGen::StartAddrsCoarseOffset);
    const int64_t end = G.I(SfGen::EndAddrsOffset) + 32768LL * G.I(SfGen::EndAddrsCoarseOffset);
    int64_t endPos = static_cast<int64_t>(Sample.NumSamples) + end;
    endPos = std::clamp<int64_t>(endPos, 0, Loaded);
    start = std::clamp<int64_t>(start, 0, Loaded - 1);
    V.EndPos = static_cast<uint32_t>(endPos);
    V.Wave = Sample.Wave.data();
    V.WaveFrames = static_cast<uint32_t>(Sample.Wave.held());
    return start;
}

// 5. Pitch: the note's distance from the root key, scaled, plus tuning, as a ratio of output to
// source sample rate.
double PitchRatio(const TGens& G, const RSampleData& Sample, int Key)
{
    const double scale = G.IDef(SfGen::ScaleTuning) ? G.I(SfGen::ScaleTuning) / 100.0 : 1.0;
    int root = G.IDef(SfGen::OverridingRootKey) ? static_cast<int>(G.IW(SfGen::OverridingRootKey))
                                                : Sample.OriginalKey;
    root = std::clamp(root, 0, 127);
    const int fine = Sample.Correction + G.P(SfGen::FineTune) + G.I(SfGen::FineTune);
    const double semis = (Key - root) * scale + G.I(SfGen::CoarseTune) + G.P(SfGen::CoarseTune);
    double ratio = 1.0;
    if (semis != 0.0)
        ratio = std::pow(2.0, -semis / 12.0);
    if (fine != 0)
        ratio = ratio * T(-fine);
    ratio = 44100.0 * ratio / Sample.SampleRate;

    return ratio;
}

// 6. Loop: loop points within the frames that were loaded.
void Loop(const TGens& G, const RSampleData& Sample, uint32_t Loaded, RVoice& V)
{
    if (G.IDef(SfGen::SampleModes)) {
        V.SampleModes = static_cast<uint8_t>(G.I(SfGen::SampleModes));
        V.Frame.Looping = (V.SampleModes & 1) != 0;
    }
    if (V.Frame.Looping) {
        int64_t ls = static_cast<int64_t>(Sample.Startloop) + G.I(SfGen::StartloopAddrsOffset)
            + 32768LL * G.I(SfGen::StartloopAddrsCoarseOffset);
        int64_t le = static_cast<int64_t>(Sample.Endloop) + G.I(SfGen::EndloopAddrsOffset)
            + 32768LL * G.I(SfGen::EndloopAddrsCoarseOffset);
        if (le > static_cast<int64_t>(Sample.NumSamples))
            le = Sample.NumSamples;
        le = std::min<int64_t>(le, Loaded);
        if (le < 1) {
            V.Frame.Looping = false; // no loop left inside the frames
        } else {
            ls = std::clamp<int64_t>(ls, 0, le - 1);
            V.LoopEnd = static_cast<int32_t>(le - 1);
            V.LoopStart = static_cast<int32_t>(ls);
            V.LoopJump = static_cast<int32_t>(ls - le);
        }
    }
}

// 7. Level: preset volume and initial attenuation (1.0046 per centibel).
void Level(const TGens& G, float Volume, RVoice& V)
{
    float a = Volume;
    if (int att = G.C(SfGen::InitialAttenuation); att != 0)
        a = a * static_cast<float>(std::pow(1.0046, -att));
    V.GainL = V.GainL * a;
    V.GainR = V.GainR * a;
}

// 29. Which targets the modulation sources reach.
void ModulationTargets(RVoice& V)
{
    V.ModEnv.ToPitchOn = V.ModEnv.ToPitch != 0.0f;
    V.ModEnv.ToFilterOn = V.ModEnv.ToFilterFc != 0.0f;
    V.ModEnv.On = V.ModEnv.ToPitchOn || V.ModEnv.ToFilterOn;
    V.ModLfo.ToFilterOn = V.ModLfo.ToFilterFc != 0.0f;
    V.ModLfo.ToPitchOn = V.ModLfo.ToPitch != 0.0f;
    V.ModLfo.ToVolumeOn = V.ModLfo.ToVolume != 0.0f;
    V.ModLfo.On = V.ModLfo.ToFilterOn || V.ModLfo.ToPitchOn || V.ModLfo.ToVolumeOn;
}

// 31. Increments: source samples per output sample, and 15-bit fixed point. At most 65535
// source samples per output sample, so that the fixed-point increment fits its 32 bits whatever
// the tuning generators say.
void Increments(double Ratio, int64_t Start, RVoice& V)
{
    V.BaseInc = std::min(1.0 / Ratio, 65535.0);
    V.CurInc = V.BaseInc.load();
    V.Frame.LastInc = 1000000.0;
    V.Frame.IncFixed = static_cast<int32_t>(std::nearbyint(32768.0 * V.BaseInc.load()));
    V.Frame.Position = Start * 32768;
}

// 33. Velocity depth from a velocity modulator to the attenuation.
void VelocityDepth(const TVoiceSource& Src, RVoice& V)
{
    V.VelDepth = 1.0f;
    bool found = false;
    const int amount = ModAmount(Src, SfGen::InitialAttenuation, ModSrcNoteOnVelocity, 0, found);
    if (found)
        V.VelDepth = static_cast<float>(1.0 - std::pow(1.011579454, -amount));
}

} // namespace

bool BuildVoice(const TVoiceSource& Src, RVoice& V, RSampleData*& Sample)
{
    V = RVoice {};
    Sample = nullptr;
    const TGens G { *Src.IG, *Src.PG };
    const int key = Src.Key, vel = Src.Velocity;

    // 1. The sample; the note start has had it loaded by the loader thread.
    RSampleData* sample = Src.Preset->Sf2->GetRSampleDataPtr(G.IW(SfGen::SampleId), false);
    if (!sample)
        return false;
    const int16_t* frames = sample->Wave.data();
    const uint32_t loaded = static_cast<uint32_t>(sample->Wave.size());
    if (!frames || loaded == 0 || sample->SampleRate == 0)
        return false; // not loaded, or a ROM sample: nothing playable
    Sample = sample;
    V.Track = Src.Channel + 1;
    V.Channel = Src.Channel;
    V.Key = Src.Key;
    V.State = VoiceKeyDown;
    V.GainL = 0.5f;
    V.GainR = 0.5f;

    PanAndClass(G, V); // 2, 3
    const int64_t start = SampleRange(G, *sample, loaded, V); // 4
    const double ratio = PitchRatio(G, *sample, key); // 5
    Loop(G, *sample, loaded, V); // 6
    Level(G, Src.Volume, V); // 7
    VolumeEnvelope(G, key, vel, V); // 8-13
    Lfos(G, V); // 14-20
    ModulationEnvelope(G, vel, V); // 21-27
    Filter(Src, G, V); // 28, 30
    ModulationTargets(V); // 29
    Increments(ratio, start, V); // 31
    V.SfId = Src.Preset->Sf2->SFID; // 32. The file, for exclusive classes.
    VelocityDepth(Src, V); // 33
    V.Active = true;
    return true;
}

} // namespace velotone
