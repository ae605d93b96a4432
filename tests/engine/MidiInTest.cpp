/*
 * Tests how MIDI events sent through the engine fixture are queued, drained and turned into voice
 * changes: pairing note-ons and note-offs by time stamp, which voices a note-off stops, muted
 * channels, controllers, pitch bend and key pressure, queue overflow, and a producer thread racing
 * the draining consumer. Most tests Send events into the engine's MidiQueue and then Drain it.
 * They then read voice slots, channel state or PendingCount, the number of events still queued for
 * a later drain.
 */
#include <atomic>
#include <thread>

#include "EngineFixture.h"
#include "engine/MidiIn.h"
#include "engine/VoiceControl.h"

using namespace velotone;
using namespace velotone::test;

// A second test below shows that an unmatched note-off survives its first drain. Here PendingCount
// is already 0 after one drain, so the note-offs of keys 0 and 127 do not wait as an unmatched
// note-off does.
TEST(MidiIn, KeysZeroAndOneTwentySevenAreNeverPlayed)
{
    TEngineFixture f(SineFont());
    for (uint8_t key : { 0, 127 }) {
        f.Send(0x90, key, 100);
        f.Send(0x80, key, 0);
    }
    f.Drain();
    EXPECT_EQ(f.ActiveVoices(), 0);
    EXPECT_EQ(f.E->MidiQueue.PendingCount, 0u);
}

TEST(MidiIn, NoteOffTimingFollowsTheTimeStamps)
{
    // StopAt counts frames from the note's start, (Off − On) ms × 44.1. For example, 1500 − 1000 =
    // 500 ms gives 22050, and 2100 − 2000 = 100 ms gives 4410.
    struct Case {
        const char* What;
        uint32_t On, Off;
        bool SameDrain;
        uint32_t StopAt;
    } cases[] = {
        { "held 500 ms", 1000, 1500, false, 22050 },
        { "note-on and note-off in the same block", 1000, 1010, true, 441 },
        { "velocity-0 note-on as note-off", 2000, 2100, false, 4410 },
        // A note-off stamped before its note ends the note at once rather than wrapping around.
        { "note-off earlier than its note", 5000, 4000, false, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TEngineFixture f(SineFont());
        f.Send(0x90, 60, 100, c.On);
        // Only the same-drain case leaves the note-on queued, so that both events are handled in
        // one drain.
        if (!c.SameDrain)
            f.Drain();
        // The case name picks the message: in the velocity-0 case a note-on with velocity 0 has to
        // act as the note-off.
        if (std::string(c.What).find("velocity-0") != std::string::npos)
            f.Send(0x90, 60, 0, c.Off);
        else
            f.Send(0x80, 60, 64, c.Off);
        f.Drain();
        RVoice* v = f.Voice(0, 60);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->StopAt.load(), c.StopAt);
        EXPECT_EQ(f.E->MidiQueue.PendingCount, 0u);
    }
}

TEST(MidiIn, NoteOffWithoutItsNoteWaitsTwoDrainsThenGoes)
{
    TEngineFixture f(SineFont());
    f.Send(0x80, 60, 0, 10);
    f.Drain();
    EXPECT_EQ(f.E->MidiQueue.PendingCount, 1u);
    f.Drain();
    EXPECT_EQ(f.E->MidiQueue.PendingCount, 0u);
}

