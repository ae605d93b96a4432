#include "app/ExitCodes.h"

#include <array>

namespace velotone {

namespace {
// 2 covers everything that keeps the player from starting; 64 is the usual code for a bad
// command line (sysexits.h EX_USAGE). A missing display has its own code: the same command
// plays with --headless.
constexpr std::array<RExitCodeEntry, 9> Table { {
    { TExitReason::CleanStop, 0, "stopped cleanly (SIGINT or SIGTERM)" },
    { TExitReason::AlreadyRunning, 1, "another instance already uses this settings file" },
    { TExitReason::SettingsFileUnusable, 2, "the settings file cannot be created" },
    { TExitReason::NoMidiInput, 2, "there is no MIDI input" },
    { TExitReason::NoMidiPort, 2, "the chosen MIDI input does not exist" },
    { TExitReason::NoDefaultSoundFont, 2, "the default SoundFont is missing or unusable" },
    { TExitReason::NoAudioOutput, 2, "the audio output cannot be opened" },
    { TExitReason::BadCommandLine, 64, "unknown option or missing value" },
    { TExitReason::NoDisplay, 3, "no display for the window (use --headless)" },
} };
} // namespace

std::span<const RExitCodeEntry> ExitCodeTable()
{
    return Table;
}

int ExitCodeFor(TExitReason Reason)
{
    for (const RExitCodeEntry& e : Table)
        if (e.Reason == Reason)
            return e.Code;
    return 2;
}

} // namespace velotone
