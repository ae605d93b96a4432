// Voices in groups and chunks: plan, interpolate, filter side by side, add in slot order.
#include "engine/RenderVoices.h"

#include <algorithm>

#include "engine/Mixer.h"

namespace velotone {

namespace {

// One voice of a group.
struct RGroupVoice {
    RVoice* V;
    int Lane; // its first sample stream; a stereo pair uses Lane + 1 for the linked sample
    bool Stereo;
    // Set from the plan's Ended after each chunk: later chunks skip the voice, and Render then
    // clears its Active flag.
    bool Ended;
    float* BufL;
    float* BufR;
    // GainL and GainR scale the voice's own sample; GainL2 and GainR2 scale the linked sample of a
    // stereo pair.
    float GainL, GainR, GainL2, GainR2;
    const int16_t* Wave;
    const int16_t* Wave2;
    uint32_t WaveFrames; // the sample's frames in memory: reads beyond them give silence
    uint32_t Wave2Frames; // the linked sample's frames: reads beyond them give silence
};

// Where a voice reads its wheel depth: the record WheelDepth points at, which is its
// channel's ChModulation.
RPlanBlock PlanBlock(const TEngine& E, const TMixer& M, TVoiceScratch& S, const RVoice& V) noexcept
{
    RPlanBlock b;
    b.EndThreshold = M.EndThreshold;
    b.Lfo = &S.LfoFactors;
    // Without a wheel the plan carries only the end threshold and the LFO factors.
    if (!V.WheelOn || V.WheelDepth == nullptr)
        return b;
    const RSmoothParam* first = E.ChModulation.data();
    // A pointer into ChModulation gives the channel by its offset, e.g. first + 3 is channel 3,
    // and the mixer's block values for that channel are used; the ramp values are used only while
    // that channel's wheel is ramping.
    if (V.WheelDepth >= first && V.WheelDepth < first + NumChannels) {
        const auto c = static_cast<size_t>(V.WheelDepth - first);
        b.WheelConst = M.WheelStart[c];
        if (M.WheelRamping[c]) {
            b.WheelValues = M.WheelValues[c];
            b.WheelSettled = M.WheelSettled[c];
        }
    } else {
        // A depth held elsewhere is read once and stays constant over the block.
        b.WheelConst = V.WheelDepth->Value;
    }
    return b;
}

// Gathers voices until their streams fill MaxFilterLanes lanes, keeps each lane's filter history
// in Hist while the group renders, and writes state back to the voices in Render.
class TGroup {
public:
    TGroup(TEngine& E, TMixer& M, TVoiceScratch& S, const TVoiceKernels& K)
        : E(E)
        , M(M)
        , S(S)
        , K(K)
    {
    }

    // A stereo voice needs two lanes: with 15 of 16 lanes taken, a mono voice fits and a stereo
    // one does not.
    bool Fits(const RVoice& V) const noexcept { return Lanes + (V.Stereo ? 2 : 1) <= MaxFilterLanes; }
    bool Empty() const noexcept { return Count == 0; }

    // Call only after Fits: Voices, Planners and Hist are indexed by Count and Lanes without a
    // bounds check.
    void Add(RVoice& V) noexcept
    {
        const uint8_t channel = V.Channel.load();
        RGroupVoice& g = Voices[Count];
        g = { &V, Lanes, V.Stereo, false, M.ChannelBufL[channel], M.ChannelBufR[channel], V.OutGainL,
            V.OutGainR, V.OutGainL2, V.OutGainR2, V.Wave, V.Wave2, V.WaveFrames, V.Wave2Frames };
        S.Planners[Count].Load(E, V, PlanBlock(E, M, S, V));
        Hist[g.Lane][0] = V.FltHist[0];
        Hist[g.Lane][1] = V.FltHist[1];
        if (g.Stereo) {
            Hist[g.Lane + 1][0] = V.Flt2Hist[0];
            Hist[g.Lane + 1][1] = V.Flt2Hist[1];
        }
        Lanes += g.Stereo ? 2 : 1;
        ++Count;
    }

