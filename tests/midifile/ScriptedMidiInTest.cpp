// The scripted MIDI input: what arrives at the callback, when, and only while started.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SmfBuilder.h"
#include "midi/scripted/ScriptedMidiIn.h"
#include "midifile/MidiFile.h"

using namespace velotone;

namespace {

struct TRecorder {
    std::vector<RMidiInputEvent> Calls;
    static void Proc(void* Instance, const RMidiInputEvent& Event)
    {
        static_cast<TRecorder*>(Instance)->Calls.push_back(Event);
    }
};

std::vector<uint32_t> Stamps(const std::vector<RMidiInputEvent>& Calls)
{
    std::vector<uint32_t> out;
    for (const RMidiInputEvent& c : Calls) {
        out.push_back(c.TimeMs);
    }
    return out;
}

std::vector<uint8_t> Keys(const std::vector<RMidiInputEvent>& Calls)
{
    std::vector<uint8_t> out;
    for (const RMidiInputEvent& c : Calls) {
        out.push_back(c.Data1);
    }
    return out;
}

} // namespace

TEST(ScriptedMidiIn, OpenStartStopCloseFollowTheDeviceRules)
{
    TRecorder rec;
    TScriptedMidiIn in;
    EXPECT_EQ(in.Start().Code(), TErrorCode::NotOpen);
    EXPECT_EQ(in.Open(1, &TRecorder::Proc, &rec).Code(), TErrorCode::NotFound);
    EXPECT_EQ(in.Open(0, nullptr, &rec).Code(), TErrorCode::InvalidArgument);
    EXPECT_TRUE(in.Open(0, &TRecorder::Proc, &rec).Ok());
    EXPECT_EQ(in.Open(0, &TRecorder::Proc, &rec).Code(), TErrorCode::Busy);
    EXPECT_TRUE(in.Start().Ok());
    EXPECT_TRUE(in.Stop().Ok());
    in.Close();
    EXPECT_FALSE(in.IsOpen());
    EXPECT_TRUE(in.Open(0, &TRecorder::Proc, &rec).Ok()); // free again after Close
    EXPECT_TRUE(rec.Calls.empty()); // nothing delivered
}

TEST(ScriptedMidiIn, DeliverReachesTheCallbackOnlyBetweenStartAndStop)
{
    TRecorder rec;
    TScriptedMidiIn in;
    ASSERT_TRUE(in.Open(0, &TRecorder::Proc, &rec).Ok());
    EXPECT_FALSE(in.Deliver(0x90, 60, 100, 1));
    EXPECT_TRUE(in.Start().Ok());
    EXPECT_TRUE(in.Deliver(0x90, 60, 100, 2));
    EXPECT_TRUE(in.Deliver(0xE3, 0x00, 0x40, 3));
    EXPECT_TRUE(in.Stop().Ok());
    EXPECT_FALSE(in.Deliver(0x80, 60, 0, 4));
    EXPECT_TRUE(in.Start().Ok());
    in.Close();
    EXPECT_FALSE(in.Deliver(0x80, 60, 0, 5));

    const std::vector<RMidiInputEvent> expected = { { 0x90, 60, 100, 2 }, { 0xE3, 0x00, 0x40, 3 } };
    EXPECT_EQ(rec.Calls, expected);
}

TEST(ScriptedMidiIn, DeliverUntilHandsOverEachMessageOnceInTimeOrder)
{
    TRecorder rec;
    TScriptedMidiIn in;
    ASSERT_TRUE(in.Open(0, &TRecorder::Proc, &rec).Ok());
    // Out of order on purpose; the two messages at 10 ms keep their order.
    in.Schedule({ { 25.0, 0x90, 5, 1 }, { 10.0, 0x90, 2, 1 }, { 0.0, 0x90, 1, 1 }, { 10.0, 0x90, 3, 1 },
        { 19.999, 0x90, 4, 1 } });
    EXPECT_TRUE(in.Start().Ok());

    EXPECT_EQ(in.DeliverUntil(10.0), 1u); // [0, 10): the message at 10 ms is not due yet
    EXPECT_EQ(in.DeliverUntil(10.0), 0u);
    EXPECT_EQ(in.DeliverUntil(20.0), 3u);
    EXPECT_EQ(in.Pending(), 1u);
    EXPECT_EQ(in.DeliverUntil(1e9), 1u);
    EXPECT_EQ(in.Pending(), 0u);

    EXPECT_EQ(Keys(rec.Calls), (std::vector<uint8_t> { 1, 2, 3, 4, 5 }));
    // Stamps are whole milliseconds, rounded down as a millisecond clock reads.
    EXPECT_EQ(Stamps(rec.Calls), (std::vector<uint32_t> { 0, 10, 10, 19, 25 }));
}

