#pragma once
// The program from its command line to its exit status: --help, --version and --list-ports
// answer and end; without a display the window is not tried; otherwise the window opens, or
// with --headless the player starts, plays until the stop signal and ends cleanly.
// Thread: [main].

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/AppBackends.h"
#include "app/AppSession.h"
#include "app/StopSignal.h"
#include "common/Settings.h"

namespace velotone {

// How often the headless player looks after its devices while it waits for the stop request.
inline constexpr int DevicePollMs = 200;

struct TProgramIo {
    TAppEnvironment Env; // its Status receives the "Velotone ON" line
    std::function<void(std::string_view Text)> Print; // --help, --version and --list-ports text
    // Whether the window has a display to open on; unset counts as yes.
    std::function<bool()> HasDisplay;
    // The desktop window, run when --headless is not given; returns the exit status. Unset in a
    // build without the window: the program says so and plays headless.
    std::function<int(const TAppOptions& Options)> RunWindow;
};

// Starts the player, waits for Stop, then sleeps and exits as the window's Exit does.
// Returns the exit status (see ExitCodes.h).
int RunHeadless(const TAppOptions& Options, const TAppBackends& Backends, TProgramIo Io, TStopSignal& Stop,
    TSettings& Settings);

// Args without the program name.
int RunProgram(const std::vector<std::string>& Args, const TAppBackends& Backends, TProgramIo Io,
    TStopSignal& Stop, TSettings& Settings);

} // namespace velotone