// A note-off stops every voice of its channel and key whose key is still down, and only those;
// it counts as taken (leaves the queue) when such a voice exists, a voice that ended by itself
// with its key down included. Each note gives three voices in consecutive slots.
TEST(MidiIn, NoteOffFindsTheVoicesItsKeyStillHolds)
{
    enum EOp : uint8_t {
        On, // note-on of Channel, Key at Time
        Off, // note-off of Channel, Key at Time
        Pedal, // sustain pedal down on Channel
        Drain,
        End, // the render step ends the voice in Slot
        Hold, // the render step reaches the voice's stop point in Slot (pedal decides its state)
    };
    struct Step {
        EOp Op;
        uint8_t Channel = 0, Key = 60;
        uint32_t Time = 0;
        int Slot = 0;
    };
    constexpr uint32_t Unset = 50 * 44100; // the maximum note length
    struct Case {
        const char* What;
        bool TurnOffOverlapping;
        std::vector<Step> Script;
        std::vector<uint32_t> StopAt; // slots 0.. after the script; later slots were never used
        uint32_t Pending; // note-offs still queued
    } cases[] = {
        { "three voices of one note", false, { { On }, { Drain }, { Off, 0, 60, 100 }, { Drain } },
            { 4410, 4410, 4410 }, 0 },
        { "note-on and note-off in one drain", false, { { On, 0, 60, 10 }, { Off, 0, 60, 20 }, { Drain } },
            { 441, 441, 441 }, 0 },
        { "two notes on the key, overlapping allowed: both stop", false,
            { { On }, { Drain }, { On, 0, 60, 50 }, { Drain }, { Off, 0, 60, 100 }, { Drain } },
            { 4410, 4410, 4410, 2205, 2205, 2205 }, 0 },
        // Each voice placed releases the sounding voices of its key, those of its own note too.
        { "two notes on the key, overlapping turned off: only the last voice placed stops", true,
            { { On }, { Drain }, { On, 0, 60, 50 }, { Drain }, { Off, 0, 60, 100 }, { Drain } },
            { Unset, Unset, Unset, Unset, Unset, 2205 }, 0 },
        { "the same key on another channel and another key are left alone", false,
            { { On }, { On, 1, 60 }, { On, 0, 61 }, { Drain }, { Off, 1, 60, 10 }, { Drain } },
            { Unset, Unset, Unset, 441, 441, 441, Unset, Unset, Unset }, 0 },
        { "voices held by the pedal do not take a later note-off", false,
            { { Pedal }, { On }, { Drain }, { Off, 0, 60, 10 }, { Drain }, { Hold, 0, 60, 0, 0 },
                { Hold, 0, 60, 0, 1 }, { Hold, 0, 60, 0, 2 }, { On, 0, 60, 20 }, { Drain },
                { Off, 0, 60, 30 }, { Drain } },
            { 441, 441, 441, 441, 441, 441 }, 0 },
        { "one voice of the note ended: the others stop", false,
            { { On }, { Drain }, { End, 0, 60, 0, 1 }, { Off, 0, 60, 100 }, { Drain } },
            { 4410, Unset, 4410 }, 0 },
        { "every voice ended with its key down: the note-off is taken", false,
            { { On }, { Drain }, { End, 0, 60, 0, 0 }, { End, 0, 60, 0, 1 }, { End, 0, 60, 0, 2 },
                { Off, 0, 60, 100 }, { Drain } },
            { Unset, Unset, Unset }, 0 },
        { "the ended voices' slots retaken by another key first: the note-off waits", false,
            { { On }, { Drain }, { End, 0, 60, 0, 0 }, { End, 0, 60, 0, 1 }, { End, 0, 60, 0, 2 },
                { On, 0, 61, 50 }, { Off, 0, 60, 100 }, { Drain } },
            { Unset, Unset, Unset }, 1 },
        { "the ended voices' slots retaken by the same key: the new voices stop", false,
            { { On }, { Drain }, { End, 0, 60, 0, 0 }, { End, 0, 60, 0, 1 }, { End, 0, 60, 0, 2 },
                { On, 0, 60, 50 }, { Off, 0, 60, 100 }, { Drain } },
            { 2205, 2205, 2205 }, 0 },
        { "an ended voice with its key released takes nothing", false,
            { { On }, { Drain }, { Off, 0, 60, 10 }, { Drain }, { Hold, 0, 60, 0, 0 }, { Hold, 0, 60, 0, 1 },
                { Hold, 0, 60, 0, 2 }, { End, 0, 60, 0, 0 }, { End, 0, 60, 0, 1 }, { End, 0, 60, 0, 2 },
                { Off, 0, 60, 30 }, { Drain } },
            { 441, 441, 441 }, 1 },
    };
    // Three identical zones, so each note-on places three voices in consecutive slots, as the
    // StopAt lists assume. Set(54, 1) makes each zone loop.
    TSf2Builder b;
    int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    const TSf2Zone zone { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } };
    int inst = b.AddInstrument({ "three", { zone, zone, zone } });
    b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(inst) } } } });
    // Each case gets a fresh fixture, so slot numbering starts at 0 every time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TEngineFixture f(b);
        f.E->TurnOffOverlapping = c.TurnOffOverlapping;
        for (const Step& st : c.Script) {
            switch (st.Op) {
            case On:
                f.Send(0x90 | st.Channel, st.Key, 100, st.Time);
                break;
            case Off:
                f.Send(0x80 | st.Channel, st.Key, 0, st.Time);
                break;
            case Pedal:
                f.Send(0xB0 | st.Channel, 64, 127, st.Time);
                break;
            case Drain:
                f.Drain();
                break;
            case End:
                // Only Active is cleared, so the voice's Key and State stay as they were and its
                // key still counts as down.
                f.E->Voices[st.Slot].Active = false;
                break;
            case Hold:
                // Passing true releases the voice as the render step does at its stop point. With
                // the pedal down, this only marks the voice as held.
                ReleaseVoice(*f.E, f.E->Voices[st.Slot], true);
                break;
            }
        }
        // Every slot is checked. Slots no note used must keep StopAt 0. Placed voices keep Unset
        // until a note-off sets it, e.g. On at 0 and Off at 100 give 100 × 44.1 = 4410.
        for (int slot = 0; slot < NumVoices; ++slot) {
            const uint32_t expected = slot < static_cast<int>(c.StopAt.size()) ? c.StopAt[slot] : 0u;
            EXPECT_EQ(f.E->Voices[slot].StopAt.load(), expected) << slot;
        }
        EXPECT_EQ(f.E->MidiQueue.PendingCount, c.Pending);
    }
}

