#include "audio/jack/EngineBlockPump.h"

#include <algorithm>
#include <cstring>

#include <soxr.h>

#include "common/Log.h"

namespace velotone {

uint32_t EngineBlockFrames(uint32_t DeviceFrames, uint32_t DeviceRate, uint32_t EngineRate) noexcept
{
    if (DeviceRate == 0)
        return 1;
    const uint64_t period = (uint64_t(DeviceFrames) * EngineRate + DeviceRate - 1) / DeviceRate;
    uint64_t block = period;
    if (DeviceRate != EngineRate && period > MaxConvertedBlock) {
        const uint64_t blocks = (period + MaxConvertedBlock - 1) / MaxConvertedBlock;
        block = (period + blocks - 1) / blocks;
    }
    return static_cast<uint32_t>(std::clamp<uint64_t>(block, 1, 4096));
}

TEngineBlockPump::TEngineBlockPump() = default;

TEngineBlockPump::~TEngineBlockPump()
{
    Release();
}

void TEngineBlockPump::Release()
{
    if (Resampler) {
        soxr_delete(Resampler);
        Resampler = nullptr;
    }
}

bool TEngineBlockPump::Setup(uint32_t EngineRate, uint32_t DeviceRate, uint32_t Block,
    uint32_t MaxDeviceFrames, const TCallbackHost::TBufferSwitch* RenderFn)
{
    Release();
    Render = RenderFn;
    BlockFrames = std::max<uint32_t>(Block, 1);
    MaxChunk = std::max<uint32_t>(MaxDeviceFrames, 1);
    EngineL.assign(BlockFrames, 0.0f);
    EngineR.assign(BlockFrames, 0.0f);
    PendingOffset = PendingFrames = 0;
    Rendered.store(0, std::memory_order_relaxed);

    // One chunk plus everything one engine block can add at the device rate, with room to spare.
    const uint64_t perBlock = (uint64_t(BlockFrames) * DeviceRate + EngineRate - 1) / EngineRate;
    FifoCapacity = static_cast<uint32_t>(MaxChunk + 2 * perBlock + 64);
    Fifo.assign(size_t(FifoCapacity) * 2, 0.0f);
    FifoFrames = 0;

    if (EngineRate == DeviceRate)
        return true;

    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_I);
    // 20-bit quality with a minimum-phase filter: its delay is a fraction of the linear-phase
    // filter's, which adds several milliseconds to every note in callback mode. The phase is part
    // of the recipe; given as a flag it would select the variable-rate converter, which holds
    // back about 5 ms more and allocates while it runs.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
    // Going up in rate, the transition band may reach past the engine's Nyquist frequency: it
    // then leaves only images above 22 kHz, and the shorter filter holds back about a third
    // less. Going down it must end there, or the top of the band would fold back.
    if (DeviceRate > EngineRate)
        quality.stopband_begin = 1.05;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1); // no worker threads on the audio thread
    // The smallest DFT blocks: the converter then hands out its frames in small steps instead of
    // bursts of a thousand, which the FIFO would hold as delay.
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    Resampler = soxr_create(EngineRate, DeviceRate, 2, &error, &io, &quality, &runtime);
    if (error || !Resampler) {
        LogFmt("soxr_create %u -> %u Hz failed: %s", EngineRate, DeviceRate, error ? error : "unknown");
        Release();
        return false;
    }
    // Warm-up with silence, pulled as the device pulls: the converter's buffers reach the sizes
    // of this block length and period here rather than in the first callbacks (small periods
    // need about 16,000 engine frames for that). What comes out is dropped.
    const TCallbackHost::TBufferSwitch* engine = Render;
    Render = nullptr;
    std::vector<float> scratchL(MaxChunk), scratchR(MaxChunk);
    for (int i = 0; i < 32 || Rendered.load(std::memory_order_relaxed) < 16384; ++i)
        FillChunk(scratchL.data(), scratchR.data(), MaxChunk);
    Render = engine;
    PendingOffset = PendingFrames = 0;
    FifoFrames = 0;
    Rendered.store(0, std::memory_order_relaxed);
    return true;
}

void TEngineBlockPump::RenderBlock() noexcept
{
    float* channels[2] = { EngineL.data(), EngineR.data() };
    if (Render && *Render) {
        try {
            (*Render)(channels, 2, BlockFrames);
        } catch (...) {
            LogRt("engine buffer switch threw; block replaced by silence");
            std::fill(EngineL.begin(), EngineL.end(), 0.0f);
            std::fill(EngineR.begin(), EngineR.end(), 0.0f);
        }
    } else {
        std::fill(EngineL.begin(), EngineL.end(), 0.0f);
        std::fill(EngineR.begin(), EngineR.end(), 0.0f);
    }
    Rendered.fetch_add(BlockFrames, std::memory_order_relaxed);
    PendingOffset = 0;
    PendingFrames = BlockFrames;
}

bool TEngineBlockPump::Convert() noexcept
{
    const uint32_t space = FifoCapacity - FifoFrames;
    float* out = Fifo.data() + size_t(FifoFrames) * 2;
    if (!Resampler) {
        const uint32_t n = std::min(space, PendingFrames);
        for (uint32_t i = 0; i < n; ++i) {
            out[2 * i] = EngineL[PendingOffset + i];
            out[2 * i + 1] = EngineR[PendingOffset + i];
        }
        PendingOffset += n;
        PendingFrames -= n;
        FifoFrames += n;
        return n > 0;
    }
    const float* in[2] = { EngineL.data() + PendingOffset, EngineR.data() + PendingOffset };
    size_t used = 0, made = 0;
    if (soxr_process(Resampler, in, PendingFrames, &used, out, space, &made) != nullptr)
        return false;
    PendingOffset += static_cast<uint32_t>(used);
    PendingFrames -= static_cast<uint32_t>(used);
    FifoFrames += static_cast<uint32_t>(made);
    return used > 0 || made > 0;
}

void TEngineBlockPump::FillChunk(float* Left, float* Right, uint32_t Frames) noexcept
{
    // A converter that makes no progress must not hang the audio thread.
    int stalls = 0;
    while (FifoFrames < Frames && stalls < 4) {
        if (PendingFrames == 0)
            RenderBlock();
        stalls = Convert() ? 0 : stalls + 1;
    }
    const uint32_t n = std::min(Frames, FifoFrames);
    for (uint32_t i = 0; i < n; ++i) {
        Left[i] = Fifo[2 * i];
        Right[i] = Fifo[2 * i + 1];
    }
    std::fill(Left + n, Left + Frames, 0.0f);
    std::fill(Right + n, Right + Frames, 0.0f);
    FifoFrames -= n;
    if (FifoFrames > 0)
        std::memmove(Fifo.data(), Fifo.data() + size_t(n) * 2, size_t(FifoFrames) * 2 * sizeof(float));
}

void TEngineBlockPump::Fill(float* Left, float* Right, uint32_t Frames) noexcept
{
    while (Frames > 0) {
        const uint32_t chunk = std::min(Frames, MaxChunk);
        FillChunk(Left, Right, chunk);
        Left += chunk;
        Right += chunk;
        Frames -= chunk;
    }
}

} // namespace velotone
