#include <atomic>
#include <thread>

#include "EngineFixture.h"
#include "engine/MidiIn.h"

using namespace velotone;
using namespace velotone::test;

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
        if (!c.SameDrain)
            f.Drain();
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

TEST(MidiIn, MutedChannelDropsNoteOnsOnArrival)
{
    TEngineFixture f(SineFont());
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
    ControlChange(*f.E, 0, 10, 0); // pan hard left
    f.Send(0x90, 60, 100);
    f.Send(0xB0, 10, 0);
    f.Send(0xB0, 121, 0);
    f.Drain();
    // The reset ran before the queued pan change, which then applies again.
    EXPECT_EQ(f.E->ChPan[0].Target, 0);
    EXPECT_EQ(f.E->ChRpnMsb[0], 127);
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
    f.Send(0xA0, 60, 127);
    f.Send(0xA0, 60, 0);
    f.Send(0x90, 60, 127);
    f.Drain();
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
    ASSERT_GT(sent, 127);
    f.Drain();
    EXPECT_EQ(f.ActiveVoices(), 16 * 8);
    EXPECT_EQ(f.E->ChPan[15].Target, 30);
}

TEST(MidiIn, AFullQueueDropsOnlyTheNewestEvents)
{
    TEngineFixture f(SineFont());
    test::TLogCapture log;
    const uint32_t capacity = TMidiQueue::Capacity;
    for (uint32_t i = 0; i < capacity + 10; ++i)
        f.Send(0xB0, 7, static_cast<uint8_t>(i % 128));
    EXPECT_EQ(f.E->MidiQueue.Dropped.load(), 10u);
    f.E->MidiQueue.Collect();
    ASSERT_EQ(f.E->MidiQueue.PendingCount, capacity);
    EXPECT_EQ(f.E->MidiQueue.Pending[0].Data2, 0);
    EXPECT_EQ(f.E->MidiQueue.Pending[capacity - 1].Data2, (capacity - 1) % 128);
    EXPECT_TRUE(log.Contains("MIDI queue full"));
}

TEST(MidiIn, NothingIsAcceptedWithoutARenderObject)
{
    TEngineFixture f(SineFont());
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
    while (!done.load() || f.E->MidiQueue.HasEvents()) {
        TMidiQueue& q = f.E->MidiQueue;
        q.Collect();
        for (uint32_t i = 0; i < q.PendingCount; ++i) {
            ASSERT_EQ(q.Pending[i].Time, expected);
            ++expected;
            q.Pending[i].Status = 0;
        }
        q.Compact();
    }
    input.join();
    EXPECT_EQ(expected, uint32_t(Events));
}
