#pragma once
// TRenderSession: one song played through the engine without a sound card or a clock. The
// engine runs in callback mode over an offline host; before each block the song's messages
// that fall before the block's end reach MidiInProc through a scripted input, with their
// millisecond time stamps, as a live device would have delivered them; then the host pulls
// the block, which runs the engine's own render cycle. The engine's clock is the song
// position, so the same song and settings always give the same samples.
//
// Thread: one owner thread drives the session [owner]; the engine's render thread only idles
// in callback mode.

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/offline/OfflineCallbackHost.h"
#include "engine/EngineState.h"
#include "engine/SynthRender.h"
#include "midi/scripted/ScriptedMidiIn.h"
#include "midifile/MidiFile.h"

namespace velotone {

class TRenderSession {
public:
    // Settings, Font and Overrides (may be nullptr) must outlive the session. Settings is
    // switched to callback output from MIDI input port 0.
    TRenderSession(TSettings& Settings, TSf2Riff& Font, const TOverrideTable* Overrides,
        const TMidiFile& Song, uint32_t BlockFrames);
    ~TRenderSession();
    TRenderSession(const TRenderSession&) = delete;
    TRenderSession& operator=(const TRenderSession&) = delete;

    // Creates the engine's render object and waits until it has activated the host. False when
    // the engine did not come up (its log says why).
    bool Start();
    // Delivers the messages due before the end of the next block, then renders the block into
    // Out (BlockFrames() interleaved stereo frames).
    void RenderBlock(int16_t* Out);
    // Pauses and ends the engine.
    void Stop();

    uint32_t BlockFrames() const { return Host.BufferSize(); }
    uint64_t FramesRendered() const { return Frames; }
    double PositionMs() const { return FramesToMs(Frames); }
    // Voices sounding after the last block (stereo voices count twice).
    int ActiveVoices() const { return E.ActiveVoices.load(); }
    // Every message of the song has been delivered and the engine has taken it.
    bool InputDone() const { return Input.Pending() == 0 && !E.MidiQueue.HasEvents(); }
    uint64_t ConversionFailures() const { return Host.ConversionFailures(); }

    static double FramesToMs(uint64_t Frames) { return static_cast<double>(Frames) * 1000.0 / SampleRate; }

private:
    TEngine E;
    TOfflineCallbackHost Host;
    TScriptedMidiIn Input;
    std::unique_ptr<TRender> Render;
    uint64_t Frames = 0;
    std::atomic<uint32_t> ClockMs { 0 }; // the engine's millisecond clock: the start of the block
};

} // namespace velotone
