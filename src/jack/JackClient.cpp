// The program's one JACK client: opening, callbacks, parts and ports.
#include "jack/JackClient.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <jack/jack.h>

#include "common/Log.h"

namespace velotone {

namespace {

// libjack explains a failed open in several lines ("Cannot connect to server socket", ...).
// Lines that come while this thread opens a client are held back and written only when the
// open succeeds: a failed one says so in one line of ours, and only the first of a series.
thread_local std::vector<std::string>* HeldLines = nullptr;
std::atomic<bool> LastOpenFailed { false };

void LogJackLine(const char* Text)
{
    if (HeldLines)
        HeldLines->emplace_back(Text); // the main thread, inside jack_client_open
    else
        LogRtFmt("JACK: %s", Text); // any thread, real-time ones included
}

// Every TJackClient with its libjack client still open, and the one that is current. Only the
// main thread opens and closes clients; the lock is recursive because the last reference to a
// client may go away while the registry is looked at.
std::recursive_mutex RegistryMutex;
std::vector<TJackClient*>& OpenClients()
{
    static std::vector<TJackClient*> clients;
    return clients;
}
std::weak_ptr<TJackClient>& CurrentClient()
{
    static std::weak_ptr<TJackClient> client;
    return client;
}

// Once a server has gone, libjack's next jack_client_open closes and frees every client of the
// process that is still open; a handle kept past that point would point at freed memory. So
// the clients the server shut down are closed here first. [main, registry locked]
void CloseDeadClients()
{
    const std::vector<TJackClient*> clients = OpenClients(); // CloseNow takes them off the list
    for (TJackClient* client : clients)
        if (!client->Alive())
            client->CloseNow();
}

// Opens a client with libjack's lines held back; nullptr when no server answers.
// [main, registry locked]
jack_client_t* OpenQuietly(const char* Name)
{
    RouteJackMessages();
    CloseDeadClients();
    std::vector<std::string> held;
    HeldLines = &held;
    jack_status_t status {};
    jack_client_t* client = jack_client_open(Name, JackNoStartServer, &status);
    HeldLines = nullptr;
    if (client) {
        LastOpenFailed = false;
        for (const std::string& line : held)
            LogFmt("JACK: %s", line.c_str());
    } else if (!LastOpenFailed.exchange(true)) {
        LogFmt("JACK: no server answers (status 0x%x)", static_cast<unsigned>(status));
    }
    return client;
}

} // namespace

void RouteJackMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(LogJackLine);
        jack_set_info_function(LogJackLine);
    });
}

