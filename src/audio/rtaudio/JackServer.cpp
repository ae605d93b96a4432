#include "audio/rtaudio/JackServer.h"

#ifdef VELOTONE_HAVE_JACK
#include <mutex>

#include <jack/jack.h>

#include "common/Log.h"
#endif

namespace velotone {

#ifdef VELOTONE_HAVE_JACK

namespace {
// libjack reports to standard error by default (for instance "Cannot connect to server
// socket" whenever no server runs); its lines go to our diagnostic channel instead.
void LogJackLine(const char* Text)
{
    LogFmt("JACK: %s", Text);
}

void RouteJackMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(LogJackLine);
        jack_set_info_function(LogJackLine);
    });
}
} // namespace

bool JackCompiledIn()
{
    return true;
}

RJackServerInfo ProbeJackServer()
{
    RouteJackMessages();
    RJackServerInfo info;
    jack_status_t status {};
    jack_client_t* client = jack_client_open("Velotone probe", JackNoStartServer, &status);
    if (!client)
        return info;
    info.Running = true;
    info.SampleRate = jack_get_sample_rate(client);
    info.PeriodFrames = jack_get_buffer_size(client);
    if (const char** ports
        = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        for (const char** p = ports; *p; ++p)
            info.PlaybackPorts.emplace_back(*p);
        jack_free(ports);
    }
    jack_client_close(client);
    return info;
}

#else

bool JackCompiledIn()
{
    return false;
}
RJackServerInfo ProbeJackServer()
{
    return {};
}

#endif

} // namespace velotone
