#pragma once
// A wave output over a loaded low-latency driver (TCallbackHost): queued 16-bit blocks are
// played by the driver's own buffer switch. The setup dialog's test tone uses it while the
// engine is stopped and the driver (JACK) keeps its ports and connections.

#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/WaveBlockQueue.h"

namespace velotone {

class TCallbackWaveOut final : public TWaveOutDevice {
public:
    // Host must outlive this object; Name is what the user is shown ("JACK").
    TCallbackWaveOut(TCallbackHost& Host, std::string Name);
    ~TCallbackWaveOut() override;

    // Fails with NoDevice when the host has no driver loaded, Busy when it is running already
    // (the engine plays), Unsupported for a rate other than 44100 Hz. [main]
    TStatus Open(uint32_t SampleRate) override;
    void Write(RFrameBlock& Block) override { Queue.Push(Block); } // [render]
    void Reset() override { Queue.ReturnAll(); } // [main]
    // Stops the host's stream and returns every queued block. [main]
    void Close() override;
    std::string Name() const override { return DeviceName; }
    bool Lost() const override { return Host.Lost(); }
    uint64_t Xruns() const override { return Host.Xruns(); }

private:
    static constexpr uint32_t MaxFrames = 4096; // the largest engine buffer a host asks for

    void Take(float* const* Out, int Channels, uint32_t Frames) noexcept; // [host's thread]

    TCallbackHost& Host;
    std::string DeviceName;
    bool IsOpen = false;
    TWaveBlockQueue Queue;
    std::vector<int16_t> Chunk; // MaxFrames stereo frames, sized at construction
};

} // namespace velotone
