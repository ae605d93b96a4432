// velotone-render: plays a Standard MIDI File through the engine and writes a WAV file, as
// fast as the machine allows and with the same result every time.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "ProgressBar.h"
#include "RenderOptions.h"
#include "RenderRun.h"
#include "common/Log.h"
#include "common/ProgramVersion.h"
#include "common/UserMessages.h"

namespace {

std::atomic<bool> Interrupted { false };

extern "C" void OnInterrupt(int)
{
    Interrupted.store(true, std::memory_order_relaxed);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace velotone;
    TStderrMessageSink sink;
    SetUserMessageSink(&sink);
    const auto options = ParseRenderOptions({ argv + 1, argv + argc });
    if (!options) {
        ShowError(options.Text() + "\n" + RenderUsage);
        return RenderExitUsage;
    }
    if (options->Help) {
        std::printf("%s\n%s", RenderUsage, RenderHelp);
        return RenderExitOk;
    }
    if (options->Version) {
        std::printf("velotone-render %s\n", ProgramVersionText().c_str());
        return RenderExitOk;
    }
    // The engine's diagnostic lines would bury the progress bar; VELOTONE_LOG still gets them.
    SetLogToStderr(options->Verbose);
    // Ctrl-C ends the render cleanly, so the partial file is removed.
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    TProgressBar bar(stderr);
    TRenderHooks hooks;
    hooks.Cancel = &Interrupted;
    if (isatty(fileno(stderr)) && !options->Verbose)
        hooks.Progress = [&bar](double PositionMs, double SongMs) { bar.Show(PositionMs, SongMs); };
    TRenderReport report;
    const int result = RunRender(*options, hooks, report);
    bar.Finish();
    if (result == RenderExitInterrupted)
        ShowError("interrupted; no file written");
    if (result == RenderExitOk)
        ShowInformation(options->OutputFile + ": " + FormatRenderSummary(report));
    return result;
}
