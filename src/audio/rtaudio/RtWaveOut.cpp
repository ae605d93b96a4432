#include "audio/rtaudio/RtWaveOut.h"

#include <RtAudio.h>

#include "audio/rtaudio/WaveOutputList.h"
#include "common/Log.h"

namespace velotone {

namespace {
void OnRtAudioError(RtAudioError::Type, const std::string& Text)
{
    LogRtFmt("RtAudio: %s", Text.c_str());
}

TWaveError OpenErrorCode(RtAudioError::Type Type)
{
    switch (Type) {
    case RtAudioError::NO_DEVICES_FOUND:
    case RtAudioError::INVALID_DEVICE:
        return TWaveError::NoDevice;
    case RtAudioError::INVALID_PARAMETER:
        return TWaveError::BadFormat;
    default:
        return TWaveError::OpenFailed;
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

TWaveError TRtWaveOut::Open(uint32_t SampleRate)
{
    if (Audio)
        return TWaveError::Allocated;
    const std::vector<RWaveOutputEntry> devices = ListWaveOutputs();
    if (Device < 0 || size_t(Device) >= devices.size())
        return TWaveError::NoDevice;
    const RWaveOutputEntry& entry = devices[size_t(Device)];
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
            return TWaveError::OpenFailed;
        }
        Audio->startStream();
    } catch (const RtAudioError& e) {
        LogFmt("wave output %s: %s", entry.Name.c_str(), e.what());
        const TWaveError code = OpenErrorCode(e.getType());
        Audio.reset();
        return code;
    }
    if (!Audio->isStreamRunning()) {
        Audio.reset();
        return TWaveError::OpenFailed;
    }
    DeviceName = entry.Name;
    LogFmt("wave output: %s at %u Hz", DeviceName.c_str(), SampleRate);
    return TWaveError::None;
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

int TRtWaveOut::Callback(void* Out, void*, unsigned Frames, double, unsigned, void* Self)
{
    static_cast<TRtWaveOut*>(Self)->Queue.Pull(static_cast<int16_t*>(Out), Frames);
    return 0;
}

} // namespace velotone
