// velotone: the synthesizer. Opens its window and tray icon, or plays without a window with
// --headless.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/BackendTable.h"
#include "app/BoundedCall.h"
#include "app/DisplayCheck.h"
#include "app/HeadlessRun.h"
#include "common/Settings.h"
#include "common/UserMessages.h"

#ifdef VELOTONE_WITH_GUI
#include "gui/DesktopDialogs.h"
#include "gui/WindowProgram.h"
#endif

// RtAudio's PulseAudio device probe leaks a few libpulse objects on every listing (they are
// allocated inside libpulse on RtAudio's behalf), and RtAudio 5.2 leaks its stream handle when
// opening a PulseAudio stream fails (a server that went away just then); LeakSanitizer builds
// of the program must not fail for them. PipeWire's libjack (the program started through
// pw-jack) keeps its client and port records after jack_client_close. Unused in normal builds.
extern "C" const char*
__lsan_default_suppressions() // NOLINT(bugprone-reserved-identifier): the runtime looks for this name
{
    return "leak:libpulse.so\nleak:RtApiPulse::probeDeviceOpen\nleak:pipewire-0.3/jack/libjack.so\n";
}

// libpulse's threaded main loop (behind RtAudio's PulseAudio output) and libpipewire (the
// PipeWire stream's buffers, mapped and handed between its threads) pass data between threads
// in ways ThreadSanitizer does not follow; ThreadSanitizer builds of the program report only
// what concerns our code. Unused in normal builds.
extern "C" const char*
__tsan_default_suppressions() // NOLINT(bugprone-reserved-identifier): the runtime looks for this name
{
    return "called_from_lib:libpulsecommon-16.1.so\ncalled_from_lib:libpulse.so.0\n"
           "race:libpipewire-0.3.so\nrace:pipewire-0.3/jack/libjack.so\n";
}

namespace {

void WriteOut(std::string_view Text)
{
    std::fwrite(Text.data(), 1, Text.size(), stdout);
    if (!Text.empty() && Text.back() != '\n')
        std::fputc('\n', stdout);
    // Scripts wait for these lines through a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    velotone::TStderrMessageSink sink;
    velotone::SetUserMessageSink(&sink);
    // Installed first, so that a stop requested during the start is kept until playing begins.
    velotone::TStopSignal stop;
    stop.InstallSignalHandlers();

    const velotone::TAppBackends backends = velotone::SystemBackends();
    velotone::TProgramIo io;
    io.Env.Status = &WriteOut;
    io.Print = &WriteOut;
    io.HasDisplay = [] { return velotone::DisplayNamed([](const char* Name) { return std::getenv(Name); }); };
#ifdef VELOTONE_WITH_GUI
    io.RunWindow = [&backends, &stop, env = io.Env, program = argv[0]](const velotone::TAppOptions& Options) {
        return velotone::RunWindow(
            Options, backends, env, stop, velotone::AppSettings(), velotone::MakeDesktopDialogs, program);
    };
#endif
    const int code
        = velotone::RunProgram({ argv + 1, argv + argc }, backends, io, stop, velotone::AppSettings());
    velotone::SetUserMessageSink(nullptr);
    // A device close left behind still runs on a thread of its own (a hung sound server): the
    // static destructors must not free what it uses.
    if (velotone::AbandonedCalls() > 0) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
