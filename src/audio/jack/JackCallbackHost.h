#pragma once
// The low-latency output: the audio ports "out_left" and "out_right" of our JACK client, whose
// process callback runs the engine's buffer switch. The engine always works at 44100 Hz; when
// the JACK server runs at another rate a libsoxr converter in between keeps the pitch right
// (see TEngineBlockPump). A change of the server's period is followed without a pause: the
// pump serves any number of frames per period.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"
#include "audio/jack/EngineBlockPump.h"
#include "jack/JackClient.h"

namespace velotone {

class TJackCallbackHost final : public TCallbackHost, private TJackPart {
public:
    static constexpr uint32_t EngineRate = 44100;
    static constexpr const char* LeftPortName = "out_left";
    static constexpr const char* RightPortName = "out_right";

    TJackCallbackHost();
    ~TJackCallbackHost() override;

    // "JACK" when a server answers (or our client is open); empty otherwise. [main]
    std::vector<std::string> DriverList() override;
    int DriverIndex() const override { return Index; }
    // 0 registers our two outputs on the program's JACK client (connected to the first two
    // playback ports when AutoConnect is set; they play silence until SetActive(true)); -1
    // removes them. False when no server answers (logged). [main]
    bool SetDriverIndex(int NewIndex) override;
    // Engine frames per buffer switch: the period at open expressed at 44100 Hz (rounded up);
    // 0 while no driver is open. [any]
    uint32_t BufferSize() const override { return EngineBlock.load(std::memory_order_relaxed); }
    // The playback ports our outputs were connected to at open (none without AutoConnect). [main]
    std::vector<std::string> OutputChannelNames() override { return Channels; }
    // The server we are connected to, its rate and period, and where our outputs go; all zero
    // while no driver is open. [main]
    RCallbackHostDetails Details() override;
    bool Active() const override { return Running.load(std::memory_order_acquire); }
    // Starts or stops calling OnBufferSwitch32 (set it before). After SetActive(false) returns
    // the handler is not called any more; the outputs play silence until the driver is closed.
    // [main]
    void SetActive(bool On) override;
    bool Lost() const override;
    uint64_t Xruns() const override;

    // The JACK server's rate while a driver is open (0 otherwise). [main]
    uint32_t DeviceRate() const { return ServerRate; }
    // Whether the engine's blocks go through the rate converter (server not at 44100 Hz).
    bool Converting() const { return ServerRate != 0 && ServerRate != EngineRate; }
    // Engine frames rendered since the last activation. [any]
    uint64_t EngineFrames() const { return Pump.EngineFrames(); }
    // Full names of our two output ports while a driver is open. [main]
    std::vector<std::string> OwnPorts() const;

private:
    void Process(jack_nframes_t Frames) noexcept override;
    void CloseDriver();

    std::shared_ptr<TJackClient> Client;
    jack_port_t* Ports[2] = { nullptr, nullptr };
    int Index = -1;
    uint32_t ServerRate = 0;
    uint32_t PeriodFrames = 0; // at open: the pump's largest chunk
    uint64_t XrunsAtOpen = 0;
    std::atomic<uint32_t> EngineBlock { 0 };
    std::vector<std::string> Channels;
    TEngineBlockPump Pump;
    // Published (release) after the pump is set up; the process callback reads it (acquire).
    std::atomic<TEngineBlockPump*> LivePump { nullptr };
    std::atomic<bool> InCallback { false };
    std::atomic<bool> Running { false };
};

} // namespace velotone
