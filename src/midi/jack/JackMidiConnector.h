#pragma once
// Connects the JACK server's hardware MIDI sources (physical MIDI capture ports, such as a
// keyboard's port of the ALSA bridge) to our MIDI input: those there at start, and each one as
// it appears. The server announces new ports on libjack's notification thread, where no JACK
// call may be made; the port numbers are queued there and connected by a thread of our own.

#include <atomic>
#include <memory>
#include <semaphore.h>
#include <string>
#include <thread>
#include <vector>

#include "common/BoundedQueue.h"
#include "jack/JackClient.h"

namespace velotone {

class TJackMidiConnector final : private TJackPortWatcher {
public:
    // Starts connecting to Port, a port of JackClient ("Velotone:midi_in"). [main]
    TJackMidiConnector(std::shared_ptr<TJackClient> JackClient, std::string Port);
    // Stops; no connection is made after it returns. [main]
    ~TJackMidiConnector() override;
    TJackMidiConnector(const TJackMidiConnector&) = delete;
    TJackMidiConnector& operator=(const TJackMidiConnector&) = delete;

private:
    void PortRegistered(jack_port_id_t Port) noexcept override; // [notify]
    void ClientClosing() override { Stop(); }
    void Stop();
    void Run(jack_client_t* Handle);
    // Connects Name when it is a hardware MIDI source of another client; false when it should be
    // tried again (its client is not active yet).
    bool ConnectIfSource(jack_client_t* Handle, const std::string& Name);

    std::shared_ptr<TJackClient> Client;
    std::string Destination;
    TBoundedQueue<jack_port_id_t, 256> NewPorts;
    std::atomic<bool> Overflowed { false }; // a port was not queued: look at all of them
    std::atomic<bool> Stopping { false };
    sem_t Wake {}; // posted for each notice and to stop
    std::thread Worker;
};

} // namespace velotone
