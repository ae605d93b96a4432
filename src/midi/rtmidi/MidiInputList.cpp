#include "midi/rtmidi/MidiInputList.h"

#include <mutex>
#include <string_view>

#include <RtMidi.h>
#include <unistd.h>

#include "common/Log.h"

#ifdef VELOTONE_HAVE_JACK
#include <jack/jack.h>
#endif

namespace velotone {

namespace {
void OnListError(RtMidiError::Type, const std::string& Text, void*)
{
    LogFmt("RtMidi: %s", Text.c_str());
}

bool JackServerAnswers()
{
#ifdef VELOTONE_HAVE_JACK
    // libjack writes "Cannot connect to server socket" to standard error whenever no
    // server runs; route its lines to our diagnostic channel.
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function([](const char* Text) { LogFmt("JACK: %s", Text); });
        jack_set_info_function([](const char* Text) { LogFmt("JACK: %s", Text); });
    });
    jack_status_t status {};
    jack_client_t* client = jack_client_open("Velotone probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
#else
    return false;
#endif
}

bool Compiled(RtMidi::Api Api)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    for (RtMidi::Api a : apis)
        if (a == Api)
            return true;
    return false;
}
} // namespace

bool AlsaSequencerPresent()
{
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

std::vector<RMidiInputEntry> ListMidiInputs()
{
    std::vector<RMidiInputEntry> list;
    if (Compiled(RtMidi::LINUX_ALSA) && AlsaSequencerPresent()) {
        try {
            RtMidiIn probe(RtMidi::LINUX_ALSA, "Velotone probe");
            probe.setErrorCallback(&OnListError, nullptr);
            list.push_back({ TMidiApi::AlsaSeq, MidiClientName, true });
            const std::string ours = std::string(MidiClientName) + ":";
            const unsigned count = probe.getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = probe.getPortName(i);
                // Our own virtual port (open in this or another instance) is not a source.
                if (name.empty() || std::string_view(name).starts_with(ours))
                    continue;
                list.push_back({ TMidiApi::AlsaSeq, name, false });
            }
        } catch (const RtMidiError& e) {
            LogFmt("ALSA sequencer: %s", e.what());
        }
    }
    if (Compiled(RtMidi::UNIX_JACK) && JackServerAnswers())
        list.push_back({ TMidiApi::Jack, JackMidiEntryName, true });
    return list;
}

std::vector<std::string> MidiInputNames()
{
    std::vector<std::string> names;
    for (const RMidiInputEntry& e : ListMidiInputs())
        names.push_back(e.Name);
    return names;
}

} // namespace velotone
