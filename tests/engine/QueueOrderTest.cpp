// One queue in arrival order: program changes, bends and key pressure take effect between the
// notes they arrived between; a note-on whose samples the loader thread is still reading waits
// in the queue with its channel's later events behind it, and its note-off still ends it.

#include <filesystem>
#include <functional>

#include "EngineFixture.h"
#include "engine/Controllers.h"
#include "engine/NoteStart.h"
#include "settings/OverrideTable.h"

using namespace velotone;
using namespace velotone::test;

namespace {

// Presets 0:4 "Piano", 8:4 "Detuned" and 0:5 "Other", each its own sample (distinct lengths, so
// a voice tells which one it plays).
TSf2Builder BankedFont()
{
    TSf2Builder b;
    const struct {
        const char* Name;
        uint16_t Bank, Program;
        size_t Frames;
    } presets[] = { { "Piano", 0, 4, 3000 }, { "Detuned", 8, 4, 2000 }, { "Other", 0, 5, 1000 } };
    for (const auto& p : presets) {
        const int s = b.AddSample({ .Name = p.Name, .Frames = TSf2Builder::Sine(p.Frames, 100) });
        const int i = b.AddInstrument({ p.Name, { { { TSf2Gen::Sample(s) } } } });
        b.AddPreset({ p.Name, p.Program, p.Bank, { { { TSf2Gen::Inst(i) } } } });
    }
    return b;
}

// The fixture in live mode with nothing loaded yet: note-ons wait in the queue for the loader
// thread, which the test holds and lets go.
struct TLiveEngine : TEngineFixture {
    explicit TLiveEngine(const TSf2Builder& B)
        : TEngineFixture(B)
    {
        E->Loader.WaitIdle(); // the programs' prefetch from the reset is over
        E->Loader.Hold(true);
        Font->FreeAllSampleData(); // no render cycle runs, the loader is held: nobody reads them
        E->WaitForLoader = false;
    }
    void LetLoaderRun()
    {
        E->Loader.Hold(false);
        E->Loader.WaitIdle();
    }
};

TEST(QueueOrder, BankSelectThenProgramChangeThenNotePlaysTheBanksPreset)
{
    TEngineFixture f(BankedFont());
    // All three in one block, as a sequencer sends them.
    f.Send(0xB0, 0, 8);
    f.Send(0xC0, 4, 0);
    f.Send(0x90, 60, 100);
    f.Drain();
    ASSERT_NE(f.E->ChannelPreset[0].load(), nullptr);
    EXPECT_EQ(f.E->ChannelPreset[0].load()->Name, "Detuned");
    ASSERT_NE(f.Voice(0, 60), nullptr);
    EXPECT_EQ(f.Voice(0, 60)->EndPos, 2000u);
}

// Program change, bend and key pressure each between two note-ons of one block: the first note
// is started before the event, the second after it.
TEST(QueueOrder, EventsTakeEffectBetweenTheNotesTheyArrivedBetween)
{
    struct Case {
        const char* What;
        uint8_t Status, Data1, Data2;
        std::function<void(const RVoice& First, const RVoice& Second)> Check;
    } cases[] = {
        { "program change", 0xC0, 5, 0,
            [](const RVoice& First, const RVoice& Second) {
                EXPECT_EQ(First.EndPos, 3000u);
                EXPECT_EQ(Second.EndPos, 1000u);
            } },
        { "pitch bend: it bends the note already sounding too", 0xE0, 0x7F, 0x7F,
            [](const RVoice& First, const RVoice& Second) {
                EXPECT_GT(First.CurInc.load(), First.BaseInc.load());
                EXPECT_EQ(
                    First.CurInc.load() / First.BaseInc.load(), Second.CurInc.load() / Second.BaseInc.load());
            } },
        { "key pressure on both keys: later notes only", 0xA0, 62, 0,
            [](const RVoice& First, const RVoice& Second) {
                EXPECT_EQ(First.OutGainL, First.GainL);
                EXPECT_EQ(Second.OutGainL, 0.0f);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TEngineFixture f(BankedFont());
        f.SendAndDrain(0xC0, 4, 0);
        f.Send(0x90, 62, 100);
        f.Send(c.Status, c.Data1, c.Data2);
        if (c.Status == 0xA0)
            f.Send(0xA0, 64, 0);
        f.Send(0x90, 64, 100);
        f.Drain();
        ASSERT_NE(f.Voice(0, 62), nullptr);
        ASSERT_NE(f.Voice(0, 64), nullptr);
        c.Check(*f.Voice(0, 62), *f.Voice(0, 64));
    }
}

TEST(QueueOrder, ABendReachesOnlyItsOwnChannelsVoices)
{
    TEngineFixture f(BankedFont());
    f.Send(0x90, 60, 100);
    f.Send(0x91, 60, 100);
    f.Send(0xE1, 0x7F, 0x7F);
    f.Drain();
    EXPECT_EQ(f.Voice(0, 60)->CurInc.load(), f.Voice(0, 60)->BaseInc.load());
    EXPECT_GT(f.Voice(1, 60)->CurInc.load(), f.Voice(1, 60)->BaseInc.load());
    EXPECT_EQ(f.E->ChPitchBend[0].load(), 0);
}

TEST(QueueOrder, NoteWaitsForItsSamplesAndItsNoteOffStillEndsIt)
{
    TLiveEngine f(BankedFont());
    f.Send(0x90, 60, 100, 1000);
    f.Send(0xB0, 7, 20, 1001); // behind the waiting note on its channel
    f.Send(0x91, 61, 100, 1002); // another channel: not held up (its sample is the same one)
    f.Send(0x80, 60, 0, 1300);
    // Far more drains than a note-on without a playable preset is kept for: a slow disk never
    // drops a note whose samples are on their way.
    for (int drain = 0; drain < 250; ++drain)
        f.Drain();
    EXPECT_EQ(f.ActiveVoices(), 0) << "nothing sounds before the loader has read the samples";
    EXPECT_EQ(f.E->ChVolume[0].Target, 127) << "the channel's later events wait behind its note";
    EXPECT_EQ(f.E->MidiQueue.PendingCount, 4u) << "the note-off is kept however many drains pass";

    f.LetLoaderRun();
    f.Drain();
    const RVoice* v = f.Voice(0, 60);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->StopAt.load(), 300u * 441 / 10) << "held for exactly its 300 ms";
    EXPECT_EQ(f.E->ChVolume[0].Target, 20);
    EXPECT_NE(f.Voice(1, 61), nullptr);
    EXPECT_EQ(f.E->MidiQueue.PendingCount, 0u);
}

TEST(QueueOrder, OtherChannelsPlayWhileOneWaitsForItsSamples)
{
    TLiveEngine f(BankedFont());
    f.LetLoaderRun();
    f.SendAndDrain(0xC1, 5, 0); // channel 1 asks for its preset's samples
    f.E->Loader.WaitIdle();
    f.E->Loader.Hold(true);
    f.Send(0x90, 60, 100); // channel 0: piano, not loaded
    f.Send(0x91, 60, 100); // channel 1: loaded
    f.Drain();
    EXPECT_EQ(f.Voice(0, 60), nullptr);
    EXPECT_NE(f.Voice(1, 60), nullptr);
    f.LetLoaderRun();
    f.Drain();
    EXPECT_NE(f.Voice(0, 60), nullptr);
}

// An override file named after the engine started is opened by the loader thread; the program
// change waits for it, and the channel's note behind it plays the override.
TEST(QueueOrder, ProgramChangeWaitsForAnOverrideFileBeingOpened)
{
    TLiveEngine f(BankedFont());
    TSf2Builder other;
    const int s = other.AddSample({ .Name = "o", .Frames = TSf2Builder::Sine(777, 100) });
    const int i = other.AddInstrument({ "o", { { { TSf2Gen::Sample(s) } } } });
    other.AddPreset({ "Override", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    other.WriteTo(f.Dir / "other.sf2");
    TOverrideTable overrides;
    ROverrideRow row;
    row.Path = (f.Dir / "other.sf2").string();
    row.OverrideEntry = { 1, 0, 0 };
    overrides.SetRow(7, row);
    f.E->Overrides = &overrides;

    f.Send(0xC0, 7, 0);
    f.Send(0x90, 60, 100);
    f.Send(0x91, 60, 100);
    f.Drain();
    f.Drain();
    EXPECT_EQ(f.E->OverrideFonts.Count(), 0u) << "no lookup opens a file";
    EXPECT_EQ(f.Voice(0, 60), nullptr);
    f.LetLoaderRun(); // opens the file, then reads the samples the notes ask for
    for (int drain = 0; drain < 3; ++drain) {
        f.Drain();
        f.E->Loader.WaitIdle();
    }
    EXPECT_EQ(f.E->OverrideFonts.Count(), 1u);
    EXPECT_EQ(f.E->ChannelPreset[0].load()->Name, "Override");
    ASSERT_NE(f.Voice(0, 60), nullptr);
    EXPECT_EQ(f.Voice(0, 60)->EndPos, 777u);
    EXPECT_NE(f.Voice(1, 60), nullptr);
}

} // namespace

// The same with a real General MIDI SoundFont: bank 8 program 4 is a variation of the electric
// piano.
TEST(QueueOrder, RealSoundFontBankVariation)
{
    const std::filesystem::path path = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " not installed (Debian package fluid-r3-gm-soundfont)";
    auto font = TSf2Riff::Open(path.string(), false).Value();
    TSettings settings;
    TEngine e(settings);
    e.DefaultSf2 = font.get();
    e.WaitForLoader = true;
    int marker = 0;
    e.RenderThread = reinterpret_cast<TRender*>(&marker);
    e.EngineHalted = false;
    ResetControllers(e, -1);
    for (const RMidiInputEvent& message : { RMidiInputEvent { 0xB0, 0, 8, 0 },
             RMidiInputEvent { 0xC0, 4, 0, 0 }, RMidiInputEvent { 0x90, 60, 100, 0 } })
        MidiInProc(&e, message);
    DispatchEvents(e);
    ASSERT_NE(e.ChannelPreset[0].load(), nullptr);
    EXPECT_EQ(e.ChannelPreset[0].load()->Bank, 8);
    EXPECT_EQ(e.ChannelPreset[0].load()->Name, "Detuned EP 1");
    int voices = 0;
    for (const RVoice& v : e.Voices)
        voices += v.Active.load() ? 1 : 0;
    EXPECT_GT(voices, 0);
    e.RenderThread = nullptr;
}