TEST(MidiIn, MutedChannelDropsNoteOnsOnArrival)
{
    TEngineFixture f(SineFont());
    // Channel index 3 (status 0x93/0x83) is muted. PendingCount 0 after two drains shows the
    // note-off does not linger either.
    f.E->ChannelTable[3].Audible = 0;
    f.Send(0x93, 60, 100);
    f.Send(0x83, 60, 0);
    f.Drain();
    f.Drain();
    EXPECT_EQ(f.ActiveVoices(), 0);
    EXPECT_EQ(f.E->MidiQueue.PendingCount, 0u);
}

TEST(MidiIn, ResetAllControllersOfADrainComesFirst)
{
    TEngineFixture f(SineFont());
    // Applied directly, not through the queue, so the pan is already 0 before the drain begins.
    ControlChange(*f.E, 0, 10, 0); // pan hard left
    f.Send(0x90, 60, 100);
    f.Send(0xB0, 10, 0);
    f.Send(0xB0, 121, 0);
    f.Drain();
    // The reset ran before the queued pan change, which then applies again.
    EXPECT_EQ(f.E->ChPan[0].Target, 0);
    EXPECT_EQ(f.E->ChRpnMsb[0], 127);
    // The note-on queued ahead of the reset still plays.
    EXPECT_NE(f.Voice(0, 60), nullptr);
}

TEST(MidiIn, PitchBendCentreAndExtremes)
{
    struct Case {
        uint8_t Lsb, Msb;
        int16_t Bend;
    } cases[] = { { 0x00, 0x40, 0 }, { 0x7F, 0x7F, 8191 }, { 0x00, 0x00, -8192 } };
    for (const auto& c : cases) {
        TEngineFixture f(SineFont());
        f.SendAndDrain(0xE5, c.Lsb, c.Msb);
        EXPECT_EQ(f.E->ChPitchBend[5].load(), c.Bend);
    }
}

TEST(MidiIn, KeyPressureSetsTheGainOfLaterNotes)
{
    TEngineFixture f(SineFont());
    // Two pressure messages for key 60; the later value, 0, is the one in force when the note
    // starts.
    f.Send(0xA0, 60, 127);
    f.Send(0xA0, 60, 0);
    f.Send(0x90, 60, 127);
    f.Drain();
    // With pressure 0 the output gain reads 0, while GainL keeps the full-velocity value 0.5.
    EXPECT_EQ(f.Voice(0, 60)->OutGainL, 0.0f);
    EXPECT_FLOAT_EQ(f.Voice(0, 60)->GainL, 0.5f);
}

