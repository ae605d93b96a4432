#pragma once
// TRenderSession: one song played through the synthesizer without a sound card or a clock. The
// synthesizer runs in block mode (the session owns the audio callback); before each block the
// song's messages that fall before the block's end reach the engine through a scripted input,
// with their millisecond time stamps, as a live device would have delivered them; then the
// block is rendered by the engine's own render cycle. The engine's clock is the song position,
// so the same song and settings always give the same samples.
//
// Thread: one owner thread drives the session [owner]; the engine's render thread only idles
// in block mode.

#include <cstdint>
#include <vector>

#include "engine/Synth.h"
#include "midi/scripted/ScriptedMidiIn.h"
#include "midifile/MidiFile.h"

namespace velotone {

class TRenderSession {
public:
    // Settings, Font and Overrides (may be nullptr) must outlive the session. Settings is
    // switched to callback output from MIDI input port 0. With FrameTiming each message is
    // timed at the start of its sample frame (EventFrame) instead of its exact time.
    TRenderSession(TSettings& Settings, TSf2Riff& Font, const TOverrideTable* Overrides,
        const TMidiFile& Song, uint32_t BlockFrames, bool FrameTiming = false);
    ~TRenderSession();
    TRenderSession(const TRenderSession&) = delete;
    TRenderSession& operator=(const TRenderSession&) = delete;

    // Starts the synthesizer in block mode. False when the engine did not come up (its log says
    // why).
    bool Start();
    // Delivers the messages due before the end of the next block, then renders the block into
    // Out (BlockFrames() interleaved stereo frames).
    void RenderBlock(int16_t* Out);
    // Pauses and ends the engine.
    void Stop();

    uint32_t BlockFrames() const { return Frames; }
    uint64_t FramesRendered() const { return Synth.FramesRendered(); }
    double PositionMs() const { return Synth.ClockMs(); }
    // Voices sounding after the last block (stereo voices count twice).
    int ActiveVoices() const { return Synth.ActiveVoices(); }
    // Every message of the song has been delivered and the engine has taken it.
    bool InputDone() const { return Input.Pending() == 0 && !Synth.EventsWaiting(); }

    static double FramesToMs(uint64_t Frames) { return TSynth::FramesToMs(Frames); }
    // The sample frame a message at TimeMs falls in, as a sequencer places it in a block.
    static uint64_t EventFrame(double TimeMs);

private:
    const uint32_t Frames;
    TScriptedMidiIn Input; // declared before the synthesizer: it outlives the engine's use
    TSynth Synth;
};

} // namespace velotone
