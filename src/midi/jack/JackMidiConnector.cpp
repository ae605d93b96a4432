// The connector of hardware MIDI sources on the JACK server: the notice, the queue, the thread.
#include "midi/jack/JackMidiConnector.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "common/Log.h"
#include "common/ThreadSetup.h"

namespace velotone {

namespace {

// A port whose client is not active yet cannot be connected: it is tried again a few times.
constexpr int RetryMs = 200;
constexpr int Retries = 25;

// Checked again for each port offered, because names from notices or from a rescan may be any port
// of any type or direction.
bool IsHardwareMidiSource(jack_port_t* Port)
{
    const int flags = jack_port_flags(Port);
    const char* type = jack_port_type(Port);
    return (flags & JackPortIsPhysical) && (flags & JackPortIsOutput) && type
        && std::strcmp(type, JACK_DEFAULT_MIDI_TYPE) == 0;
}

// Copies the physical MIDI output ports' names and frees JACK's array with jack_free; when
// jack_get_ports returns null the list is empty.
std::vector<std::string> HardwareMidiSources(jack_client_t* Handle)
{
    std::vector<std::string> names;
    if (const char** ports
        = jack_get_ports(Handle, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
        for (const char** p = ports; *p; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

// An absolute CLOCK_REALTIME deadline for sem_timedwait, with nanoseconds carried into seconds:
// for Ms 200 and a current tv_nsec of 900000000, tv_nsec becomes 1100000000, so tv_sec goes up by
// 1 and tv_nsec ends at 100000000.
timespec After(int Ms)
{
    timespec at {};
    clock_gettime(CLOCK_REALTIME, &at);
    at.tv_nsec += static_cast<long>(Ms % 1000) * 1000000L;
    at.tv_sec += Ms / 1000 + at.tv_nsec / 1000000000L;
    at.tv_nsec %= 1000000000L;
    return at;
}

} // namespace

TJackMidiConnector::TJackMidiConnector(std::shared_ptr<TJackClient> JackClient, std::string Port)
    : Client(std::move(JackClient))
    , Destination(std::move(Port))
{
    // Initialised before any return, so the destructor's Stop and sem_destroy always work on a
    // valid semaphore, even when no thread is started.
    sem_init(&Wake, 0, 0);
    jack_client_t* handle = Client ? Client->Handle() : nullptr;
    // Without a handle or a destination nothing is watched and no thread runs; Stop later finds
    // Worker not joinable.
    if (!handle || Destination.empty())
        return;
    // Watching first, so that a port registered while the present ones are looked at is not missed.
    Client->WatchPorts(this);
    Worker = std::thread([this, handle] { Run(handle); });
}

TJackMidiConnector::~TJackMidiConnector()
{
    // Watching ends first, so no new notice posts to the semaphore while Stop joins the thread and
    // the semaphore is destroyed.
    if (Client)
        Client->WatchPorts(nullptr);
    Stop();
    sem_destroy(&Wake);
}

void TJackMidiConnector::Stop()
{
    // Stopping is stored before the post, so the thread sees it as soon as its wait returns.
    Stopping.store(true, std::memory_order_release);
    sem_post(&Wake);
    if (Worker.joinable())
        Worker.join();
}

void TJackMidiConnector::PortRegistered(jack_port_id_t Port) noexcept
{
    // A full queue drops the id but sets Overflowed, so the thread rescans every port instead of
    // missing one.
    if (!NewPorts.Push(Port))
        Overflowed.store(true, std::memory_order_relaxed);
    sem_post(&Wake); // async-signal-safe: no lock
}

bool TJackMidiConnector::ConnectIfSource(jack_client_t* Handle, const std::string& Name)
{
    jack_port_t* port = jack_port_by_name(Handle, Name.c_str());
    // True when there is nothing to retry: the port is gone, is ours, or is not a physical MIDI
    // output.
    if (!port || jack_port_is_mine(Handle, port) || !IsHardwareMidiSource(port))
        return true;
    if (jack_port_connected_to(port, Destination.c_str()))
        return true;
    const int result = jack_connect(Handle, Name.c_str(), Destination.c_str());
    // EEXIST counts as success, since the connection may have appeared after the check above.
    if (result == 0 || result == EEXIST) {
        LogFmt("MIDI input: connected %s to %s", Name.c_str(), Destination.c_str());
        return true;
    }
    return false;
}

void TJackMidiConnector::Run(jack_client_t* Handle)
{
    NameThisThread("velotone-mconn");
    UseNormalPriority(); // started from a main thread that may play at a raised priority
    struct RPending {
        std::string Port;
        int TriesLeft;
    };
    std::vector<RPending> pending;
    auto offer = [&](const std::string& Name) {
        if (!ConnectIfSource(Handle, Name))
            pending.push_back({ Name, Retries });
    };
    for (const std::string& name : HardwareMidiSources(Handle))
        offer(name);

    while (!Stopping.load(std::memory_order_acquire)) {
        if (pending.empty()) {
            // With nothing pending the thread sleeps until a notice or Stop; an interrupted wait
            // is simply retried.
            while (sem_wait(&Wake) != 0 && errno == EINTR) { }
        } else {
            // While ports are pending, the thread wakes every RetryMs even without a notice, so
            // retries keep going.
            const timespec until = After(RetryMs);
            while (sem_timedwait(&Wake, &until) != 0 && errno == EINTR) { }
        }
        if (Stopping.load(std::memory_order_acquire))
            break;
        // Cleared before the rescan, so an overflow during the rescan triggers a second one on the
        // next pass.
        if (Overflowed.exchange(false, std::memory_order_relaxed))
            for (const std::string& name : HardwareMidiSources(Handle))
                offer(name);
        jack_port_id_t id = 0;
        // A port may already be gone when its id is read; a null port or name is skipped.
        while (NewPorts.Pop(id))
            if (jack_port_t* port = jack_port_by_id(Handle, id))
                if (const char* name = jack_port_name(port))
                    offer(name);
        // Each pass retries each pending port once. Notices also wake the loop, so a port may use
        // its 25 tries in less than five seconds.
        for (auto it = pending.begin(); it != pending.end();) {
            if (ConnectIfSource(Handle, it->Port)) {
                it = pending.erase(it);
            } else if (--it->TriesLeft <= 0) {
                LogFmt("MIDI input: %s could not be connected to %s", it->Port.c_str(), Destination.c_str());
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

} // namespace velotone
