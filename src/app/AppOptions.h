#pragma once
// The command line of the velotone program. The options that change a setting apply to this
// run only: the settings file never learns about them.

#include <optional>
#include <string>
#include <vector>

#include "common/Result.h"
#include "common/Settings.h"

namespace velotone {

struct TAppOptions {
    bool Headless = false; // --headless: play without a window
    bool ListPorts = false; // --list-ports: print the MIDI inputs and audio outputs, then exit
    bool Help = false; // --help
    bool Version = false; // --version
    bool Jack = false; // --jack: callback output on JACK
    bool PipeWire = false; // --pipewire: callback output on PipeWire
    std::optional<int> MidiPort; // --midi-port N: an index of the MIDI input list
    std::optional<std::string> SoundFont; // --soundfont FILE: the default SoundFont for this run
};

// Parses Args (without the program name). Values follow their option as the next argument or
// after '='. An error's text is a one-line reason.
TResult<TAppOptions> ParseAppOptions(const std::vector<std::string>& Args);

// The MIDI port and the output mode of Options, applied over what the settings file gave.
// The default SoundFont is taken where it is opened.
void ApplyRunOptions(const TAppOptions& Options, TSettings& Settings);

// The --help text, ending with the table of exit codes.
std::string AppUsage();

// The --version line: "velotone 1.030".
std::string AppVersionLine();

} // namespace velotone
