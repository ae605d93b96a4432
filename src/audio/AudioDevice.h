#pragma once
// The engine's audio output port, declared here so that the back ends (RtAudio, JACK,
// PipeWire, files, test fakes) need this one header and not the engine. Two modes:
//  - block output: the render thread queues blocks of 16-bit stereo frames in order and the
//    device marks each block done when it has been played (TWaveOutDevice);
//  - callback: the device calls back for each buffer and the engine renders inside that
//    callback (TCallbackHost, the low-latency path).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/Result.h"

namespace velotone {

// One block of interleaved 16-bit stereo frames (left, right). The engine sets Frames and
// FrameCount when it opens the device; the device only reads them and sets Done.
struct RFrameBlock {
    static constexpr uint32_t Channels = 2;
    const int16_t* Frames = nullptr; // FrameCount frames of Channels samples each
    uint32_t FrameCount = 0;
    std::atomic<bool> Done { false }; // set by the device when played (or returned by Reset)

    std::span<const int16_t> Samples() const noexcept { return { Frames, size_t(FrameCount) * Channels }; }
};

class TWaveOutDevice {
public:
    virtual ~TWaveOutDevice() = default;
    // Opens for SampleRate frames per second, 16-bit stereo. Fails with NoDevice (no such
    // device, or no sound server answers), Busy (another program holds it), Unsupported (it
    // does not play this format) or Failed. [main]
    virtual TStatus Open(uint32_t SampleRate) = 0;
    // Queues one block after those already queued; Done is cleared here and set when
    // the block has been played. Must not block for long. [render]
    virtual void Write(RFrameBlock& Block) = 0;
    // Stops playing and marks every queued block done. [main]
    virtual void Reset() = 0;
    virtual void Close() = 0; // [main]
    virtual std::string Name() const = 0;

    // True once the open device has gone away (its sound server stopped, the card was
    // unplugged): it plays nothing more until it is closed and opened again. [any]
    virtual bool Lost() const { return false; }
    // Whether Open would find the device now; asked while it is lost, before opening it again.
    // [main]
    virtual bool Available() { return true; }
    // Buffers the sound system reported as late (xruns) since Open. [any]
    virtual uint64_t Xruns() const { return 0; }
    // Whether blocks play at the audio rate; a device that writes them as fast as it can (a
    // file) says no, and the engine then does not hold its pace to the wall clock. [main]
    virtual bool RealTime() const { return true; }
    // Connect our outputs to the system's playback ports at Open (sound servers with a
    // patchbay; the others ignore it). Set before Open. [main]
    bool AutoConnect = true;
};

// What the setup dialog shows about an open low-latency output ("Show ASIO details").
struct RCallbackHostDetails {
    std::string Server; // the sound server's name, when it has one
    uint32_t SampleRate = 0; // the server's frames per second; 0 when not known
    uint32_t PeriodFrames = 0; // the server's frames per callback; 0 when not known
    std::vector<std::string> Ports; // where our two outputs go
};

// Callback mode. The host calls OnBufferSwitch32 on its own (real-time) thread once per
// buffer with one float array of BufferSize() values per output channel; the handler fills
// channels 0 and 1 with full scale +-1.0.
class TCallbackHost {
public:
    using TBufferSwitch = std::function<void(float* const* OutBuffer, int Channels, uint32_t Frames)>;

    virtual ~TCallbackHost() = default;
    // The drivers, each at the index "ASIOOutputPort" stores for it (e.g. "JACK", "PipeWire").
    virtual std::vector<std::string> DriverList() = 0;
    // Whether driver Index could be opened now (its server answers). [main]
    virtual bool DriverAnswers(int Index)
    {
        return Index >= 0 && Index < static_cast<int>(DriverList().size());
    }
    virtual int DriverIndex() const = 0;
    virtual bool SetDriverIndex(int Index) = 0; // opens the driver; false when it fails
    virtual uint32_t BufferSize() const = 0; // frames per callback buffer (engine side, 44.1 kHz)
    virtual std::vector<std::string> OutputChannelNames() = 0;
    virtual bool Active() const = 0;
    virtual void SetActive(bool On) = 0; // starts or stops the stream
    // The open driver's figures for the user (a host that knows no more tells its buffer size). [main]
    virtual RCallbackHostDetails Details() { return { {}, 0, BufferSize(), OutputChannelNames() }; }
    // Set before SetActive(true); called on the host's thread.
    TBufferSwitch OnBufferSwitch32;

    // True once the open driver has gone away (its server stopped): it calls nothing more
    // until it is closed (SetDriverIndex(-1)) and opened again. [any]
    virtual bool Lost() const { return false; }
    // Buffers the driver reported as late (xruns) since it was opened. [any]
    virtual uint64_t Xruns() const { return 0; }
    // Connect our outputs to the system's playback ports when the driver opens. Set before
    // SetDriverIndex. [main]
    bool AutoConnect = true;
    // The block length in milliseconds a driver that chooses its own period asks for (the
    // settings' block length); 0: the driver's own choice. Set before SetDriverIndex. [main]
    uint32_t WantedBlockMs = 0;
};

} // namespace velotone
