#pragma once
// The desktop program block: the application titled "Velotone", the main window, the override,
// setup and presets dialogs in that order, the start-up sequence before the event loop, and
// the exit (also on SIGINT and SIGTERM).
// Thread: [main].

#include "app/AppBackends.h"
#include "app/AppOptions.h"
#include "app/AppSession.h"
#include "app/StopSignal.h"
#include "common/Settings.h"
#include "gui/ShellDialogs.h"

namespace velotone {

// Runs the window until Exit; returns the exit status (ExitCodes.h). MakeDialogs creates the
// dialogs after the main window (empty: the program's own, MakeDesktopDialogs). ProgramName is
// argv[0].
int RunWindow(const TAppOptions& Options, const TAppBackends& Backends, TAppEnvironment Env,
    TStopSignal& Stop, TSettings& Settings, const TShellDialogsFactory& MakeDialogs, const char* ProgramName);

} // namespace velotone
