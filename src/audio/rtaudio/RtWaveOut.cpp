#include "audio/rtaudio/RtWaveOut.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <RtAudio.h>

#include "audio/rtaudio/WaveOutputList.h"
#include "common/Log.h"

namespace velotone {

namespace {
// RtAudio's error callback carries no pointer of ours; errors of a running stream come from its
// worker thread, right after that thread called our callback, which leaves its device here.
thread_local TRtWaveOut* CallbackDevice = nullptr;

// Error lines of one open stream written before the rest are only counted.
constexpr int MaxLoggedErrors = 3;

uint64_t SteadyMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The last failed Open of any device; while a sound server is away every attempt to open it
// fails alike, and a new device object is made for each attempt. [main]
std::string& LastOpenError()
{
    static std::string text;
    return text;
}

void OnRtAudioError(RtAudioError::Type Type, const std::string& Text)
{
    TRtWaveOut::ReportError(static_cast<int>(Type), Text, CallbackDevice);
}

TErrorCode OpenErrorCode(RtAudioError::Type Type)
{
    switch (Type) {
    case RtAudioError::NO_DEVICES_FOUND:
    case RtAudioError::INVALID_DEVICE:
        return TErrorCode::NoDevice;
    case RtAudioError::INVALID_PARAMETER:
        return TErrorCode::Unsupported;
    default:
        return TErrorCode::Failed;
    }
}
} // namespace

TRtWaveOut::TRtWaveOut(int DeviceIndex)
    : Device(DeviceIndex)
{
}

TRtWaveOut::~TRtWaveOut()
{
    Close();
}

TStatus TRtWaveOut::Open(uint32_t SampleRate)
{
    if (Audio)
        return Fail(TErrorCode::Busy, DeviceName + " is open already");
    Health.Reset();
    LoggedErrors = 0;
    const std::vector<RWaveOutputEntry> devices = ListWaveOutputs();
    if (Device < 0 || size_t(Device) >= devices.size())
        return Fail(TErrorCode::NoDevice, "no wave output " + std::to_string(Device));
    const RWaveOutputEntry& entry = devices[size_t(Device)];
    DeviceName = entry.Name; // before the stream runs: its error reports name it
    try {
        Audio = std::make_unique<RtAudio>(static_cast<RtAudio::Api>(entry.Api));
        Audio->showWarnings(false);
        RtAudio::StreamParameters out;
        out.deviceId = entry.DeviceId;
        out.nChannels = 2;
        out.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.streamName = "Velotone";
        // A short queue in the sound server: blocks are marked done as they are really
        // consumed, so the render thread keeps the latency the user chose.
        options.numberOfBuffers = 4;
        if (Device == 0 && entry.Api == RtAudio::LINUX_ALSA)
            options.flags |= RTAUDIO_ALSA_USE_DEFAULT;
        unsigned frames = DeviceBufferFrames;
        Audio->openStream(
            &out, nullptr, RTAUDIO_SINT16, SampleRate, &frames, &Callback, this, &options, &OnRtAudioError);
        if (!Audio->isStreamOpen()) {
            Audio.reset();
            return Fail(TErrorCode::Failed, entry.Name + ": the stream did not open");
        }
        Audio->startStream();
    } catch (const RtAudioError& e) {
        if (e.getMessage() != LastOpenError())
            LogFmt("wave output %s: %s", entry.Name.c_str(), e.what());
        LastOpenError() = e.getMessage();
        const TErrorCode code = OpenErrorCode(e.getType());
        Audio.reset();
        return Fail(code, entry.Name + ": " + e.getMessage());
    }
    if (!Audio->isStreamRunning()) {
        Audio.reset();
        return Fail(TErrorCode::Failed, entry.Name + ": the stream did not start");
    }
    Api = entry.Api;
    LastOpenError().clear();
    LogFmt("wave output: %s at %u Hz", DeviceName.c_str(), SampleRate);
    return {};
}

void TRtWaveOut::Close()
{
    if (Audio) {
        try {
            if (Audio->isStreamRunning())
                Audio->abortStream();
            if (Audio->isStreamOpen())
                Audio->closeStream();
        } catch (const RtAudioError& e) {
            LogFmt("wave output: closing failed: %s", e.what());
        }
        Audio.reset();
    }
    // Nothing plays any more: no block may be left waiting for its done flag.
    Queue.ReturnAll();
}

bool TRtWaveOut::Available()
{
    const std::vector<RWaveOutputEntry> devices = ListWaveOutputs();
    return Device >= 0 && size_t(Device) < devices.size() && (Api < 0 || devices[size_t(Device)].Api == Api);
}

void TRtWaveOut::ReportError(int Type, const std::string& Text, TRtWaveOut* Device) noexcept
{
    if (!Device) {
        LogRtFmt("RtAudio: %s", Text.c_str()); // opening or closing, on the main thread
        return;
    }
    const TStreamHealth::TVerdict verdict = Device->Health.OnError(Text, SteadyMs());
    if (verdict == TStreamHealth::TVerdict::NowLost)
        LogRtFmt("RtAudio: %s (repeated: %s is gone)", Text.c_str(), Device->DeviceName.c_str());
    else if (verdict != TStreamHealth::TVerdict::StillLost
        && Device->LoggedErrors.fetch_add(1) < MaxLoggedErrors)
        LogRtFmt("RtAudio: %s", Text.c_str());
    (void)Type;
}

int TRtWaveOut::Callback(void* Out, void*, unsigned Frames, double, unsigned, void* Self)
{
    auto* self = static_cast<TRtWaveOut*>(Self);
    CallbackDevice = self;
    if (self->Health.Lost()) {
        // The sound system takes nothing any more and RtAudio calls again at once: keep the
        // pace of the audio instead, until the device is closed. Queued blocks stay queued
        // (the render thread waits its block time for them) and are returned by Close.
        std::memset(Out, 0, size_t(Frames) * 4);
        std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(Frames) * 1000000 / 44100));
        return 0;
    }
    self->Queue.Pull(static_cast<int16_t*>(Out), Frames);
    return 0;
}

} // namespace velotone