    // Renders every chunk of the block, then returns filter history and planner state to each
    // voice and empties the group for reuse.
    void Render(uint32_t Frames) noexcept
    {
        for (uint32_t first = 0; first < Frames; first += PlanChunkFrames)
            Chunk(first, std::min(PlanChunkFrames, Frames - first));
        for (int v = 0; v < Count; ++v) {
            RGroupVoice& g = Voices[v];
            RVoice& voice = *g.V;
            voice.FltHist[0] = Hist[g.Lane][0];
            voice.FltHist[1] = Hist[g.Lane][1];
            if (g.Stereo) {
                voice.Flt2Hist[0] = Hist[g.Lane + 1][0];
                voice.Flt2Hist[1] = Hist[g.Lane + 1][1];
            }
            S.Planners[v].Store();
            if (g.Ended)
                voice.Active.store(false, std::memory_order_release);
        }
        Count = 0;
        Lanes = 0;
    }

private:
    void Chunk(uint32_t First, uint32_t Frames) noexcept
    {
        // Plan and interpolate each voice still sounding.
        bool live[MaxFilterLanes] {};
        for (int v = 0; v < Count; ++v) {
            RGroupVoice& g = Voices[v];
            if (g.Ended)
                continue;
            live[v] = true;
            RFramePlan& plan = S.Plans[v];
            S.Planners[v].Plan(First, Frames, plan);
            K.Interpolate(g.Wave, g.WaveFrames, plan, plan.Frames, S.Samples[g.Lane]);
            // Frames past the voice's planned end are zeroed, because the filter runs over the
            // whole chunk and would otherwise read stale samples.
            std::fill(S.Samples[g.Lane] + plan.Frames, S.Samples[g.Lane] + Frames, 0.0f);
            if (g.Stereo) {
                K.Interpolate(g.Wave2, g.Wave2Frames, plan, plan.Frames, S.Samples[g.Lane + 1]);
                std::fill(S.Samples[g.Lane + 1] + plan.Frames, S.Samples[g.Lane + 1] + Frames, 0.0f);
            }
        }

        // The filter, on the streams whose filter runs at some frame of the chunk.
        RFilterLane lanes[MaxFilterLanes];
        int numLanes = 0;
        for (int v = 0; v < Count; ++v) {
            if (!live[v])
                continue;
            const RGroupVoice& g = Voices[v];
            const RFramePlan& plan = S.Plans[v];
            // A voice whose filter is off and never changes in this chunk skips the filter, and
            // its Hist stays as it was.
            if (!plan.FilterOn && plan.NumChanges == 0)
                continue;
            for (int half = 0; half < (g.Stereo ? 2 : 1); ++half) {
                const int lane = g.Lane + half;
                RFilterLane& l = lanes[numLanes++];
                l.Samples = S.Samples[lane];
                l.On = plan.FilterOn;
                l.Linked = half == 1;
                l.A0 = l.Linked ? plan.A20 : plan.A0;
                l.B1 = l.Linked ? plan.B21 : plan.B1;
                l.B2 = l.Linked ? plan.B22 : plan.B2;
                l.Changes = plan.Changes;
                l.NumChanges = plan.NumChanges;
                l.Hist0 = Hist[lane][0];
                l.Hist1 = Hist[lane][1];
            }
        }
        if (numLanes > 0) {
            K.Filter(lanes, numLanes, Frames);
            for (int l = 0; l < numLanes; ++l) {
                // The lane is recovered from the buffer's offset in the contiguous Samples rows: a
                // pointer to Samples[3] lies 3 × PlanChunkFrames floats in, giving lane 3.
                const int lane
                    = static_cast<int>(lanes[l].Samples - S.Samples[0]) / static_cast<int>(PlanChunkFrames);
                Hist[lane][0] = lanes[l].Hist0;
                Hist[lane][1] = lanes[l].Hist1;
            }
        }

        // Into the channels, in slot order; a pair adds its own sample, then the linked one.
        for (int v = 0; v < Count; ++v) {
            if (!live[v])
                continue;
            RGroupVoice& g = Voices[v];
            const RFramePlan& plan = S.Plans[v];
            K.Accumulate(g.BufL + First, g.BufR + First, S.Samples[g.Lane], g.GainL, g.GainR, plan.Frames);
            if (g.Stereo)
                K.Accumulate(
                    g.BufL + First, g.BufR + First, S.Samples[g.Lane + 1], g.GainL2, g.GainR2, plan.Frames);
            // Set after the adding, so the frames of the chunk in which the voice ends still reach
            // the channel.
            g.Ended = plan.Ended;
        }
    }

    TEngine& E;
    TMixer& M;
    TVoiceScratch& S;
    const TVoiceKernels& K;
    RGroupVoice Voices[MaxFilterLanes] {};
    float Hist[MaxFilterLanes][2] {};
    int Count = 0;
    int Lanes = 0;
};

} // namespace

// Slot order is kept across groups: a voice that does not fit makes the current group render
// first, then starts the next group.
void RenderVoices(
    TEngine& E, TMixer& M, TVoiceScratch& S, uint32_t ChannelMask, const TVoiceKernels& K) noexcept
{
    const uint32_t frames = std::min(M.BlockFrames, MaxBlockFrames);
    TGroup group(E, M, S, K);
    for (int i = 0; i < M.NumActive; ++i) {
        if (!((ChannelMask >> M.ActiveChannels[i]) & 1u))
            continue;
        RVoice& v = E.Voices[M.ActiveSlots[i]];
        // Voices that stopped since the active list was built are skipped.
        if (!v.Active.load(std::memory_order_acquire))
            continue;
        if (!group.Fits(v))
            group.Render(frames);
        group.Add(v);
    }
    // The last, partly filled group is rendered here.
    if (!group.Empty())
        group.Render(frames);
}

} // namespace velotone
