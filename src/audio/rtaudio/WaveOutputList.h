#pragma once
// The wave output devices the setup dialog lists. Entry 0 is the system's default output:
// PulseAudio when a PulseAudio server answers, else ALSA's default device, else JACK. The
// other entries are the further output devices of that same system.

#include <string>
#include <vector>

namespace velotone {

struct RWaveOutputEntry {
    int Api = 0; // RtAudio::Api
    unsigned DeviceId = 0; // RtAudio's device number within Api
    std::string Name;
};

// Empty when no sound system answers. [main]
std::vector<RWaveOutputEntry> ListWaveOutputs();

// Names only, for the device list: "Default output (PulseAudio)", then device names. [main]
std::vector<std::string> WaveOutputDeviceNames();

} // namespace velotone
