#pragma once
// The text of --list-ports: the MIDI inputs, the audio outputs and the callback drivers, each
// with the index that the settings file and the command line use.

#include <string>

#include "app/AppBackends.h"

namespace velotone {

std::string FormatPortList(const TAppBackends& Backends);

} // namespace velotone
