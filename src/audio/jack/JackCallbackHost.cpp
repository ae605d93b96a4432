// The callback output on our JACK client: ports, activation and the process callback.
#include "audio/jack/JackCallbackHost.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/Log.h"

namespace velotone {

TJackCallbackHost::TJackCallbackHost() = default;

TJackCallbackHost::~TJackCallbackHost()
{
    // Deactivation waits out a running callback before the ports and client are released.
    SetActive(false);
    CloseDriver();
}

RCallbackHostDetails TJackCallbackHost::Details()
{
    // Empty details unless driver 0 is open with a client.
    if (Index < 0 || !Client)
        return {};
    return { JackServerName(), ServerRate, Client->PeriodFrames(), Channels };
}

std::vector<std::string> TJackCallbackHost::DriverList()
{
    // JACK is listed when our client is alive or a server answers, so it can be offered before it
    // is opened.
    if ((Client && Client->Alive()) || JackServerAnswers())
        return { "JACK" };
    return {};
}

std::vector<std::string> TJackCallbackHost::OwnPorts() const
{
    std::vector<std::string> names;
    if (!Client || !Client->Alive())
        return names; // the ports went with the client
    for (jack_port_t* port : Ports)
        if (port)
            names.emplace_back(jack_port_name(port));
    return names;
}

void TJackCallbackHost::CloseDriver()
{
    if (Client) {
        // The audio part is detached from the client before its ports are unregistered.
        Client->Detach(TJackPartSlot::Audio);
        for (jack_port_t*& port : Ports) {
            Client->UnregisterPort(port);
            port = nullptr;
        }
        Client.reset();
    }
    Index = -1;
    ServerRate = PeriodFrames = 0;
    EngineBlock.store(0, std::memory_order_relaxed);
    Channels.clear();
}

bool TJackCallbackHost::SetDriverIndex(int NewIndex)
{
    // Choosing the driver already open does nothing only while its client is alive; a dead client
    // is closed and acquired again.
    if (NewIndex == Index && (NewIndex < 0 || (Client && Client->Alive())))
        return true;
    SetActive(false);
    CloseDriver();
    if (NewIndex < 0)
        return true;
    // Only index 0 exists.
    if (NewIndex != 0) {
        LogFmt("JACK output: no driver %d", NewIndex);
        return false;
    }
    Client = TJackClient::Acquire();
    if (!Client)
        return false; // logged by the client, once for a series of failed attempts
    Ports[0] = Client->RegisterPort(LeftPortName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    Ports[1] = Client->RegisterPort(RightPortName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    // If either port fails, both registrations are undone and the client is dropped.
    if (!Ports[0] || !Ports[1]) {
        CloseDriver();
        return false;
    }
    ServerRate = Client->SampleRate();
    PeriodFrames = Client->PeriodFrames();
    // Xruns reports counts relative to this value, so each open starts from zero.
    XrunsAtOpen = Client->Xruns();
    // With a 256-frame period at 48000 Hz and a 44100 Hz engine rate, the period's worth is
    // ceil(256*44100/48000) = 236 frames. The rates differ and 236 exceeds 128, so it becomes 2
    // blocks of 118.
    EngineBlock.store(EngineBlockFrames(PeriodFrames, ServerRate, EngineRate), std::memory_order_relaxed);
    Client->Attach(TJackPartSlot::Audio, this);
    if (AutoConnect) {
        const std::vector<std::string> playback = Client->PhysicalPlaybackPorts();
        const std::vector<std::string> ours = OwnPorts();
        // The server may go between the two lists: ours can come back shorter.
        for (size_t i = 0; i < playback.size() && i < ours.size() && i < 2; ++i)
            if (Client->Connect(ours[i], playback[i]))
                Channels.push_back(playback[i]);
    }
    // Index is set last, so any failure above leaves the -1 that CloseDriver set.
    Index = 0;
    LogFmt("JACK output: %u Hz, %u frames per period, %u engine frames per buffer switch", ServerRate,
        PeriodFrames, EngineBlock.load(std::memory_order_relaxed));
    return true;
}

void TJackCallbackHost::SetActive(bool On)
{
    if (On == Running.load(std::memory_order_acquire))
        return;
    if (!On) {
        // Paired with Process: either it sees no pump, or we see it inside and wait.
        LivePump.store(nullptr, std::memory_order_seq_cst);
        // Once this wait ends, no callback still uses the pump, so a later Setup cannot resize
        // buffers under a running Fill.
        while (InCallback.load(std::memory_order_seq_cst))
            std::this_thread::yield();
        Running.store(false, std::memory_order_release);
        return;
    }
    if (!Client || Index != 0) {
        Log("JACK output: no driver open");
        return;
    }
    // The pump is sized and warmed up before it is published to the callback. A failed Setup
    // leaves the host inactive.
    if (!Pump.Setup(EngineRate, ServerRate, BufferSize(), PeriodFrames, &OnBufferSwitch32))
        return;
    LivePump.store(&Pump, std::memory_order_seq_cst);
    Running.store(true, std::memory_order_release);
}

bool TJackCallbackHost::Lost() const
{
    // Lost only when a client exists but has died; with no driver open nothing is lost.
    return Client && !Client->Alive();
}

uint64_t TJackCallbackHost::Xruns() const
{
    return Client ? Client->Xruns() - XrunsAtOpen : 0;
}

void TJackCallbackHost::Process(jack_nframes_t Frames) noexcept
{
    auto* left = static_cast<float*>(jack_port_get_buffer(Ports[0], Frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(Ports[1], Frames));
    // InCallback is raised before LivePump is read. SetActive stores null before reading
    // InCallback, so at least one side sees the other.
    InCallback.store(true, std::memory_order_seq_cst);
    if (TEngineBlockPump* pump = LivePump.load(std::memory_order_seq_cst)) {
        pump->Fill(left, right, Frames);
    } else {
        // While inactive, both ports are filled with silence every period.
        std::memset(left, 0, sizeof(float) * Frames);
        std::memset(right, 0, sizeof(float) * Frames);
    }
    InCallback.store(false, std::memory_order_release);
}

} // namespace velotone
