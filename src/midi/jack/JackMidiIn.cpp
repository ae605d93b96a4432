// MIDI input on our JACK client: the port, the stamps and the filter of short messages.
#include "midi/jack/JackMidiIn.h"

#include <jack/midiport.h>

#include "common/Log.h"

namespace velotone {

namespace {
// One "midi_in" port per program, as one system MIDI input has one opener.
std::atomic<bool> PortTaken { false };

// Only messages of one to three bytes pass; among those, the three statuses named below are
// dropped as well.
bool Delivered(const jack_midi_event_t& Event)
{
    if (Event.size == 0 || Event.size > 3)
        return false; // system exclusive and other long messages
    const uint8_t status = Event.buffer[0];
    return status != 0xF1 && status != 0xF8 && status != 0xFE; // time code, clock, sensing
}
} // namespace

std::vector<std::string> JackMidiInputNames()
{
    if (JackServerAnswers())
        return { JackMidiEntryName };
    return {};
}

TJackMidiIn::TJackMidiIn() = default;

TJackMidiIn::~TJackMidiIn()
{
    Close();
}

TStatus TJackMidiIn::Open(int Device, TMidiInProc NewCallback, void* NewInstance)
{
    if (Device != 0)
        return Fail(TErrorCode::NotFound, "JACK MIDI has one input, not " + std::to_string(Device));
    // The program-wide flag is claimed here and released on every failure below and in Close, so
    // another object can open the port later.
    if (Client || PortTaken.exchange(true))
        return Fail(TErrorCode::Busy, std::string(JackMidiEntryName) + " is open already");
    Client = TJackClient::Acquire();
    if (Client)
        Port = Client->RegisterPort(JackMidiPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!Port) {
        Client.reset();
        PortTaken = false;
        return Fail(TErrorCode::NoDevice, "no JACK server takes the MIDI input port");
    }
    // Callback, Instance and Running are set before Attach, so the first Process sees them and
    // delivers nothing until Start.
    Callback = NewCallback;
    Instance = NewInstance;
    Running = false;
    Client->Attach(TJackPartSlot::MidiIn, this);
    LogFmt("MIDI input: %s (%s)", JackMidiEntryName, PortName().c_str());
    if (AutoConnect)
        Connector = std::make_unique<TJackMidiConnector>(Client, PortName());
    return {};
}

TStatus TJackMidiIn::Start()
{
    if (!Client)
        return Fail(TErrorCode::NotOpen, "the JACK MIDI input is not open");
    // StartTime is written before Starts changes and Running is released, so the process thread
    // that sees the new count reads this start's time.
    StartTime.store(jack_get_time(), std::memory_order_relaxed);
    Starts.fetch_add(1, std::memory_order_relaxed);
    Running.store(true, std::memory_order_release);
    return {};
}

TStatus TJackMidiIn::Stop()
{
    if (!Client)
        return Fail(TErrorCode::NotOpen, "the JACK MIDI input is not open");
    Running.store(false, std::memory_order_release);
    return {};
}

void TJackMidiIn::Close()
{
    if (!Client)
        return;
    // Order matters: delivery stops, the connector's thread is joined, Detach ends Process, and
    // only then is the port unregistered and the claim released.
    Running = false;
    Connector.reset();
    Client->Detach(TJackPartSlot::MidiIn); // no Process runs after this
    Client->UnregisterPort(Port);
    Port = nullptr;
    Client.reset();
    PortTaken = false;
    Callback = nullptr;
}

bool TJackMidiIn::Lost() const
{
    return Client && !Client->Alive();
}

std::string TJackMidiIn::PortName() const
{
    // Empty once the client has died, even while the port pointer is still held.
    return Port && Client && Client->Alive() ? jack_port_name(Port) : "";
}

std::string TJackMidiIn::Address() const
{
    const std::string name = PortName();
    return name.empty() ? name : name + " (JACK)";
}

void TJackMidiIn::Process(jack_nframes_t Frames) noexcept
{
    void* buffer = jack_port_get_buffer(Port, Frames);
    if (!Running.load(std::memory_order_acquire) || !Callback)
        return;
    jack_client_t* client = Client->Handle();
    const jack_nframes_t periodStart = jack_last_frame_time(client);
    // Example: at 48000 Hz, a first period whose first frame is 2000 µs after Start gives 96
    // frames from the origin; a message at frame 48 is stamped (96+48)*1000/48000 = 3 ms.
    if (const uint32_t starts = Starts.load(std::memory_order_relaxed); starts != OriginStarts) {
        // The first period after Start: the stamps count from Start as the server's clock places it,
        // or from this period when that clock runs behind.
        OriginStarts = starts;
        const auto afterStart = static_cast<int64_t>(jack_frames_to_time(client, periodStart))
            - static_cast<int64_t>(StartTime.load(std::memory_order_relaxed));
        Stamps.Restart(periodStart, afterStart, jack_get_sample_rate(client));
    } else {
        Stamps.Next(periodStart);
    }

    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || !Delivered(event))
            continue;
        const uint32_t millis = Stamps.Stamp(event.time);
        // Data bytes the message does not carry are sent as 0.
        const RMidiInputEvent message { event.buffer[0], event.size > 1 ? event.buffer[1] : uint8_t(0),
            event.size > 2 ? event.buffer[2] : uint8_t(0), millis };
        try {
            Callback(Instance, message);
        } catch (...) {
            LogRt("MIDI input callback threw; message dropped"); // JACK's thread must not see it
        }
    }
}

} // namespace velotone
