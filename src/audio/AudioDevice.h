#pragma once
// The engine's view of the audio output. Two modes:
//  - wave output: the render thread queues blocks of 16-bit stereo frames in order and the
//    device marks each block done when it has been played (TWaveOutDevice);
//  - callback: the device calls back for each buffer and the engine renders inside that
//    callback (TCallbackHost, the low-latency path).
// The core depends only on this header; back ends (RtAudio, JACK, files, test fakes)
// implement it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velotone {

// One ring slot as the device sees it.
struct TWaveHeader {
    const int16_t* Data = nullptr; // interleaved L/R frames
    uint32_t BufferLength = 0; // bytes (frames * 4)
    std::atomic<bool> Done { false }; // set by the device when played (or returned by Reset)
    bool Prepared = false;
};

// Error codes returned by Open (0 = success). They are shown to the user as
// "waveOutOpen error %d".
enum : int {
    WaveErrNone = 0,
    WaveErrNoDevice = 2, // no such device / no audio system
    WaveErrAllocated = 4, // device busy
    WaveErrBadFormat = 32, // the device refuses 44100 Hz 16-bit stereo
    WaveErrOpenFailed = 1, // anything else
};

class TWaveOutDevice {
public:
    virtual ~TWaveOutDevice() = default;
    // Opens for SampleRate frames per second, 16-bit stereo. [main]
    virtual int Open(uint32_t SampleRate) = 0;
    virtual void Prepare(TWaveHeader& Header) = 0; // [main]
    virtual void Unprepare(TWaveHeader& Header) = 0; // [main]
    // Queues one block after those already queued; Done is cleared here and set when
    // the block has been played. Must not block for long. [render]
    virtual void Write(TWaveHeader& Header) = 0;
    // Stops playing and marks every queued block done. [main]
    virtual void Reset() = 0;
    virtual void Close() = 0; // [main]
    virtual std::string Name() const = 0;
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
    virtual std::vector<std::string> DriverList() = 0; // low-latency APIs present, e.g. "JACK"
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
};

} // namespace velotone
