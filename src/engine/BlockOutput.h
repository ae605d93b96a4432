#pragma once
// TBlockOutput: the callback port of a host that owns the audio callback (the offline renderer, a
// plugin). The engine installs its buffer handler as on any callback host; the host then asks
// for one block at a time with Pull, which runs the handler on the host's thread. No driver and
// no thread of its own: nothing depends on a clock.
//
// Threads: SetActive and Active from any thread; Pull on the host's audio thread [audio], never
// on the render thread. The handler is installed and removed while no Pull runs.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"

namespace velotone {

class TBlockOutput final : public TCallbackHost {
public:
    explicit TBlockOutput(uint32_t BlockFrames)
        : Frames(std::max<uint32_t>(BlockFrames, 1))
    {
    }

    std::vector<std::string> DriverList() override { return { "host" }; }
    int DriverIndex() const override { return 0; }
    bool SetDriverIndex(int Index) override { return Index == 0; }
    uint32_t BufferSize() const override { return Frames; }
    std::vector<std::string> OutputChannelNames() override { return { "left", "right" }; }
    bool Active() const override { return IsActive.load(std::memory_order_acquire); }
    void SetActive(bool On) override { IsActive.store(On, std::memory_order_release); }

    // [audio] One block of BufferSize() frames into Left and Right. Runs the handler when the
    // port is active and one is installed; otherwise writes silence and returns false.
    bool Pull(float* Left, float* Right) noexcept
    {
        if (!Active() || !OnBufferSwitch32) {
            std::fill(Left, Left + Frames, 0.0f);
            std::fill(Right, Right + Frames, 0.0f);
            return false;
        }
        float* channels[2] = { Left, Right };
        OnBufferSwitch32(channels, 2, Frames);
        return true;
    }

private:
    const uint32_t Frames;
    std::atomic<bool> IsActive { false };
};

} // namespace velotone