std::string JackServerName()
{
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

bool JackServerAnswers()
{
    std::lock_guard lock(RegistryMutex);
    if (TJackClient::Current())
        return true;
    jack_client_t* probe = OpenQuietly("Velotone probe");
    if (!probe)
        return false;
    jack_client_close(probe);
    return true;
}

std::shared_ptr<TJackClient> TJackClient::Current()
{
    std::lock_guard lock(RegistryMutex);
    std::shared_ptr<TJackClient> client = CurrentClient().lock();
    return client && client->Alive() ? client : nullptr;
}

std::shared_ptr<TJackClient> TJackClient::Acquire()
{
    std::lock_guard lock(RegistryMutex);
    if (std::shared_ptr<TJackClient> client = CurrentClient().lock(); client && client->Alive())
        return client;
    std::shared_ptr<TJackClient> client(new TJackClient());
    if (!client->Open())
        return nullptr;
    CurrentClient() = client;
    return client;
}

bool TJackClient::Open()
{
    Client = OpenQuietly(ClientName);
    if (!Client)
        return false;
    Rate = jack_get_sample_rate(Client);
    Period = jack_get_buffer_size(Client);
    jack_set_process_callback(Client, &OnProcess, this);
    jack_set_buffer_size_callback(Client, &OnBufferSize, this);
    jack_set_sample_rate_callback(Client, &OnSampleRate, this);
    jack_set_xrun_callback(Client, &OnXrun, this);
    jack_set_port_registration_callback(Client, &OnPortRegistration, this);
    jack_on_info_shutdown(Client, &OnShutdown, this);
    OpenClients().push_back(this);
    if (jack_activate(Client) != 0) {
        Log("JACK: the client could not be activated");
        CloseNow();
        return false;
    }
    LogFmt("JACK: client \"%s\" at %u Hz, %u frames per period", jack_get_client_name(Client), Rate.load(),
        Period.load());
    return true;
}

TJackClient::~TJackClient()
{
    std::lock_guard lock(RegistryMutex);
    CloseNow();
}

void TJackClient::CloseNow()
{
    std::lock_guard lock(RegistryMutex);
    if (!Client)
        return;
    // No part may run while libjack frees the client: a part still attached is let go here.
    if (TJackPortWatcher* watcher = Watcher.load(std::memory_order_seq_cst)) {
        WatchPorts(nullptr);
        watcher->ClientClosing();
    }
    Detach(TJackPartSlot::MidiIn);
    Detach(TJackPartSlot::Audio);
    // After a shutdown the server has dropped the client already; closing frees what libjack
    // still holds for it. Deactivating first ends the process thread before anything is freed.
    if (Alive())
        jack_deactivate(Client);
    Gone = true;
    jack_client_close(Client);
    Client = nullptr;
    std::erase(OpenClients(), this);
}

std::string TJackClient::Name() const
{
    std::lock_guard lock(RegistryMutex);
    return Client ? jack_get_client_name(Client) : "";
}

jack_port_t* TJackClient::RegisterPort(const char* PortName, const char* Type, unsigned long Flags)
{
    jack_port_t* port = Alive() ? jack_port_register(Client, PortName, Type, Flags, 0) : nullptr;
    if (!port)
        LogFmt("JACK: port %s could not be registered", PortName);
    return port;
}

void TJackClient::UnregisterPort(jack_port_t* Port)
{
    if (Port && Alive())
        jack_port_unregister(Client, Port);
}

std::vector<std::string> TJackClient::PhysicalPlaybackPorts() const
{
    std::vector<std::string> names;
    if (!Alive())
        return names;
    if (const char** ports
        = jack_get_ports(Client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
        for (const char** p = ports; *p; ++p)
            names.emplace_back(*p);
        jack_free(ports);
    }
    return names;
}

bool TJackClient::Connect(const std::string& From, const std::string& To)
{
    const int result = Alive() ? jack_connect(Client, From.c_str(), To.c_str()) : -1;
    if (result != 0 && result != EEXIST) {
        LogFmt("JACK: %s could not be connected to %s", From.c_str(), To.c_str());
        return false;
    }
    return true;
}

namespace {
// Waits until a callback that may still see a pointer just cleared has ended.
void WaitWhile(const std::atomic<bool>& Busy)
{
    // A period or a notice is short; one blocked for long only delays us.
    for (int spins = 0; Busy.load(std::memory_order_seq_cst); ++spins) {
        if (spins < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace

void TJackClient::WatchPorts(TJackPortWatcher* NewWatcher)
{
    Watcher.store(NewWatcher, std::memory_order_seq_cst);
    WaitWhile(InPortNotice);
}

void TJackClient::Attach(TJackPartSlot Slot, TJackPart* Part)
{
    Parts[static_cast<int>(Slot)].store(Part, std::memory_order_seq_cst);
}

void TJackClient::Detach(TJackPartSlot Slot)
{
    Parts[static_cast<int>(Slot)].store(nullptr, std::memory_order_seq_cst);
    // Paired with OnProcess: either it sees the slot empty, or we see it running and wait for
    // the end of that period.
    WaitWhile(InProcess);
}

int TJackClient::OnProcess(jack_nframes_t Frames, void* Self) noexcept
{
    auto* self = static_cast<TJackClient*>(Self);
    self->InProcess.store(true, std::memory_order_seq_cst);
    for (std::atomic<TJackPart*>& slot : self->Parts)
        if (TJackPart* part = slot.load(std::memory_order_seq_cst))
            part->Process(Frames);
    self->InProcess.store(false, std::memory_order_release);
    return 0;
}

void TJackClient::OnPortRegistration(jack_port_id_t Port, int Registered, void* Self) noexcept
{
    auto* self = static_cast<TJackClient*>(Self);
    if (!Registered)
        return;
    self->InPortNotice.store(true, std::memory_order_seq_cst);
    if (TJackPortWatcher* watcher = self->Watcher.load(std::memory_order_seq_cst))
        watcher->PortRegistered(Port);
    self->InPortNotice.store(false, std::memory_order_release);
}

int TJackClient::OnBufferSize(jack_nframes_t Frames, void* Self) noexcept
{
    auto* self = static_cast<TJackClient*>(Self);
    if (self->Period.exchange(Frames, std::memory_order_relaxed) != Frames)
        LogRtFmt("JACK: period now %u frames", static_cast<unsigned>(Frames));
    return 0;
}

int TJackClient::OnSampleRate(jack_nframes_t NewRate, void* Self) noexcept
{
    auto* self = static_cast<TJackClient*>(Self);
    // libjack reports the rate once when the callback is set; only a change matters. The parts
    // convert for the rate they were opened at, so they are opened again.
    const uint32_t rate = self->Rate.load(std::memory_order_relaxed);
    if (rate != 0 && NewRate != rate && !self->Gone.exchange(true, std::memory_order_acq_rel))
        LogRtFmt("JACK: the server's rate changed from %u to %u Hz", rate, static_cast<unsigned>(NewRate));
    return 0;
}

int TJackClient::OnXrun(void* Self) noexcept
{
    static_cast<TJackClient*>(Self)->XrunCount.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

void TJackClient::OnShutdown(jack_status_t, const char* Reason, void* Self) noexcept
{
    auto* self = static_cast<TJackClient*>(Self);
    if (!self->Gone.exchange(true, std::memory_order_acq_rel))
        LogRtFmt("JACK: the server shut the client down: %s", Reason ? Reason : "no reason given");
}

} // namespace velotone
