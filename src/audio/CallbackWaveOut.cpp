/*
 * Plays queued 16-bit stereo blocks through a callback host. Open installs Take as the host's
 * 32-bit buffer switch and then activates the host. Write queues blocks, and the host's thread
 * pulls them through Take, which converts them to float per channel.
 */
#include "audio/CallbackWaveOut.h"

#include <algorithm>

namespace velotone {

TCallbackWaveOut::TCallbackWaveOut(TCallbackHost& CallbackHost, std::string Name)
    : Host(CallbackHost)
    , DeviceName(std::move(Name))
    , Chunk(size_t(MaxFrames) * 2)
{
}

TCallbackWaveOut::~TCallbackWaveOut()
{
    Close();
}

TStatus TCallbackWaveOut::Open(uint32_t SampleRate)
{
    if (IsOpen || Host.Active())
        return Fail(TErrorCode::Busy, DeviceName + " is in use");
    if (SampleRate != 44100)
        return Fail(TErrorCode::Unsupported, DeviceName + " plays 44100 Hz only");
    if (Host.DriverIndex() < 0 || Host.BufferSize() == 0)
        return Fail(TErrorCode::NoDevice, DeviceName + " is not loaded");
    Host.OnBufferSwitch32
        = [this](float* const* Out, int Channels, uint32_t Frames) { Take(Out, Channels, Frames); };
    Host.SetActive(true);
    IsOpen = true;
    return {};
}

void TCallbackWaveOut::Close()
{
    if (!IsOpen)
        return;
    // Deactivation comes before the callback is cleared and the queue returned, so Take cannot run
    // against an emptied handler.
    Host.SetActive(false); // the buffer switch is not called any more
    Host.OnBufferSwitch32 = nullptr;
    Queue.ReturnAll();
    IsOpen = false;
}

void TCallbackWaveOut::Take(float* const* Out, int Channels, uint32_t Frames) noexcept
{
    for (uint32_t done = 0; done < Frames;) {
        // A 10000-frame request is served as 4096, 4096 and 1808 frames.
        const uint32_t n = std::min(Frames - done, MaxFrames);
        Queue.Pull(Chunk.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            // Channels past the first two get silence, and 16-bit samples are divided by 32768, so
            // -32768 becomes -1.0.
            for (int c = 0; c < Channels; ++c)
                Out[c][done + i] = c < 2 ? static_cast<float>(Chunk[2 * i + c]) / 32768.0f : 0.0f;
        }
        done += n;
    }
}

} // namespace velotone
