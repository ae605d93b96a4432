#include "engine/NoteStart.h"

#include <algorithm>
#include <cmath>

#include "common/Log.h"
#include "engine/Controllers.h"
#include "engine/GeneratorValues.h"
#include "engine/VoiceBuild.h"
#include "engine/VoiceControl.h"
#include "soundfont/SampleLoader.h"
#include "soundfont/Sf2File.h"

namespace velotone {
namespace {

bool InRange(const genAmountType& Range, int Value)
{
    return Range.ranges.byLo <= Value && Value <= Range.ranges.byHi;
}

// The percussion channel plays bank 128 unless a bank select chose a drum bank above it.
void DrumBankRule(TEngine& E, uint8_t Channel)
{
    if (Channel == PercussionChannel && E.ChannelTable[Channel].Bank.load() < 128)
        E.ChannelTable[Channel].Bank = 128;
}

// Calls Zone(Split, GlobalSplit, IG, PG) for every instrument split of P that plays Key at
// Velocity, in layer order and split order, with its instrument and preset generator tables;
// stops when Zone returns false. Without WithGens the tables are not built and Zone(SampleIndex)
// gets only the split's sample (what IG would say).
template <bool WithGens = true, typename F>
void ForEachZone(const RPresetData& P, uint8_t Key, uint8_t Velocity, F&& Zone)
{
    const RPresetLayersData& globalLayer = P.Layers[0];
    const size_t numLayers = std::min<size_t>(P.numLayers, P.Layers.size());
    for (size_t l = 1; l < numLayers; ++l) {
        const RPresetLayersData& layer = P.Layers[l];
        genAmountType range;
        GetLayerGen(layer, GenKeyRange, range);
        if (!InRange(range, Key))
            continue;
        GetLayerGen(layer, GenVelRange, range);
        if (!InRange(range, Velocity))
            continue;
        const RInstData* inst = layer.InstDat.load();
        if (!inst || inst->SplitIGENs.empty())
            continue; // a layer without instrument plays nothing

        TGenSlots pg;
        if constexpr (WithGens) {
            pg = globalLayer.Gens;
            for (int g = 0; g < NumGenerators; ++g)
                if (layer.Gens[g].defined)
                    pg[g] = layer.Gens[g];
        }

        const RInstGenList& globalSplit = inst->SplitIGENs[0];
        const size_t numSplits = std::min<size_t>(inst->numSplits, inst->SplitIGENs.size());
        for (size_t s = 1; s < numSplits; ++s) {
            const RInstGenList& split = inst->SplitIGENs[s];
            GetSplitGen(split, GenKeyRange, range);
            if (!InRange(range, Key))
                continue;
            GetSplitGen(split, GenVelRange, range);
            if (!InRange(range, Velocity))
                continue;
            if constexpr (WithGens) {
                TGenSlots ig = globalSplit.Gens;
                for (uint8_t loopGen : { SfGen::StartloopAddrsOffset, SfGen::EndloopAddrsOffset,
                         SfGen::StartloopAddrsCoarseOffset, SfGen::EndloopAddrsCoarseOffset })
                    ig[loopGen] = sfInstGenListX {}; // the global split's loop offsets do not apply
                for (int g = 0; g < NumGenerators; ++g)
                    if (split.Gens[g].defined)
                        ig[g] = split.Gens[g];
                if (!Zone(split, globalSplit, ig, pg))
                    return;
            } else {
                const sfInstGenListX& sample = split.Gens[GenSampleID].defined
                    ? split.Gens[GenSampleID]
                    : globalSplit.Gens[GenSampleID];
                if (!Zone(static_cast<size_t>(sample.genAmount.wAmount)))
                    return;
            }
        }
    }
}

// True when every sample the note plays is loaded or can never be; asks the loader thread for
// the others.
bool NoteSamplesReady(TEngine& E, const RPresetData& P, uint8_t Key, uint8_t Velocity)
{
    TSf2Riff* font = P.Sf2;
    if (!font)
        return true;
    bool ready = true;
    ForEachZone<false>(P, Key, Velocity, [&](size_t index) {
        const RSampleData* sample = font->GetRSampleDataPtr(static_cast<int>(index), false);
        if (!sample || sample->SampleRate == 0)
            return true; // no such sample, or a ROM sample: never played
        switch (font->SampleState(index)) {
        case ESampleState::NotLoaded:
            // A full queue: asked again at the next drain. Loaded meanwhile by a prefetch: ready.
            E.Loader.RequestSample(*font, index);
            if (const ESampleState now = font->SampleState(index);
                now == ESampleState::NotLoaded || now == ESampleState::Queued)
                ready = false;
            break;
        case ESampleState::Queued:
            ready = false;
            break;
        case ESampleState::Loaded:
        case ESampleState::Unplayable:
            break;
        }
        return true;
    });
    return ready;
}

// True when some zone of the note has a sample BuildVoice can play: the note gives a voice.
bool NoteHasVoices(const RPresetData& P, uint8_t Key, uint8_t Velocity)
{
    bool any = false;
    ForEachZone<false>(P, Key, Velocity, [&](size_t index) {
        const RSampleData* sample = P.Sf2->GetRSampleDataPtr(static_cast<int>(index), false);
        any = sample && sample->Wave.data() && !sample->Wave.empty() && sample->SampleRate != 0;
        return !any;
    });
    return any;
}

// NoteSamplesReady; with WaitForLoader (offline rendering) it waits for the loader until the
// samples are there, so the note starts now as it would have with samples read on the spot.
bool SamplesReadyOrWait(TEngine& E, const RPresetData& P, uint8_t Key, uint8_t Velocity)
{
    for (;;) {
        const uint32_t seen = E.Loader.Finished();
        if (NoteSamplesReady(E, P, Key, Velocity))
            return true;
        if (!E.WaitForLoader.load(std::memory_order_relaxed))
            return false;
        E.Loader.WaitForProgress(seen);
    }
}

// Folds the left half of each stereo pair into the voice of its right half. The pair plays
// with the right half's pitch, loop and envelopes; a left half shorter than the right ends the
// voice where it ends (an unlooped voice) or reads as silence past its frames (a looped one).
void FoldStereoPairs(TEngine& E, int Count)
{
    for (int r = 0; r < Count; ++r) {
        RVoice& right = E.Scratch[r];
        const RSampleData* rs = E.ScratchSample[r];
        if (!right.Active.load() || rs->SampleType != 2)
            continue;
        for (int l = 0; l < Count; ++l) {
            if (l == r)
                continue;
            RVoice& left = E.Scratch[l];
            const RSampleData* ls = E.ScratchSample[l];
            if (!left.Active.load() || ls->Indx != rs->SampleLink || ls->SampleType != 4)
                continue;
            right.GainL2 = left.GainL;
            right.GainR2 = left.GainR;
            right.Wave2 = left.Wave;
            right.Wave2Frames = static_cast<uint32_t>(ls->Wave.held());
            right.EndPos2 = left.EndPos;
            right.Stereo = true;
            left.Active = false;
            break;
        }
    }
}

} // namespace

void ApplyKeyGain(const TEngine& E, RVoice& V) noexcept
{
    const float k = E.ChKeyGain[V.Channel.load()][V.Key.load() & 0x7F].load();
    V.OutGainL = k * V.GainL;
    V.OutGainR = k * V.GainR;
    if (V.Stereo) {
        V.OutGainL2 = k * V.GainL2;
        V.OutGainR2 = k * V.GainR2;
    }
}

int StartNote(TEngine& E, const RPresetData* P, uint8_t Channel, uint8_t Key, uint8_t Velocity)
{
    if (!P || P->numLayers == 0 || P->Layers.empty()) {
        static TLogRate rate; // the note is tried again at every block
        LogRtFmtLimited(rate, "Bad preset for note %d in track %d", Key, Channel + 1);
        return 0;
    }
    int count = 0;
    try {
        const float volume = E.ChPresetVolume[Channel & 0x0F];
        ForEachZone(*P, Key, Velocity,
            [&](const RInstGenList& Split, const RInstGenList& GlobalSplit, const TGenSlots& IG,
                const TGenSlots& PG) {
                if (count >= MaxNoteVoices)
                    return false; // further matching zones of this note are not played
                TVoiceSource src { P, &Split, &GlobalSplit, &IG, &PG, volume, Channel, Key, Velocity };
                if (BuildVoice(src, E.Scratch[count], E.ScratchSample[count]))
                    ++count;
                return true;
            });
        FoldStereoPairs(E, count);
    } catch (...) {
        E.EngineHalted = true;
        return 0;
    }
    return count;
}

namespace {

// The channel's preset, loaded now when the channel has none (program 0 when its own program
// has none); nullptr when there is none to play.
const RPresetData* PresetToPlay(TEngine& E, uint8_t c)
{
    if (!E.ChannelPreset[c].load()) {
        DrumBankRule(E, c);
        LoadChannelProgram(E, E.ChannelTable[c].Program.load(), c);
    }
    if (!E.ChannelPreset[c].load()) {
        DrumBankRule(E, c);
        LoadChannelProgram(E, 0, c);
        const RPresetData* preset = E.ChannelPreset[c].load();
        if (!preset || preset->numLayers == 0)
            return nullptr;
    }
    return E.ChannelPreset[c].load();
}

// Kills the voices of V's exclusive class from the same file and, with overlapping notes turned
// off, releases the channel's voices on the same key.
void MakeRoom(TEngine& E, const RVoice& v, uint8_t c, uint8_t key)
{
    TVoiceSlots<NumVoices>& slots = E.Slots;
    if (v.ExclusiveClass > 0)
        slots.ForEachInClass(v.ExclusiveClass, [&](int s) {
            RVoice& w = E.Voices[s];
            if (w.Active.load() && w.ExclusiveClass == v.ExclusiveClass && w.SfId == v.SfId)
                KillVoice(E, w);
        });
    if (E.TurnOffOverlapping)
        slots.ForEachOnKey(c, key, [&](int s) {
            RVoice& w = E.Voices[s];
            if (w.Active.load() && w.Channel.load() == c && w.Key.load() == key)
                ReleaseVoice(E, w, false);
        });
}

// The mod wheel borrows the LFO that does not already move the pitch.
void AssignWheel(TEngine& E, RVoice& v, uint8_t c)
{
    v.WheelDepth = &E.ChModulation[c];
    v.WheelLfo = WheelNone;
    if (v.VibLfo.ToPitch == 0.0f) {
        v.VibLfo.On = true;
        v.WheelLfo = WheelVibLfo;
    } else if (v.ModLfo.ToPitch == 0.0f) {
        v.ModLfo.On = true;
        v.WheelLfo = WheelModLfo;
    }
    v.WheelOn = v.WheelLfo != WheelNone;
}

// The channel's cutoff override, and the filter's coefficients as the voice starts.
void FilterAtStart(const TEngine& E, RVoice& v, uint8_t c)
{
    if (E.ChCutoffOverride[c] > 0) {
        v.Filter.Fc = E.ChCutoffOverride[c];
        v.Filter.CutoffHz = static_cast<uint16_t>(
            std::min(20000.0, std::nearbyint(8.176 * std::pow(2.0, static_cast<double>(v.Filter.Fc)))));
    }
    if (v.Filter.CutoffHz < 20)
        v.Filter.CutoffHz = 20;
    v.Frame.Filter.On = v.Filter.CutoffHz < MaxFilterFreq;
    if (v.Frame.Filter.On) {
        const float k = E.T.CutoffTable[v.Filter.CutoffHz];
        const float a = v.Filter.Damping * k;
        const float b = k * k;
        v.Frame.Filter.A0 = 1.0f / (b + a + 1.0f);
        v.Frame.Filter.B1 = (2.0f - 2.0f * b) * v.Frame.Filter.A0;
        v.Frame.Filter.B2 = (b - a + 1.0f) * v.Frame.Filter.A0;
        v.FltHist[0] = v.FltHist[1] = 0.0f;
        if (v.Stereo) {
            v.Frame.Filter.A20 = v.Frame.Filter.A0;
            v.Frame.Filter.B21 = v.Frame.Filter.B1;
            v.Frame.Filter.B22 = v.Frame.Filter.B2;
        }
    }
}

// Velocity, key pressure, bend, wheel, filter and end of a scratch voice placed on channel c.
void ChannelValues(TEngine& E, RVoice& v, uint8_t c, uint8_t vel, int16_t bend)
{
    v.Channel = c;
    const float g = 1.0f - E.T.VelocityTable[vel] * v.VelDepth;
    v.GainL *= g;
    v.GainR *= g;
    if (v.Stereo) {
        v.GainL2 *= g;
        v.GainR2 *= g;
    }
    ApplyKeyGain(E, v);
    if (bend != 0)
        v.BendCents = -static_cast<double>(bend) * E.ChBendScale[c];
    v.CurInc = v.BaseInc.load() * TimecentsToSeconds(-v.BendCents.load());
    AssignWheel(E, v, c);
    FilterAtStart(E, v, c);
    if (v.Stereo && v.EndPos2 < v.EndPos)
        v.EndPos = v.EndPos2; // a pair ends with its shorter half
}

} // namespace

ENoteOn HandleNoteOn(TEngine& E, const RMidiEvent& Event)
{
    const uint8_t c = Event.Channel & 0x0F;
    const uint8_t key = Event.Data1 & 0x7F;
    const uint8_t vel = Event.Data2 & 0x7F;

    const RPresetData* preset = PresetToPlay(E, c);
    if (!preset)
        return ENoteOn::NoVoices;
    if (preset->numLayers > 0 && !preset->Layers.empty() && !SamplesReadyOrWait(E, *preset, key, vel))
        return ENoteOn::LoadingSamples;

    IndexVoiceSlots(E);
    TVoiceSlots<NumVoices>& slots = E.Slots;
    // A full table drops every voice of the note: they are not built, only whether the note has
    // any is asked (a note without one is tried again, as below). A flood of note-ons costs the
    // render cycle little once the table is full.
    if (slots.LowestFree() < 0 && preset->numLayers > 0 && !preset->Layers.empty()) {
        bool any = false;
        try {
            any = NoteHasVoices(*preset, key, vel);
        } catch (...) {
            E.EngineHalted = true;
            return ENoteOn::Halted;
        }
        return any ? ENoteOn::Done : ENoteOn::NoVoices;
    }

    const int n = StartNote(E, preset, c, key, vel);
    if (E.EngineHalted.load())
        return ENoteOn::Halted;
    if (n == 0)
        return ENoteOn::NoVoices;

    const uint32_t stopAt = static_cast<uint32_t>(E.MaxNoteLength) * SampleRate;
    const int16_t bend = E.ChPitchBend[c].load();
    for (int i = 0; i < n; ++i) {
        RVoice& v = E.Scratch[i];
        if (!v.Active.load())
            continue; // the left half of a folded stereo pair
        v.StopAt = stopAt;
        v.OnTime = Event.Time;

        // The lowest free slot: the slot decides the order in which the channel sums its voices.
        const int slot = slots.LowestFree();
        if (slot < 0)
            return ENoteOn::Done; // the table is full: the remaining voices of the note are dropped

        MakeRoom(E, v, c, key);
        ChannelValues(E, v, c, vel, bend);

        // The slot is free: fill it, then publish it as active.
        RVoice& target = E.Voices[slot];
        v.Active = false;
        target = v;
        target.Active.store(true, std::memory_order_release);
        slots.MarkActive(slot, c, key, target.ExclusiveClass);
    }
    return ENoteOn::Done;
}

} // namespace velotone