TEST(MidiIn, ABurstBetweenTwoDrainsLosesNothing)
{
    TEngineFixture f(SineFont());
    // A sequencer's chase on start: 16 channels x (reset, volume, pan, 8 notes).
    int sent = 0;
    for (uint8_t c = 0; c < 16; ++c) {
        f.Send(0xB0 | c, 121, 0);
        f.Send(0xB0 | c, 7, 100);
        f.Send(0xB0 | c, 10, 30);
        sent += 3;
        for (uint8_t k = 0; k < 8; ++k, ++sent)
            f.Send(0x90 | c, 48 + k, 90);
    }
    // 16 × (3 + 8) = 176 events; this check makes sure the burst between two drains is larger than
    // 127 events.
    ASSERT_GT(sent, 127);
    f.Drain();
    // All 16 × 8 notes sound and the last channel's pan change holds, so nothing in the burst was
    // lost.
    EXPECT_EQ(f.ActiveVoices(), 16 * 8);
    EXPECT_EQ(f.E->ChPan[15].Target, 30);
}

TEST(MidiIn, AFullQueueDropsOnlyTheNewestEvents)
{
    TEngineFixture f(SineFont());
    test::TLogCapture log;
    const uint32_t capacity = TMidiQueue::Capacity;
    // Capacity + 10 events go in with no drain between them. Data2 runs 0, 1, … mod 128, so the
    // kept events can be identified.
    for (uint32_t i = 0; i < capacity + 10; ++i)
        f.Send(0xB0, 7, static_cast<uint8_t>(i % 128));
    EXPECT_EQ(f.E->MidiQueue.Dropped.load(), 10u);
    // Collect moves the queued events into Pending without handling them, so all of them can be
    // inspected.
    f.E->MidiQueue.Collect();
    ASSERT_EQ(f.E->MidiQueue.PendingCount, capacity);
    // The first kept event has Data2 0 (i = 0) and the last has (Capacity − 1) mod 128. So the
    // oldest events stayed and the ten newest were dropped.
    EXPECT_EQ(f.E->MidiQueue.Pending[0].Data2, 0);
    EXPECT_EQ(f.E->MidiQueue.Pending[capacity - 1].Data2, (capacity - 1) % 128);
    EXPECT_TRUE(log.Contains("MIDI queue full"));
}

TEST(MidiIn, NothingIsAcceptedWithoutARenderObject)
{
    TEngineFixture f(SineFont());
    // With no render object the input path accepts nothing: no event is queued, and the program
    // change is not applied directly either.
    f.E->RenderThread = nullptr;
    f.Send(0x90, 60, 100);
    f.Send(0xC0, 5, 0);
    EXPECT_FALSE(f.E->MidiQueue.HasEvents());
    EXPECT_EQ(f.E->ChannelTable[0].Program.load(), 0);
}

// The input thread appends while the render thread drains: every note arrives once, in order.
TEST(MidiIn, InputThreadAndDrainMeetWithoutLosingOrReordering)
{
    TEngineFixture f(SineFont());
    // Far more events than the queue holds, so Append fails while the queue is full and the
    // producer yields and retries.
    constexpr int Events = 200000;
    std::atomic<bool> done { false };
    std::thread input([&] {
        for (int i = 0; i < Events; ++i) {
            while (!f.E->MidiQueue.Append(
                { 0, 0xB0, 3, static_cast<uint8_t>(i & 0x7F), static_cast<uint32_t>(i) }))
                std::this_thread::yield();
        }
        done = true;
    });
    uint32_t expected = 0;
    // The loop ends only when the producer is done and the queue is empty, so the events appended
    // last are still drained.
    while (!done.load() || f.E->MidiQueue.HasEvents()) {
        TMidiQueue& q = f.E->MidiQueue;
        q.Collect();
        for (uint32_t i = 0; i < q.PendingCount; ++i) {
            // Time carries the sequence number, so any loss, duplicate or reordering breaks this
            // equality.
            ASSERT_EQ(q.Pending[i].Time, expected);
            ++expected;
            // Zeroing Status before Compact lets Compact remove the checked events, so the next
            // Collect yields only new ones. Without it, Time values would repeat and the check
            // would fail.
            q.Pending[i].Status = 0;
        }
        q.Compact();
    }
    input.join();
    EXPECT_EQ(expected, uint32_t(Events));
}
