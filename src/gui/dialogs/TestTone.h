#pragma once
// The setup dialog's test tone: after as many silent buffers as the latency setting queues, about
// two seconds of a sine that starts near 292 Hz and rises, through one wave output device, in
// buffers of the chosen block length. The window drives it with a timer (Step), so it stays
// responsive and no thread is involved. Thread: [main].

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "audio/AudioDevice.h"

namespace velotone {

class TTestTone {
public:
    static constexpr int BufferCount = 20;
    static constexpr uint32_t BufferFrames = 4096; // stereo frames, the longest block
    static constexpr uint32_t DurationMs = 2000;

    // Clock: milliseconds, steadily rising (empty: the steady clock).
    explicit TTestTone(std::function<uint32_t()> Clock = {});
    ~TTestTone();
    TTestTone(const TTestTone&) = delete;
    TTestTone& operator=(const TTestTone&) = delete;

    enum class TStart { Playing, OpenFailed };
    // Opens Device, fills the buffers of BlockMs milliseconds (15 when not one of 10..30)
    // and queues LatencyBuffers (1..18) silent ones. On a failure the device is closed again
    // and Error holds its TErrorCode as a number (0 when it gave none).
    TStart Start(std::unique_ptr<TWaveOutDevice> Device, int BlockMs, int LatencyBuffers);
    // Refills every buffer the device has played; false once the two seconds are over (the device
    // is then reset and closed). Call every millisecond or so.
    bool Step();
    // Ends at once (the dialog is closing).
    void Stop();

    bool Playing() const { return Device != nullptr; }
    int Error() const { return LastError; }
    // Frames per buffer: BlockMs * 441 / 10.
    static uint32_t FramesPerBuffer(int BlockMs);
    // Samples of the tone since Start (the n of sin(n / d)).
    uint32_t SamplesMade() const { return N; }

private:
    void Fill(int Buffer);
    void Finish();
    uint32_t Now() const;

    std::function<uint32_t()> Clock;
    std::unique_ptr<TWaveOutDevice> Device;
    std::array<RFrameBlock, BufferCount> Blocks {};
    std::vector<int16_t> Memory; // BufferCount buffers of BufferFrames stereo frames
    uint32_t Frames = 0;
    uint32_t N = 0; // sample counter
    float D = 24.0f; // divisor, shrinking by 0.99999 per sample
    int W = 0; // the buffer waited for
    int K = 0; // the buffer written last
    uint32_t T0 = 0;
    int LastError = 0;
};

} // namespace velotone
