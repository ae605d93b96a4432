#pragma once
// Feeds a callback device that asks for any number of frames at its own rate from an engine
// that renders fixed blocks at 44100 Hz. When the rates differ a streaming libsoxr converter
// sits in between; converted frames wait in a small FIFO until the device takes them. Blocks
// are rendered only as the device needs them, so the engine keeps its real-time pace.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/AudioDevice.h"

struct soxr;

namespace velotone {

// The engine's block for a device period of DeviceFrames at DeviceRate. Without conversion, one
// block per period. With conversion a period's worth of engine frames does not divide into the
// device's frames, so converted audio is left over after each period, less than one block, and
// a note waits behind it: the period's worth is cut into blocks of at most MaxConvertedBlock
// engine frames, which keeps that wait under 3 ms whatever the period.
inline constexpr uint32_t MaxConvertedBlock = 128;
uint32_t EngineBlockFrames(uint32_t DeviceFrames, uint32_t DeviceRate, uint32_t EngineRate) noexcept;

class TEngineBlockPump {
public:
    TEngineBlockPump();
    ~TEngineBlockPump();
    TEngineBlockPump(const TEngineBlockPump&) = delete;
    TEngineBlockPump& operator=(const TEngineBlockPump&) = delete;

    // Sizes every buffer and, when EngineRate != DeviceRate, sets up the converter and runs
    // silence through it so that its own buffers reach their working size here rather than in
    // the first callbacks. Render is called with BlockFrames frames per call and must outlive
    // the pump's use. Returns false when the converter cannot be created (logged). [main]
    bool Setup(uint32_t EngineRate, uint32_t DeviceRate, uint32_t BlockFrames, uint32_t MaxDeviceFrames,
        const TCallbackHost::TBufferSwitch* Render);

    // Fills Frames frames of Left and Right at the device rate. Frames above MaxDeviceFrames are
    // served in several passes. No allocation (the converter keeps the sizes of Setup). [audio]
    void Fill(float* Left, float* Right, uint32_t Frames) noexcept;

    bool Converting() const noexcept { return Resampler != nullptr; }
    // Engine frames rendered since Setup (any thread).
    uint64_t EngineFrames() const noexcept { return Rendered.load(std::memory_order_relaxed); }

private:
    void FillChunk(float* Left, float* Right, uint32_t Frames) noexcept;
    void RenderBlock() noexcept;
    bool Convert() noexcept; // moves pending engine frames through the converter into the FIFO
    void Release();

    const TCallbackHost::TBufferSwitch* Render = nullptr;
    soxr* Resampler = nullptr;
    uint32_t BlockFrames = 0;
    uint32_t MaxChunk = 0;
    std::vector<float> EngineL, EngineR; // one engine block
    uint32_t PendingOffset = 0, PendingFrames = 0; // part of the engine block not yet converted
    std::vector<float> Fifo; // interleaved L/R frames at the device rate
    uint32_t FifoFrames = 0, FifoCapacity = 0;
    std::atomic<uint64_t> Rendered { 0 };
};

} // namespace velotone
