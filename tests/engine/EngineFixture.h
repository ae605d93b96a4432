#pragma once
// A small engine over a SoundFont built by the test: settings, the engine state, a default
// SoundFont, and helpers that feed MIDI messages the way the input device does.

#include <memory>

#include "engine/Controllers.h"
#include "engine/DisplayHandoff.h"
#include "engine/EngineState.h"
#include "engine/MidiIn.h"
#include "fixtures/Sf2Builder.h"
#include "midi/MidiInputDevice.h"
#include "soundfont/Sf2File.h"
#include "support/TestSupport.h"

namespace velotone::test {

class TEngineFixture {
public:
    // Opens Builder's file as the default SoundFont and resets every channel as a fresh start does.
    explicit TEngineFixture(const TSf2Builder& Builder)
    {
        Builder.WriteTo(Dir / "default.sf2");
        Font = TSf2Riff::Open((Dir / "default.sf2").string(), true).Value();
        E = std::make_unique<TEngine>(Settings);
        E->DefaultSf2 = Font.get();
        E->MaxNoteLength = 50;
        E->TurnOffOverlapping = Settings.TurnOffOverlapping;
        // MIDI is accepted only while a render object exists; these tests drive the engine
        // functions themselves, so any non-null marker will do.
        E->RenderThread = reinterpret_cast<TRender*>(&Marker);
        E->Notices = &Notices;
        E->EngineHalted = false;
        // Drains wait for the loader thread as offline rendering does, so a note starts in the
        // drain that sees it; tests of the waiting itself turn this off.
        E->WaitForLoader = true;
        ResetControllers(*E, -1);
    }
    ~TEngineFixture()
    {
        E->RenderThread = nullptr;
        E->Notices = nullptr;
    }

    // A short message as the input device delivers it.
    void Send(uint8_t Status, uint8_t Data1, uint8_t Data2, uint32_t TimeMs = 0)
    {
        MidiInProc(E.get(), RMidiInputEvent { Status, Data1, Data2, TimeMs });
    }
    void Drain() { DispatchEvents(*E); }
    // Send, then the drain of the next block that applies it.
    void SendAndDrain(uint8_t Status, uint8_t Data1, uint8_t Data2, uint32_t TimeMs = 0)
    {
        Send(Status, Data1, Data2, TimeMs);
        Drain();
    }

    int ActiveVoices() const
    {
        int n = 0;
        for (const RVoice& v : E->Voices)
            n += v.Active.load() ? 1 : 0;
        return n;
    }
    // The first active voice of Channel and Key, or nullptr.
    RVoice* Voice(uint8_t Channel, uint8_t Key)
    {
        for (RVoice& v : E->Voices)
            if (v.Active.load() && v.Channel.load() == Channel && v.Key.load() == Key)
                return &v;
        return nullptr;
    }

    TTempDir Dir;
    TSettings Settings;
    std::unique_ptr<TSf2Riff> Font;
    std::unique_ptr<TEngine> E;
    TDisplayHandoff Notices;
    int Marker = 0;
};

// A SoundFont with one sine sample (root key 60, 44.1 kHz, looped) and presets 0:0 "Sine"
// (plus whatever the test adds).
inline TSf2Builder SineFont()
{
    TSf2Builder b;
    int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    int i = b.AddInstrument({ "sine", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "Sine", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    return b;
}

} // namespace velotone::test
