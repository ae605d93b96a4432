#pragma once
// The program's one JACK client, "Velotone". The callback output ("out_left", "out_right"), the
// wave output over JACK and the MIDI input ("midi_in") are parts of this one client, as
// patchbays and session managers expect one client per program. Each part hooks into the
// client's process callback; the client also notices when the server goes away, changes its
// period or its rate, and counts the xruns it reports.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <jack/jack.h>

namespace velotone {

// One piece of the process callback. [audio] unless noted.
class TJackPart {
public:
    virtual ~TJackPart() = default;
    // Runs on JACK's process thread once per period: no allocation, no lock, no I/O.
    virtual void Process(jack_nframes_t Frames) noexcept = 0;
};

// Told of the ports the server registers, for a part that connects new ports of other clients.
class TJackPortWatcher {
public:
    virtual ~TJackPortWatcher() = default;
    // A port was registered. Runs on libjack's notification thread, which the server waits for:
    // no JACK call (jack_connect would deadlock), no lock, no allocation, no I/O.
    virtual void PortRegistered(jack_port_id_t Port) noexcept = 0;
    // The client is about to be closed: stop using its handle before returning. [main]
    virtual void ClientClosing() = 0;
};

// The parts, in the order the process callback runs them: MIDI first, so that a message of
// this period is queued before the audio of this period is rendered.
enum class TJackPartSlot : int { MidiIn = 0, Audio = 1 };

class TJackClient {
public:
    static constexpr const char* ClientName = "Velotone";

    // The open client while it is alive, else a newly opened and activated one; nullptr when no
    // server answers (logged). Never starts a server. [main]
    static std::shared_ptr<TJackClient> Acquire();
    // The open client when it is alive; never opens one. [main]
    static std::shared_ptr<TJackClient> Current();

    // Deactivates and closes the client (see CloseNow). [main]
    ~TJackClient();
    // Lets go of every part and closes the libjack client now; a client the server shut down
    // is closed so before any other client of the process is opened (libjack would free it
    // then). Afterwards the object only answers that it is not alive. [main]
    void CloseNow();
    TJackClient(const TJackClient&) = delete;
    TJackClient& operator=(const TJackClient&) = delete;

    // The libjack client; nullptr once closed. [main] [audio while attached]
    jack_client_t* Handle() const { return Client; }
    // The client's name on the server ("Velotone", or "Velotone-01" beside another instance).
    std::string Name() const;
    // Frames per second when the client was opened; the parts work at this rate. [any]
    uint32_t SampleRate() const { return Rate.load(std::memory_order_relaxed); }
    // Frames per period now: the period may change while playing. [any]
    uint32_t PeriodFrames() const { return Period.load(std::memory_order_relaxed); }
    // False once the server shut the client down or changed its rate: the parts must be closed
    // and opened again on a new client. [any]
    bool Alive() const { return !Gone.load(std::memory_order_acquire); }
    // Xruns the server reported to this client. [any]
    uint64_t Xruns() const { return XrunCount.load(std::memory_order_relaxed); }

    // Registers a port of this client; nullptr when the server refuses (logged). [main]
    jack_port_t* RegisterPort(const char* Name, const char* Type, unsigned long Flags);
    // Unregisters a port of a detached part (nothing when the server is gone). [main]
    void UnregisterPort(jack_port_t* Port);
    // The physical playback ports, in the server's order. [main]
    std::vector<std::string> PhysicalPlaybackPorts() const;
    // Connects two ports by name; false when the server refuses. [main]
    bool Connect(const std::string& From, const std::string& To);

    // Tells Watcher of each port registered from now on; nullptr stops. When this returns the
    // previous watcher is not being called and will not be again. [main]
    void WatchPorts(TJackPortWatcher* Watcher);

    // Hooks Part into the process callback (replacing nothing: the slot must be free). [main]
    void Attach(TJackPartSlot Slot, TJackPart* Part);
    // Unhooks the part of Slot; when this returns its Process is not running and will not be
    // called again. [main]
    void Detach(TJackPartSlot Slot);

private:
    TJackClient() = default;
    bool Open();

    static int OnProcess(jack_nframes_t Frames, void* Self) noexcept;
    static int OnBufferSize(jack_nframes_t Frames, void* Self) noexcept;
    static int OnSampleRate(jack_nframes_t Rate, void* Self) noexcept;
    static int OnXrun(void* Self) noexcept;
    static void OnPortRegistration(jack_port_id_t Port, int Registered, void* Self) noexcept;
    static void OnShutdown(jack_status_t Code, const char* Reason, void* Self) noexcept;

    static constexpr int SlotCount = 2;

    jack_client_t* Client = nullptr;
    std::atomic<uint32_t> Rate { 0 }; // also read by libjack's notification thread
    std::atomic<uint32_t> Period { 0 };
    std::atomic<bool> Gone { false };
    std::atomic<uint64_t> XrunCount { 0 };
    std::atomic<TJackPart*> Parts[SlotCount] = { nullptr, nullptr };
    // Set by the process callback while it runs the parts; Detach waits for it to clear.
    std::atomic<bool> InProcess { false };
    std::atomic<TJackPortWatcher*> Watcher { nullptr };
    std::atomic<bool> InPortNotice { false }; // as InProcess, for the watcher
};

// Routes libjack's own error and info lines (for instance "Cannot connect to server socket"
// whenever no server runs) to the diagnostic channel through the non-blocking log: libjack
// may call them from its real-time threads. Once per process; every JACK user calls it first.
void RouteJackMessages();

// Whether a JACK server answers, without opening a client when ours is alive. [main]
bool JackServerAnswers();
// The name of the JACK server our clients open on: $JACK_DEFAULT_SERVER, else "default". [main]
std::string JackServerName();

} // namespace velotone
