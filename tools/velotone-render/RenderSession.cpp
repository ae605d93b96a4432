#include "RenderSession.h"

#include <chrono>
#include <thread>
#include <vector>

#include "common/Log.h"

namespace velotone {
namespace {

// The render thread activates the host as soon as it runs; far more than it ever needs.
constexpr auto ActivationWait = std::chrono::seconds(10);

std::vector<RScriptedMessage> SongMessages(const TMidiFile& Song)
{
    std::vector<RScriptedMessage> messages;
    messages.reserve(Song.Events().size());
    for (const RMidiFileEvent& ev : Song.Events())
        messages.push_back({ ev.TimeMs, ev.Status, ev.Data1, ev.Data2 });
    return messages;
}

} // namespace

TRenderSession::TRenderSession(TSettings& Settings, TSf2Riff& Font, const TOverrideTable* Overrides,
    const TMidiFile& Song, uint32_t BlockFrames)
    : E(Settings)
    , Host(BlockFrames)
{
    Settings.UseCallbackOutput = true;
    Settings.MidiInputPort = 0;
    E.DefaultSf2 = &Font;
    E.Overrides = Overrides;
    E.MidiInDevice = &Input;
    // The render cycle waits for the loader thread whenever a note needs samples that are not
    // loaded yet, so every note starts in the block it would start in with the samples at hand:
    // the output is the same whatever the disk's speed.
    E.WaitForLoader = true;
    Input.Schedule(SongMessages(Song));
}

TRenderSession::~TRenderSession()
{
    Stop();
}

bool TRenderSession::Start()
{
    TRenderDevices devices;
    devices.CallbackHost = &Host;
    devices.Clock = [this] { return ClockMs.load(std::memory_order_relaxed); };
    Render = TRender::Create(E, devices);
    if (E.EngineHalted.load())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + ActivationWait;
    while (!Host.Active()) {
        if (!Render->ThreadRunning() || std::chrono::steady_clock::now() > deadline) {
            Log("The engine did not activate the offline output");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void TRenderSession::RenderBlock(int16_t* Out)
{
    ClockMs.store(static_cast<uint32_t>(PositionMs()), std::memory_order_relaxed);
    Input.DeliverUntil(FramesToMs(Frames + Host.BufferSize()));
    Host.Pull(Out);
    Frames += Host.BufferSize();
}

void TRenderSession::Stop()
{
    if (!Render)
        return;
    Render->Stop();
    Render.reset();
}

} // namespace velotone
