// One block of the render cycle: block preparation, the voices, the channel mix, MixOut.
#include <algorithm>

#include "engine/Mixer.h"
#include "engine/RenderVoices.h"
#include "engine/VoiceControl.h"
#include "engine/VoiceRenderReference.h"

namespace velotone {

namespace {

constexpr int CrowdedVoices = 80; // above this many, fading voices end sooner
constexpr uint32_t AllChannels = (1u << NumChannels) - 1;
constexpr int WorkerMinStreams = 4; // below, handing work over costs more than it saves

// Counts the active voices (a stereo voice twice), lists them and flags the channels that have one.
int CountVoices(TEngine& E, TMixer& M) noexcept
{
    std::fill(std::begin(M.ChannelActive), std::end(M.ChannelActive), false);
    std::fill(std::begin(M.ChannelLoad), std::end(M.ChannelLoad), 0);
    int count = 0;
    M.NumActive = 0;
    for (int slot = 0; slot < NumVoices; ++slot) {
        const RVoice& v = E.Voices[slot];
        if (!v.Active.load(std::memory_order_acquire))
            continue;
        const uint8_t channel = v.Channel.load();
        M.ActiveSlots[M.NumActive] = static_cast<uint16_t>(slot);
        M.ActiveChannels[M.NumActive] = channel;
        ++M.NumActive;
        M.ChannelActive[channel] = true;
        M.ChannelLoad[channel] += v.Stereo ? 2 : 1;
        count += v.Stereo ? 2 : 1;
    }
    return count;
}

// Above the polyphony limit every voice not held by its key goes into its fast release;
// killed voices still render this block.
void LimitPolyphony(TEngine& E, int Count) noexcept
{
    if (Count <= E.Live.MaxPolyphony.load(std::memory_order_relaxed))
        return;
    for (RVoice& v : E.Voices) {
        if (v.Active.load(std::memory_order_acquire) && v.State.load() != VoiceKeyDown)
            KillVoice(E, v);
    }
}

// The mod-wheel depth of each sounding channel for every frame: a ramping channel's
// ChModulation advances once per frame, and frame k sees the value after k steps.
void PrepareWheel(TEngine& E, TMixer& M, uint32_t Frames) noexcept
{
    for (int c = 0; c < NumChannels; ++c) {
        RSmoothParam& wheel = E.ChModulation[c];
        M.WheelStart[c] = wheel.Value;
        M.WheelRamping[c] = M.ChannelActive[c] && wheel.Ramping;
        if (!M.WheelRamping[c])
            continue;
        M.WheelSettled[c] = Frames;
        for (uint32_t k = 0; k < Frames; ++k) {
            // Once the ramp is over the value stays for the rest of the block.
            if (!wheel.Ramping && M.WheelSettled[c] == Frames)
                M.WheelSettled[c] = k;
            M.WheelValues[c][k] = wheel.Value;
            wheel.Advance();
        }
    }
}

// Where a voice reads its wheel depth: the record WheelDepth points at, which is its
// channel's ChModulation.
void WheelSource(const TEngine& E, const TMixer& M, const RVoice& V, RVoiceBlock& B) noexcept
{
    B.WheelValues = nullptr;
    B.WheelConst = 0.0f;
    if (!V.WheelOn || V.WheelDepth == nullptr)
        return;
    const RSmoothParam* first = E.ChModulation.data();
    if (V.WheelDepth >= first && V.WheelDepth < first + NumChannels) {
        const auto c = static_cast<size_t>(V.WheelDepth - first);
        B.WheelConst = M.WheelStart[c];
        if (M.WheelRamping[c])
            B.WheelValues = M.WheelValues[c];
    } else {
        B.WheelConst = V.WheelDepth->Value;
    }
}

// Every voice frame by frame over the whole block, one after another.
void RenderVoicesReference(TEngine& E, TMixer& M, uint32_t Frames) noexcept
{
    RVoiceBlock block;
    block.Frames = Frames;
    block.EndThreshold = M.EndThreshold;
    for (RVoice& v : E.Voices) {
        if (!v.Active.load(std::memory_order_acquire))
            continue;
        const uint8_t channel = v.Channel.load();
        block.BufL = M.ChannelBufL[channel];
        block.BufR = M.ChannelBufR[channel];
        WheelSource(E, M, v, block);
        RenderVoiceReference(E, v, block);
    }
}

// Zeroes the frames of the channel buffers that voices add into this block, and those still
// holding the sums of an earlier block (so a silent channel reads as silence).
void ClearChannelBuffers(TMixer& M, uint32_t Frames) noexcept
{
    for (int c = 0; c < NumChannels; ++c) {
        const uint32_t used = M.ChannelActive[c] ? Frames : 0;
        const uint32_t clear = std::max(used, M.ChannelFilled[c]);
        std::fill_n(M.ChannelBufL[c], clear, 0.0f);
        std::fill_n(M.ChannelBufR[c], clear, 0.0f);
        M.ChannelFilled[c] = used;
    }
}

// Weights each sounding channel by volume x expression and its pan gains into MixL/MixR;
// the three ramps advance once per frame.
void MixChannels(TEngine& E, TMixer& M, uint32_t Frames) noexcept
{
    float* const mixL = M.MixL.data();
    float* const mixR = M.MixR.data();
    for (int c = 0; c < NumChannels; ++c) {
        if (!M.ChannelActive[c])
            continue;
        RSmoothParam& volume = E.ChVolume[c];
        RSmoothParam& expression = E.ChExpression[c];
        RPanParam& pan = E.ChPan[c];
        const float* const bufL = M.ChannelBufL[c];
        const float* const bufR = M.ChannelBufR[c];
        uint32_t k = 0;
        for (; k < Frames && (volume.Ramping || expression.Ramping || pan.Ramping); ++k) {
            const float g = volume.Value * expression.Value;
            mixL[k] += bufL[k] * (g * pan.Left);
            mixR[k] += bufR[k] * (g * pan.Right);
            volume.Advance();
            expression.Advance();
            pan.Advance();
        }
        // No ramp left: the gains hold for the rest of the block.
        const float g = volume.Value * expression.Value;
        const float gl = g * pan.Left;
        const float gr = g * pan.Right;
        for (; k < Frames; ++k) {
            mixL[k] += bufL[k] * gl;
            mixR[k] += bufR[k] * gr;
        }
    }
}

} // namespace

bool RenderBlock(TEngine& E, TMixer& M, int16_t* Out) noexcept
{
    const uint32_t frames = std::min(M.BlockFrames, MaxBlockFrames);

    // 1-5: block preparation.
    std::fill_n(M.MixL.begin(), frames, 0.0f);
    std::fill_n(M.MixR.begin(), frames, 0.0f);
    const int count = CountVoices(E, M);
    E.ActiveVoices.store(count, std::memory_order_relaxed);
    LimitPolyphony(E, count);
    M.EndThreshold = count > CrowdedVoices ? 0.05f : 0.02f;
    ClearChannelBuffers(M, frames);
    PrepareWheel(E, M, frames);

    // 6: the voices, in slot order; with a worker, groups of channels claimed by two threads.
    const TVoiceKernels& kernels = M.Kernels ? *M.Kernels : VoiceKernels();
    if (M.ReferencePath) {
        RenderVoicesReference(E, M, frames);
    } else if (const RChannelGroups groups
               = M.Worker && count >= WorkerMinStreams ? ChannelGroups(M.ChannelLoad) : RChannelGroups {};
               groups.Count > 1) {
        M.Worker->Render(E, M, groups, M.VoiceScratch, kernels);
    } else {
        RenderVoices(E, M, M.VoiceScratch, AllChannels, kernels);
    }

    // 7: channel mix and output.
    MixChannels(E, M, frames);
    if (E.EngineHalted.load(std::memory_order_acquire))
        return false;
    return MixOut(E, M, Out);
}

} // namespace velotone
