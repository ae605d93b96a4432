// velotone-render: runs the engine with a WAV file as its output device, as fast as possible.
#include <chrono>
#include <cstdio>
#include <thread>

#include "RenderOptions.h"
#include "audio/file/WaveFileDevice.h"
#include "common/Settings.h"
#include "common/UserMessages.h"
#include "engine/EngineState.h"
#include "engine/SynthRender.h"

namespace velotone {
namespace {

int Render(const TRenderOptions& Options)
{
    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    const auto frames = static_cast<uint64_t>(Options.Seconds * SampleRate + 0.5);
    TWaveFileDevice file(Options.OutputFile, TFilePacing::AsFastAsPossible, frames);
    TEngine engine(settings);
    TRenderDevices devices;
    devices.WaveOut = &file;
    auto render = TRender::Create(engine, devices);
    if (engine.EngineHalted.load())
        return 1; // the file could not be created; the reason was shown
    while (file.FramesWritten() < frames && render->ThreadRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    render->Stop();
    render.reset();
    return file.FramesWritten() >= frames && file.WriteErrors() == 0 ? 0 : 1;
}

} // namespace
} // namespace velotone

int main(int argc, char** argv)
{
    velotone::TStderrMessageSink sink;
    velotone::SetUserMessageSink(&sink);
    std::string error;
    const auto options = velotone::ParseRenderOptions({ argv + 1, argv + argc }, error);
    if (!options) {
        std::fprintf(stderr, "velotone-render: %s\n%s\n", error.c_str(), velotone::RenderUsage);
        return 2;
    }
    return velotone::Render(*options);
}
