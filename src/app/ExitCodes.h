#pragma once
// Why a run of the program ended, and the exit status each reason gives. Scripts that start
// the player rely on these numbers.

#include <span>

#include "common/Result.h"

namespace velotone {

enum class TExitReason {
    CleanStop, // played until asked to stop, or --help / --version / --list-ports
    AlreadyRunning, // another instance uses the same settings file
    SettingsFileUnusable, // the settings file cannot be placed or created
    NoMidiInput, // the system offers no MIDI input at all
    NoMidiPort, // the MIDI input chosen on the command line does not exist
    NoDefaultSoundFont, // the default SoundFont is missing or cannot be used
    NoAudioOutput, // the audio output cannot be opened
    BadCommandLine,
    NoDisplay, // the window was asked for and there is no display to open it on
};

struct RExitCodeEntry {
    TExitReason Reason;
    int Code;
    const char* Meaning; // as --help shows it
};

// One entry per reason, in the order of TExitReason.
std::span<const RExitCodeEntry> ExitCodeTable();

int ExitCodeFor(TExitReason Reason);

// One step of a run: success when the run may go on, else the reason it must end (the user has
// been told). CleanStop counts as an end too: --help, or a stop asked for during the step.
using TStep = TResult<void, TExitReason>;

} // namespace velotone
