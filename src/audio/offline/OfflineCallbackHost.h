#pragma once
// TOfflineCallbackHost: a callback host with no driver and no thread of its own. The engine
// installs its buffer handler as with any host; the owner then asks for one buffer at a time
// (Pull), which runs the handler on the owner's thread and turns the two float channels back
// into interleaved 16-bit frames. Rendering is therefore as fast as the engine and exactly
// reproducible: nothing depends on a clock.
//
// Threads: SetActive and Active may be called from any thread (the engine's render thread
// activates the host); Pull runs on the owner's thread [owner], which must not be the render
// thread. The handler is installed and removed by the engine while no Pull is running.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"

namespace velotone {

// The 16-bit sample a host float stands for (the engine divides each sample by 32767).
// Returns false, and 0 in Sample, for a value that is not a number or lies off the 16-bit grid.
bool FloatToSample(float Value, int16_t& Sample) noexcept;

class TOfflineCallbackHost final : public TCallbackHost {
public:
    // Frames per buffer, at least 1.
    explicit TOfflineCallbackHost(uint32_t Frames);

    std::vector<std::string> DriverList() override { return { "offline" }; }
    int DriverIndex() const override { return 0; }
    bool SetDriverIndex(int Index) override { return Index == 0; }
    uint32_t BufferSize() const override { return Frames; }
    std::vector<std::string> OutputChannelNames() override { return { "left", "right" }; }
    bool Active() const override { return IsActive.load(std::memory_order_acquire); }
    void SetActive(bool On) override { IsActive.store(On, std::memory_order_release); }

    // [owner] One buffer of BufferSize() frames into Out (left, right interleaved). Runs the
    // handler when the host is active and one is installed; otherwise writes silence and
    // returns false. No allocation.
    bool Pull(int16_t* Out) noexcept;

    // [owner] Samples that FloatToSample refused so far (written as 0).
    uint64_t ConversionFailures() const { return Failures; }

private:
    const uint32_t Frames;
    std::vector<float> Left, Right;
    std::atomic<bool> IsActive { false };
    uint64_t Failures = 0;
};

} // namespace velotone
