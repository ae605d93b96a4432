#include "RenderSession.h"

#include <algorithm>

#include "audio/offline/FloatSample.h"

namespace velotone {
namespace {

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
    : Frames(std::max<uint32_t>(BlockFrames, 1))
    , Synth(Settings, Settings)
    , Left(Frames)
    , Right(Frames)
{
    Settings.MidiInputPort = 0;
    Synth.UseDefaultSoundFont(&Font);
    Synth.UseOverrideTable(Overrides);
    Synth.UseMidiInput(&Input);
    // The render cycle waits for the loader thread whenever a note needs samples that are not
    // loaded yet, so every note starts in the block it would start in with the samples at hand:
    // the output is the same whatever the disk's speed.
    Synth.WaitForLoader(true);
    Input.Schedule(SongMessages(Song));
}

TRenderSession::~TRenderSession()
{
    Stop();
}

bool TRenderSession::Start()
{
    return Synth.StartBlocks(Frames);
}

void TRenderSession::RenderBlock(int16_t* Out)
{
    Input.DeliverUntil(FramesToMs(FramesRendered() + Frames));
    Synth.RenderBlock(Left.data(), Right.data());
    for (uint32_t i = 0; i < Frames; ++i) {
        Failures += FloatToSample(Left[i], Out[2 * i]) ? 0 : 1;
        Failures += FloatToSample(Right[i], Out[2 * i + 1]) ? 0 : 1;
    }
}

void TRenderSession::Stop()
{
    Synth.EndRenderThread();
}

} // namespace velotone
