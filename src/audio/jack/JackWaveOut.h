#pragma once
// Wave output over JACK: the render thread queues blocks of 16-bit stereo frames, and the
// process callback of the program's JACK client plays them on the ports "out_left" and
// "out_right", converted to the server's rate when it does not run at 44100 Hz. A block is
// marked done once its last frame has been taken; with nothing queued the ports play silence.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/WaveBlockQueue.h"
#include "audio/jack/EngineBlockPump.h"
#include "jack/JackClient.h"

namespace velotone {

// The JACK wave outputs: one entry while a server answers (or our client is open). [main]
std::vector<std::string> JackWaveOutputNames();

class TJackWaveOut final : public TWaveOutDevice, private TJackPart {
public:
    static constexpr const char* DeviceName = "JACK";

    TJackWaveOut();
    ~TJackWaveOut() override;

    // Fails with Busy when open already, NoDevice when no server answers, Unsupported for a
    // rate other than 44100 Hz, Failed when the ports cannot be registered. [main]
    TStatus Open(uint32_t SampleRate) override;
    void Write(RFrameBlock& Block) override { Queue.Push(Block); } // [render]
    void Reset() override { Queue.ReturnAll(); } // [main]
    // Removes the ports and returns every queued block. [main]
    void Close() override;
    std::string Name() const override { return DeviceName; }
    bool Lost() const override;
    bool Available() override { return JackServerAnswers(); }
    uint64_t Xruns() const override;

    const TWaveBlockQueue& Blocks() const { return Queue; }
    // Full names of our two output ports while open. [main]
    std::vector<std::string> OwnPorts() const;

private:
    static constexpr uint32_t ChunkFrames = 256; // engine frames taken from the queue at a time

    void Process(jack_nframes_t Frames) noexcept override;
    void TakeFromQueue(float* const* Out, uint32_t Frames) noexcept;

    std::shared_ptr<TJackClient> Client;
    jack_port_t* Ports[2] = { nullptr, nullptr };
    uint64_t XrunsAtOpen = 0;
    TWaveBlockQueue Queue;
    TEngineBlockPump Pump;
    TCallbackHost::TBufferSwitch Take; // what the pump calls for each chunk
    std::vector<int16_t> Chunk; // ChunkFrames stereo frames, sized at construction
};

} // namespace velotone
