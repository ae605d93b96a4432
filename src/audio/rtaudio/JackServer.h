#pragma once
// What a short-lived JACK client sees of the server selected by JACK_DEFAULT_SERVER: whether
// it runs, its rate and period, and its physical playback ports. Never starts a server.

#include <cstdint>
#include <string>
#include <vector>

namespace velotone {

struct RJackServerInfo {
    bool Running = false;
    uint32_t SampleRate = 0; // frames per second
    uint32_t PeriodFrames = 0; // frames per process cycle
    std::vector<std::string> PlaybackPorts; // physical audio playback ports, in the server's order
};

// True when the program was built with libjack.
bool JackCompiledIn();

// Asks the server; Running is false when none answers. [main]
RJackServerInfo ProbeJackServer();

} // namespace velotone
