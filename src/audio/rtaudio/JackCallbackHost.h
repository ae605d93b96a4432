#pragma once
// The low-latency output: a JACK client (through RtAudio) whose process callback runs the
// engine's buffer switch. The engine always works at 44100 Hz; when the JACK server runs at
// another rate a libsoxr converter in between keeps the pitch right (see TEngineBlockPump).
// Output goes to the first two physical playback ports (system:playback_1/2 on most systems).

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/rtaudio/EngineBlockPump.h"

class RtAudio;

namespace velotone {

class TJackCallbackHost final : public TCallbackHost {
public:
    static constexpr uint32_t EngineRate = 44100;

    TJackCallbackHost();
    ~TJackCallbackHost() override;

    // "JACK" when built with it and a server answers; empty otherwise. [main]
    std::vector<std::string> DriverList() override;
    int DriverIndex() const override { return Index; }
    // 0 opens our JACK client (not yet running), -1 closes it. False when it cannot be opened
    // (logged). [main]
    bool SetDriverIndex(int NewIndex) override;
    // Engine frames per buffer switch: the JACK period expressed at 44100 Hz (rounded up);
    // 0 while no driver is open. [any]
    uint32_t BufferSize() const override { return EngineBlock.load(std::memory_order_relaxed); }
    // The two playback ports our outputs are connected to. [main]
    std::vector<std::string> OutputChannelNames() override { return Channels; }
    bool Active() const override { return Running.load(std::memory_order_acquire); }
    // Starts or stops calling OnBufferSwitch32 (set it before). After SetActive(false) returns
    // the handler is not called any more; our JACK client plays silence until the driver is
    // closed. [main]
    void SetActive(bool On) override;
    // The server (JACK_DEFAULT_SERVER or "default"), its rate and period, and the playback ports
    // our outputs go to; zeros while no driver is open. [main]
    RCallbackHostDetails Details() override;

    // The JACK server's rate while a driver is open (0 otherwise). [main]
    uint32_t DeviceRate() const { return ServerRate; }
    // Whether the engine's blocks go through the rate converter (server not at 44100 Hz).
    bool Converting() const { return ServerRate != 0 && ServerRate != EngineRate; }
    // Engine frames rendered since the last activation. [any]
    uint64_t EngineFrames() const { return Pump.EngineFrames(); }

private:
    static int Process(void* Out, void* In, unsigned Frames, double Time, unsigned Status, void* Self);
    void CloseStream();

    std::unique_ptr<RtAudio> Audio;
    int Index = -1;
    uint32_t ServerRate = 0;
    uint32_t PeriodFrames = 0;
    std::atomic<uint32_t> EngineBlock { 0 };
    std::vector<std::string> Channels;
    TEngineBlockPump Pump;
    // Published (release) after the pump is set up; the callback reads it (acquire) first.
    std::atomic<TEngineBlockPump*> LivePump { nullptr };
    std::atomic<bool> InCallback { false };
    std::atomic<bool> Running { false };
};

} // namespace velotone
