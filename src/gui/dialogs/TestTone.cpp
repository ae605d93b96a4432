/*
 * Plays the test tone on a ring of BufferCount blocks, all cut from the one Memory vector. Start
 * opens the device and queues the first latency blocks silent. Each Step then waits on block W:
 * every time the device marks it Done, W and K move on, the next block is filled with sine samples
 * and queued. This goes on until DurationMs have passed since Start, when Finish resets, closes
 * and drops the device; Playing reports whether a device is still held.
 */
#include "gui/dialogs/TestTone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace velotone {

TTestTone::TTestTone(std::function<uint32_t()> ClockFn)
    : Clock(std::move(ClockFn))
    , Memory(size_t(BufferCount) * BufferFrames * RFrameBlock::Channels)
{
}

TTestTone::~TTestTone()
{
    Stop();
}

uint32_t TTestTone::FramesPerBuffer(int BlockMs)
{
    switch (BlockMs) {
    case 10:
    case 12:
    case 15:
    case 20:
    case 30:
        break;
    default:
        BlockMs = 15;
    }
    // At 44100 Hz: 15 ms gives 15 * 441 / 10 = 661 frames, 30 ms gives 1323.
    return static_cast<uint32_t>(BlockMs * 441 / 10);
}

uint32_t TTestTone::Now() const
{
    if (Clock)
        return Clock();
    using namespace std::chrono;
    // Cut to 32 bits; Step's unsigned difference Now() - T0 still holds across a wrap.
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

TTestTone::TStart TTestTone::Start(std::unique_ptr<TWaveOutDevice> NewDevice, int BlockMs, int LatencyBuffers)
{
    Stop();
    Frames = FramesPerBuffer(BlockMs);
    N = 0;
    D = 24.0f;
    const TStatus opened
        = NewDevice ? NewDevice->Open(44100) : TStatus(Fail(TErrorCode::NoDevice, "no audio output"));
    LastError = opened ? 0 : static_cast<int>(opened.Code());
    if (!opened)
        return TStart::OpenFailed;

    for (int i = 0; i < BufferCount; ++i) {
        int16_t* data = Memory.data() + static_cast<size_t>(i) * BufferFrames * RFrameBlock::Channels;
        std::fill_n(data, size_t(Frames) * RFrameBlock::Channels, int16_t(0));
        RFrameBlock& b = Blocks[static_cast<size_t>(i)];
        b.Frames = data;
        b.FrameCount = Frames;
        b.Done = false;
    }
    Device = std::move(NewDevice);
    // Clamped to 1..18, so at least two of the 20 blocks are never queued at the start.
    const int latency = LatencyBuffers < 1 ? 1 : (LatencyBuffers > 18 ? 18 : LatencyBuffers);
    for (int i = 0; i < latency; ++i)
        Device->Write(Blocks[static_cast<size_t>(i)]);
    // K is the last queued block and W the first; Step waits for W and refills after K.
    K = latency - 1;
    W = 0;
    T0 = Now();
    return TStart::Playing;
}

void TTestTone::Fill(int Buffer)
{
    int16_t* out = Memory.data() + static_cast<size_t>(Buffer) * BufferFrames * RFrameBlock::Channels;
    for (uint32_t f = 0; f < Frames; ++f) {
        // sin(n / d) with the divisor kept in single precision and shrunk in extended precision,
        // rounded to the nearest integer with halves to even.
        const long double x = static_cast<long double>(N) / static_cast<long double>(D);
        const auto s = static_cast<int16_t>(std::nearbyint(5000.0L * std::sin(x)));
        out[2 * f] = s;
        out[2 * f + 1] = s;
        ++N;
        D = static_cast<float>(static_cast<long double>(D) * 0.99999L);
    }
}

bool TTestTone::Step()
{
    if (!Device)
        return false;
    // The flag is read with acquire ordering before the block is refilled.
    while (Blocks[static_cast<size_t>(W)].Done.load(std::memory_order_acquire)) {
        W = (W + 1) % BufferCount;
        K = (K + 1) % BufferCount;
        Fill(K);
        Device->Write(Blocks[static_cast<size_t>(K)]);
        // Checked after each refill, so the tone can run a block or so past the two seconds.
        if (Now() - T0 > DurationMs) {
            Finish();
            return false;
        }
    }
    return true;
}

void TTestTone::Finish()
{
    if (!Device)
        return;
    Device->Reset();
    Device->Close();
    Device.reset();
}

void TTestTone::Stop()
{
    Finish();
}

} // namespace velotone
