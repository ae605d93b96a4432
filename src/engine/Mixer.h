#pragma once
// Render-thread state of block rendering: the stereo mix, the per-channel accumulation
// buffers, the block peaks, the reverb and the voice renderer's working memory. Owned by TRender;
// sized once, never reallocated while rendering. The rows of the channel buffers and the wheel
// values are sized for the largest block but take memory only for the frames blocks use. [render]

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/EngineState.h"
#include "engine/RenderVoices.h"
#include "engine/RenderWorker.h"
#include "engine/ZeroedRows.h"
#include "reverb/fReeverbModule.h"

namespace velotone {

struct TMixer {
    uint32_t BlockFrames = 1024; // frames per block, at most MaxBlockFrames
    std::array<float, MaxBlockFrames> MixL {}, MixR {};
    // Rows one cache line longer than a block: rows of exactly 16 KB would all fall into the
    // same cache sets, and the voices of 16 channels adding into them would evict each other.
    static constexpr uint32_t ChannelRowFloats = MaxBlockFrames + 16;
    TZeroedRows<float, ChannelRowFloats> ChannelBufL { NumChannels };
    TZeroedRows<float, ChannelRowFloats> ChannelBufR { NumChannels };
    bool ChannelActive[NumChannels] {}; // the channel had a voice at block start
    // The slots of the voices active at block start, in slot order, and their channels: each
    // rendering thread walks these instead of every slot.
    uint16_t ActiveSlots[NumVoices] {};
    uint8_t ActiveChannels[NumVoices] {};
    int NumActive = 0;
    int ChannelLoad[NumChannels] {}; // its sample streams at block start (a stereo voice: two)
    uint32_t ChannelFilled[NumChannels] {}; // frames of its buffers that may hold sums
    // Mod-wheel depth (ChModulation.Value) of a ramping channel at each frame of the block:
    // frame k sees the value after k ramp steps. Filled only where WheelRamping is set.
    TZeroedRows<float, MaxBlockFrames> WheelValues { NumChannels };
    bool WheelRamping[NumChannels] {};
    float WheelStart[NumChannels] {}; // the depth at block start
    uint32_t WheelSettled[NumChannels] {}; // first frame from which WheelValues stay the same
    int32_t PeakL = 0, PeakR = 0; // largest |output| of the block before clipping
    float EndThreshold = 0.02f; // envelope level under which a fading voice ends
    std::atomic<bool> ReverbOn { true }; // [main] writes
    int32_t DisplayInterval = 0; // blocks between display hand-offs
    int32_t DisplayCountdown = 0; // MixOut counts it down; whoever publishes the display resets it
    TfReeverb Reverb;
    // How voices are rendered: the kernels (nullptr: the best this processor runs), or frame by
    // frame through RenderVoiceReference when ReferencePath is set (tests compare the two).
    const TVoiceKernels* Kernels = nullptr;
    bool ReferencePath = false;
    TVoiceScratch VoiceScratch;
    // A second thread that takes the voices of some channels (nullptr: this thread renders all).
    // Created and dropped by TRender::Start while no block renders.
    std::unique_ptr<TRenderWorker> Worker;
};

// Renders one block: prepares it, advances every active voice over BlockFrames frames,
// mixes the channels and, unless the engine is halted, converts the mix into BlockFrames
// interleaved 16-bit frames at Out (MixOut). Returns true when the display countdown ran out
// in this block: the caller then hands PeakL/PeakR and the voice counts to the window, clears
// the peaks and sets DisplayCountdown back to DisplayInterval. No allocation, no locks, no
// I/O. [render]
bool RenderBlock(TEngine& E, TMixer& M, int16_t* Out) noexcept;

// The final conversion of MixL/MixR (reverb, gains, rounding, clipping, peaks) into
// BlockFrames little-endian frames at Out, left then right. Returns true when the display
// countdown ran out. [render]
bool MixOut(TEngine& E, TMixer& M, int16_t* Out) noexcept;

} // namespace velotone