TEST(ScriptedMidiIn, MessagesFallingDueWhileStoppedAreDropped)
{
    TRecorder rec;
    TScriptedMidiIn in;
    ASSERT_TRUE(in.Open(0, &TRecorder::Proc, &rec).Ok());
    in.Schedule({ { 1.0, 0x90, 1, 1 }, { 2.0, 0x90, 2, 1 }, { 3.0, 0x90, 3, 1 } });
    EXPECT_EQ(in.DeliverUntil(2.0), 0u); // not started: the message at 1 ms is lost
    EXPECT_TRUE(in.Start().Ok());
    EXPECT_EQ(in.DeliverUntil(3.0), 1u);
    EXPECT_TRUE(in.Stop().Ok());
    EXPECT_EQ(in.DeliverUntil(4.0), 0u);
    EXPECT_EQ(Keys(rec.Calls), (std::vector<uint8_t> { 2 }));

    in.Rewind();
    EXPECT_TRUE(in.Start().Ok());
    EXPECT_EQ(in.DeliverUntil(4.0), 3u);
}

// What the offline renderer does: a song read from a file, delivered block by block.
TEST(ScriptedMidiIn, ASongFromAFileArrivesInTheBlockWhereEachMessageFalls)
{
    using namespace velotone::test;
    TMidiFile song;
    ASSERT_TRUE(song.LoadFromMemory(Smf(0, 96,
        { Track({ Ev(0, { 0x90, 60, 100 }), Ev(10, { 62, 100 }), Ev(86, { 0x80, 60, 0 }),
            Ev(0, { 0x80, 62, 0 }) }) })));
    std::vector<RScriptedMessage> script;
    for (const RMidiFileEvent& e : song.Events()) {
        script.push_back({ e.TimeMs, e.Status, e.Data1, e.Data2 });
    }
    TRecorder rec;
    TScriptedMidiIn in;
    ASSERT_TRUE(in.Open(0, &TRecorder::Proc, &rec).Ok());
    in.Schedule(script);
    EXPECT_TRUE(in.Start().Ok());

    // Blocks of 1024 frames at 44 100 Hz.
    const double blockMs = 1024 * 1000.0 / 44100;
    std::vector<size_t> perBlock;
    for (int block = 0; in.Pending() > 0; ++block) {
        perBlock.push_back(in.DeliverUntil((block + 1) * blockMs));
    }
    // 0 ms and 52.08 ms fall in blocks 0 and 2; both note-offs at 500 ms in block 21.
    ASSERT_EQ(perBlock.size(), 22u);
    EXPECT_EQ(perBlock[0], 1u);
    EXPECT_EQ(perBlock[2], 1u);
    EXPECT_EQ(perBlock[21], 2u);
    EXPECT_EQ(Stamps(rec.Calls), (std::vector<uint32_t> { 0, 52, 500, 500 }));
    EXPECT_EQ(
        rec.Calls[1], (RMidiInputEvent { 0x90, 62, 100, rec.Calls[1].TimeMs })); // running status written out
}

// Start and Stop from another thread while messages are being delivered: no data race (for
// ThreadSanitizer) and never more deliveries than messages.
TEST(ScriptedMidiIn, StartAndStopFromAnotherThreadWhileDelivering)
{
    std::atomic<uint32_t> count { 0 };
    auto proc = [](void* Instance, const RMidiInputEvent&) {
        static_cast<std::atomic<uint32_t>*>(Instance)->fetch_add(1, std::memory_order_relaxed);
    };
    TScriptedMidiIn in;
    ASSERT_TRUE(in.Open(0, proc, &count).Ok());
    std::vector<RScriptedMessage> script;
    for (int i = 0; i < 20000; ++i) {
        script.push_back({ double(i), 0x90, uint8_t(i % 128), 1 });
    }
    in.Schedule(script);
    EXPECT_TRUE(in.Start().Ok());
    std::atomic<bool> done { false };
    std::thread toggler([&] {
        while (!done.load()) {
            (void)in.Stop();
            (void)in.Start();
        }
    });
    size_t delivered = 0;
    for (int t = 1; t <= 20000; ++t) {
        delivered += in.DeliverUntil(double(t));
    }
    done = true;
    toggler.join();
    EXPECT_EQ(delivered, count.load());
    EXPECT_LE(delivered, 20000u);
    EXPECT_EQ(in.Pending(), 0u);
}
