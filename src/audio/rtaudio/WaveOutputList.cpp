#include "audio/rtaudio/WaveOutputList.h"

#include <RtAudio.h>

#include "common/Log.h"

namespace velotone {

namespace {
bool Compiled(RtAudio::Api Api)
{
    std::vector<RtAudio::Api> apis;
    RtAudio::getCompiledApi(apis);
    for (RtAudio::Api a : apis)
        if (a == Api)
            return true;
    return false;
}

const char* SystemName(RtAudio::Api Api)
{
    switch (Api) {
    case RtAudio::LINUX_PULSE:
        return "PulseAudio";
    case RtAudio::LINUX_ALSA:
        return "ALSA";
    default:
        return "?";
    }
}

// The stereo-capable output devices of Api, the system's default first. Empty when the
// sound system does not answer (PulseAudio and ALSA then report no devices).
std::vector<RWaveOutputEntry> OutputsOf(RtAudio::Api Api)
{
    std::vector<RWaveOutputEntry> list;
    if (!Compiled(Api))
        return list;
    try {
        RtAudio audio(Api);
        audio.showWarnings(false);
        const unsigned count = audio.getDeviceCount();
        if (count == 0)
            return list;
        const unsigned fallback = audio.getDefaultOutputDevice();
        for (unsigned i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            if (!info.probed || info.outputChannels < 2)
                continue;
            RWaveOutputEntry entry { int(Api), i, info.name };
            if (info.isDefaultOutput || i == fallback)
                list.insert(list.begin(), entry);
            else
                list.push_back(entry);
        }
    } catch (const RtAudioError& e) {
        LogFmt("%s: %s", RtAudio::getApiDisplayName(Api).c_str(), e.what());
        list.clear();
    }
    return list;
}
} // namespace

std::vector<RWaveOutputEntry> ListWaveOutputs()
{
    for (RtAudio::Api api : { RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA }) {
        std::vector<RWaveOutputEntry> devices = OutputsOf(api);
        if (devices.empty())
            continue;
        RWaveOutputEntry first = devices.front();
        first.Name = std::string("Default output (") + SystemName(api) + ")";
        devices.insert(devices.begin(), first);
        return devices;
    }
    return {};
}

std::vector<std::string> WaveOutputDeviceNames()
{
    std::vector<std::string> names;
    for (const RWaveOutputEntry& e : ListWaveOutputs())
        names.push_back(e.Name);
    return names;
}

} // namespace velotone
