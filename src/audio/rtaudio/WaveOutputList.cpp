#include "audio/rtaudio/WaveOutputList.h"

#include <RtAudio.h>

#ifdef VELOTONE_HAVE_PULSE
#include <pulse/context.h>
#include <pulse/mainloop.h>
#endif
#ifdef VELOTONE_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <mutex>
#include <set>
#endif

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

#ifdef VELOTONE_HAVE_ALSA
// libasound writes its complaints (for instance "cannot find card '0'" on a machine without a
// sound card) to standard error on every device listing; they go to the diagnostic channel
// instead, each distinct line once.
void OnAlsaError(const char* File, int Line, const char* Function, int, const char* Format, ...)
{
    char text[512];
    va_list args;
    va_start(args, Format);
    std::vsnprintf(text, sizeof text, Format, args);
    va_end(args);
    static std::mutex mutex;
    static std::set<std::string> seen;
    std::lock_guard lock(mutex);
    if (seen.size() < 64 && seen.insert(text).second)
        LogFmt("ALSA: %s (%s:%d, %s)", text, File ? File : "?", Line, Function ? Function : "?");
}

void RouteAlsaMessages()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&OnAlsaError); });
}
#else
void RouteAlsaMessages() { }
#endif

// RtAudio lists PulseAudio's one device whether a server runs or not, and an open that then
// fails leaks inside RtAudio: whether a server answers is asked of libpulse first. Never
// starts a server (no autospawn).
bool PulseAudioAnswers()
{
#ifdef VELOTONE_HAVE_PULSE
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Velotone probe");
    bool answers = false;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) {
                answers = state == PA_CONTEXT_READY;
                break;
            }
            if (pa_mainloop_iterate(loop, 1, nullptr) < 0)
                break;
        }
        pa_context_disconnect(context);
    }
    if (context)
        pa_context_unref(context);
    pa_mainloop_free(loop);
    return answers;
#else
    return true;
#endif
}

// The stereo-capable output devices of Api, the system's default first. Empty when the
// sound system does not answer (PulseAudio and ALSA then report no devices).
std::vector<RWaveOutputEntry> OutputsOf(RtAudio::Api Api)
{
    std::vector<RWaveOutputEntry> list;
    if (!Compiled(Api) || (Api == RtAudio::LINUX_PULSE && !PulseAudioAnswers()))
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
    RouteAlsaMessages();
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
