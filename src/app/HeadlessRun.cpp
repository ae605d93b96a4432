/*
 * Runs the program from its command line to an exit status: the informational options print and
 * end, the window runs when asked for and a display exists, and otherwise a TAppSession is
 * started, played and polled until the stop signal. A failing step gives its TExitReason to
 * ExitCodeFor after undoing what it began: a failed Start is followed by Exit, a failed Play by
 * Sleep and then Exit.
 */
#include "app/HeadlessRun.h"

#include <poll.h>

#include "app/DisplayCheck.h"
#include "app/PortListing.h"
#include "common/Log.h"
#include "common/UserMessages.h"

namespace velotone {

int RunHeadless(const TAppOptions& Options, const TAppBackends& Backends, TProgramIo Io, TStopSignal& Stop,
    TSettings& Settings)
{
    Log("Tamsel Starting...");
    TAppSession session(Settings, Options, Backends, std::move(Io.Env));
    if (const TStep started = session.Start(); !started) {
        session.Exit();
        return ExitCodeFor(started.Error());
    }
    if (const TStep playing = session.Play(); !playing) {
        session.Sleep();
        session.Exit();
        return ExitCodeFor(playing.Error());
    }
    // Waits for a stop request or a second start's request, looking after the devices at least
    // every DevicePollMs.
    std::optional<int> signal;
    for (;;) {
        // Rebuilt every turn; poll wakes on a stop notice, a show request or after DevicePollMs,
        // whichever comes first.
        pollfd wake[2] = { { Stop.NotifyFd(), POLLIN, 0 }, { session.ShowRequestFd(), POLLIN, 0 } };
        ::poll(wake, 2, DevicePollMs); // a descriptor of -1 is left out
        if (session.TakeShowRequests() > 0)
            Log("A second start asked to show the window: there is none (--headless)");
        // WaitFor(0) only checks; this is the loop's one way out, so signal is set when it is read
        // below.
        if ((signal = Stop.WaitFor(0)))
            break;
        session.Poll();
    }
    LogFmt("Stop requested (signal %d)", *signal);
    session.Exit(); // writes the settings before it pauses the engine and closes the devices
    return ExitCodeFor(TExitReason::CleanStop);
}

int RunProgram(const std::vector<std::string>& Args, const TAppBackends& Backends, TProgramIo Io,
    TStopSignal& Stop, TSettings& Settings)
{
    auto print = [&](std::string_view Text) {
        if (Io.Print)
            Io.Print(Text);
    };
    const auto options = ParseAppOptions(Args);
    if (!options) {
        ShowError(options.Text() + " (see velotone --help)");
        return ExitCodeFor(TExitReason::BadCommandLine);
    }
    if (options->Help) {
        print(AppUsage());
        return ExitCodeFor(TExitReason::CleanStop);
    }
    if (options->Version) {
        print(AppVersionLine());
        return ExitCodeFor(TExitReason::CleanStop);
    }
    if (options->ListPorts) {
        print(FormatPortList(Backends));
        return ExitCodeFor(TExitReason::CleanStop);
    }
    // The window is tried only when it is built (RunWindow set) and --headless is not given; an
    // unset HasDisplay counts as a display.
    if (!options->Headless && Io.RunWindow) {
        if (Io.HasDisplay && !Io.HasDisplay()) {
            ShowError(NoDisplayMessage);
            return ExitCodeFor(TExitReason::NoDisplay);
        }
        return Io.RunWindow(*options);
    }
    // Without a built window the program falls through to headless play even when --headless was
    // not given.
    if (!options->Headless)
        ShowInformation("The desktop window is not built yet: playing without a window, as with --headless.");
    return RunHeadless(*options, Backends, std::move(Io), Stop, Settings);
}

} // namespace velotone
