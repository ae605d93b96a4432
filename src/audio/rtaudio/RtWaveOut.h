#pragma once
// Wave output over RtAudio: the render thread queues blocks of 16-bit stereo frames in order,
// RtAudio's callback copies them out and marks each block done once its last frame has gone
// to the sound system. With nothing queued the device plays silence.

#include <memory>
#include <string>

#include "audio/AudioDevice.h"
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

    // TWaveError::NoDevice when the index names no device (or no sound system answers),
    // TWaveError::Allocated when already open, TWaveError::BadFormat when the rate is refused,
    // TWaveError::OpenFailed otherwise. The stream runs from here on. [main]
    TWaveError Open(uint32_t SampleRate) override;
    void Write(TWaveHeader& Header) override { Queue.Push(Header); } // [render]
    void Reset() override { Queue.ReturnAll(); } // [main]
    // Stops the stream and returns every queued block. [main]
    void Close() override;
    std::string Name() const override { return DeviceName; }

    const TWaveBlockQueue& Blocks() const { return Queue; }

private:
    static int Callback(void* Out, void* In, unsigned Frames, double Time, unsigned Status, void* Self);

    int Device;
    std::string DeviceName;
    std::unique_ptr<RtAudio> Audio;
    TWaveBlockQueue Queue;
};

} // namespace velotone
