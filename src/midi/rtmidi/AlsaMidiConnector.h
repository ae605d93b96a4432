#pragma once
// Connects the ALSA sequencer's hardware MIDI sources (see AlsaSourceChoice.h) to our own
// input port: those there at start, and each one the system announces (port 0:1) while we
// run. A sequencer client of its own ("Velotone connector") listens on a thread of its own and
// makes the subscriptions; they stay when it closes, as aconnect's do.

#include <atomic>
#include <string>
#include <thread>

namespace velotone {

class TAlsaMidiConnector {
public:
    // Connects to the port named PortName of this process's client named ClientName. [main]
    TAlsaMidiConnector(std::string ClientName, std::string PortName);
    // Stops; no connection is made after it returns. [main]
    ~TAlsaMidiConnector();
    TAlsaMidiConnector(const TAlsaMidiConnector&) = delete;
    TAlsaMidiConnector& operator=(const TAlsaMidiConnector&) = delete;

private:
    void Run();

    std::string ClientName;
    std::string PortName;
    int StopFd = -1; // an eventfd the destructor writes
    std::thread Worker;
};

} // namespace velotone
