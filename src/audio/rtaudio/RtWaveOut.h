#pragma once
// Wave output over RtAudio: the render thread queues blocks of 16-bit stereo frames in order,
// RtAudio's callback copies them out and marks each block done once its last frame has gone
// to the sound system. With nothing queued the device plays silence.
//
// A device that goes away (PulseAudio stopped, an ALSA card unplugged) makes RtAudio's worker
// report a write error per buffer without waiting: those errors turn the device lost (one log
// line), and from then on its callback keeps the pace of the buffers it no longer plays, so
// neither RtAudio's thread nor the render thread spins until the device is closed.

#include <atomic>
#include <memory>
#include <string>

#include "audio/AudioDevice.h"
#include "audio/StreamHealth.h"
#include "audio/WaveBlockQueue.h"

class RtAudio;

namespace velotone {

class TRtWaveOut final : public TWaveOutDevice {
public:
    // Frames per RtAudio callback: the granularity at which blocks are marked done.
    static constexpr unsigned DeviceBufferFrames = 512;

    // Device is an index of ListWaveOutputs(); 0 is the system's default output.
    explicit TRtWaveOut(int Device = 0);
    ~TRtWaveOut() override;

    // Fails with NoDevice when the index names no device (or no sound system answers), Busy
    // when already open, Unsupported when the rate is refused, Failed otherwise. The stream
    // runs from here on. [main]
    TStatus Open(uint32_t SampleRate) override;
    void Write(RFrameBlock& Block) override { Queue.Push(Block); } // [render]
    void Reset() override { Queue.ReturnAll(); } // [main]
    // Stops the stream and returns every queued block. [main]
    void Close() override;
    std::string Name() const override { return DeviceName; }
    bool Lost() const override { return Health.Lost(); }
    // The entry of this device's index is listed. [main]
    bool Available() override;
    uint64_t Xruns() const override { return Health.Xruns(); }

    const TWaveBlockQueue& Blocks() const { return Queue; }

    // An error RtAudio reported: from the stream's worker (Device set) it counts towards the
    // device's health; from elsewhere it is only logged. [audio] [main]
    static void ReportError(int Type, const std::string& Text, TRtWaveOut* Device) noexcept;

private:
    static int Callback(void* Out, void* In, unsigned Frames, double Time, unsigned Status, void* Self);

    int Device;
    std::string DeviceName;
    int Api = -1; // RtAudio::Api of the entry opened last
    std::unique_ptr<RtAudio> Audio;
    TWaveBlockQueue Queue;
    TStreamHealth Health;
    std::atomic<int> LoggedErrors { 0 }; // error lines written since Open
};

} // namespace velotone
