#include "RenderSession.h"

#include <algorithm>
#include <cmath>

namespace velotone {
namespace {

std::vector<RScriptedMessage> SongMessages(const TMidiFile& Song, bool FrameTiming)
{
    std::vector<RScriptedMessage> messages;
    messages.reserve(Song.Events().size());
    for (const RMidiFileEvent& ev : Song.Events()) {
        const double ms = FrameTiming ? TSynth::FramesToMs(TRenderSession::EventFrame(ev.TimeMs)) : ev.TimeMs;
        messages.push_back({ ms, ev.Status, ev.Data1, ev.Data2 });
    }
    return messages;
}

} // namespace

TRenderSession::TRenderSession(TSettings& Settings, TSf2Riff& Font, const TOverrideTable* Overrides,
    const TMidiFile& Song, uint32_t BlockFrames, bool FrameTiming)
    : Frames(std::max<uint32_t>(BlockFrames, 1))
    , Synth(Settings, Settings)
{
    Settings.MidiInputPort = 0;
    Synth.UseDefaultSoundFont(&Font);
    Synth.UseOverrideTable(Overrides);
    Synth.UseMidiInput(&Input);
    // The render cycle waits for the loader thread whenever a note needs samples that are not
    // loaded yet, so every note starts in the block it would start in with the samples at hand:
    // the output is the same whatever the disk's speed.
    Synth.WaitForLoader(true);
    Input.Schedule(SongMessages(Song, FrameTiming));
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
    Synth.RenderBlock(Out);
}

uint64_t TRenderSession::EventFrame(double TimeMs)
{
    return TimeMs > 0.0 ? static_cast<uint64_t>(std::floor(TimeMs * SampleRate / 1000.0)) : 0;
}

void TRenderSession::Stop()
{
    Synth.EndRenderThread();
}

} // namespace velotone
