// MIDI input through our JACK client on the server of scripts/audio-servers.sh: a JACK client
// written here sends to our port "midi_in".

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "audio/JackTestClient.h"
#include "midi/MidiReceived.h"
#include "midi/jack/JackMidiIn.h"

using namespace velotone;
using test::TReceived;
using test::WaitFor;
using namespace std::chrono_literals;

// A JACK client sends notes, a controller, a pitch bend, and messages that must not arrive
// (system exclusive, timing clock, active sensing), one every 8 periods (about 46 ms at 44100
// Hz). The callback gets exactly the short messages, in order, with time stamps that increase
// and lie within the run, and nothing before Open or after Close.
TEST(JackMidiIn, DeliversShortMessagesWithIncreasingTimeStamps)
{
    VELOTONE_REQUIRE_JACK();
    EXPECT_EQ(JackMidiInputNames(), std::vector<std::string> { JackMidiEntryName });
    const int index = 0;

    test::TJackTestClient sender("velotone-test-sender");
    ASSERT_TRUE(sender.Ok());
    const auto before = sender.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);

    TReceived received;
    TJackMidiIn in;
    ASSERT_TRUE(in.Open(index, &TReceived::Proc, &received).Ok());
    EXPECT_EQ(received.Count.load(), 0u);

    // Our port is the MIDI input that appeared with Open.
    std::string ours;
    for (const auto& port : sender.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput))
        if (std::find(before.begin(), before.end(), port) == before.end())
            ours = port;
    ASSERT_FALSE(ours.empty());
    EXPECT_NE(ours.find(JackMidiPortName), std::string::npos) << ours;

    const std::vector<std::vector<uint8_t>> sent = {
        { 0x90, 60, 100 },
        { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 },
        { 0xB0, 7, 90 },
        { 0xF8 },
        { 0xE0, 0x00, 0x40 },
        { 0xFE },
        { 0x80, 60, 0 },
        { 0x99, 36, 127 },
    };
    const std::vector<std::array<uint8_t, 3>> expected
        = { { 0x90, 60, 100 }, { 0xB0, 7, 90 }, { 0xE0, 0x00, 0x40 }, { 0x80, 60, 0 }, { 0x99, 36, 127 } };
    ASSERT_TRUE(sender.AddSender(sent, 8));
    ASSERT_TRUE(in.Start().Ok());
    ASSERT_TRUE(sender.Activate());
    ASSERT_EQ(jack_connect(sender.Handle(), sender.PortName(false).c_str(), ours.c_str()), 0);

    const bool all = WaitFor([&] { return sender.Sent() == sent.size(); }, 10s);
    std::this_thread::sleep_for(100ms); // the last message's way through our port
    ASSERT_TRUE(all) << "the sender did not run";
    EXPECT_TRUE(in.Stop().Ok());
    sender.Stop();
    in.Close();

    const size_t count = received.Count.load(std::memory_order_acquire);
    ASSERT_EQ(count, expected.size()) << "the short messages only";
    uint32_t previous = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const RMidiInputEvent& event = received.Events[i];
        EXPECT_EQ((std::array { event.Status, event.Data1, event.Data2 }), expected[i]) << i;
        if (i > 0) {
            EXPECT_GT(event.TimeMs, previous) << "messages 8 periods apart get later stamps";
        }
        EXPECT_LT(event.TimeMs, 10000u) << "milliseconds since Start";
        previous = event.TimeMs;
    }
}

TEST(JackMidiIn, AnInputIsOpenedOnceAndMessagesWaitForStart)
{
    VELOTONE_REQUIRE_JACK();
    const int index = 0;
    TReceived first, second;
    TJackMidiIn a, b;
    ASSERT_TRUE(a.Open(index, &TReceived::Proc, &first).Ok());
    EXPECT_EQ(a.Open(index, &TReceived::Proc, &first).Code(), TErrorCode::Busy)
        << "already open on this object";
    EXPECT_EQ(b.Open(index, &TReceived::Proc, &second).Code(), TErrorCode::Busy) << "open on another object";
    EXPECT_EQ(second.Count.load(), 0u);

    // Not started: what the sender sends is dropped.
    test::TJackTestClient sender("velotone-test-sender");
    ASSERT_TRUE(sender.Ok());
    std::string ours;
    for (const auto& port : sender.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput))
        if (port.find(JackMidiPortName) != std::string::npos)
            ours = port;
    ASSERT_FALSE(ours.empty());
    ASSERT_TRUE(sender.AddSender({ { 0x90, 64, 1 }, { 0x80, 64, 0 } }, 2));
    ASSERT_TRUE(sender.Activate());
    ASSERT_EQ(jack_connect(sender.Handle(), sender.PortName(false).c_str(), ours.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return sender.Sent() == 2; }, 10s));
    std::this_thread::sleep_for(50ms);
    sender.Stop();
    EXPECT_EQ(first.Count.load(), 0u);

    a.Close();
    EXPECT_TRUE(b.Open(index, &TReceived::Proc, &second).Ok()) << "free again after Close";
    b.Close();
}

namespace {

// A JACK client that, once connected and armed, sends one list of messages per period at chosen
// frames (clamped to the period), and notes the server's frame of each.
class TFrameSender {
public:
    struct TMessage {
        std::vector<uint8_t> Bytes;
        jack_nframes_t Frame;
    };

    explicit TFrameSender(std::vector<std::vector<TMessage>> Periods)
        : ToSend(std::move(Periods))
    {
        size_t count = 0;
        for (const auto& period : ToSend)
            count += period.size();
        SentFrames.reserve(count); // nothing is allocated on JACK's thread
        jack_status_t status {};
        Client = jack_client_open("velotone-test-frames", JackNoStartServer, &status);
        if (Client)
            Out = jack_port_register(Client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    }
    ~TFrameSender()
    {
        if (Client) {
            jack_deactivate(Client);
            jack_client_close(Client);
        }
    }
    TFrameSender(const TFrameSender&) = delete;
    TFrameSender& operator=(const TFrameSender&) = delete;

    bool Ok() const { return Out != nullptr; }
    bool Start(const std::string& To)
    {
        jack_set_process_callback(Client, &Process, this);
        jack_set_xrun_callback(
            Client,
            [](void* Arg) {
                static_cast<TFrameSender*>(Arg)->Xruns.fetch_add(1, std::memory_order_relaxed);
                return 0;
            },
            this);
        if (jack_activate(Client) != 0 || jack_connect(Client, jack_port_name(Out), To.c_str()) != 0)
            return false;
        Armed.store(true, std::memory_order_release);
        return true;
    }
    bool Done() const { return SentPeriods.load(std::memory_order_acquire) == ToSend.size(); }
    // The server missed a deadline since the first message went out: it may have dropped messages
    // or handed them on a period late.
    bool HadXrun() const
    {
        return Xruns.load(std::memory_order_relaxed) != XrunsAtFirst.load(std::memory_order_acquire);
    }
    double Rate() const { return jack_get_sample_rate(Client); }
    void Stop() { jack_deactivate(Client); }
    // The server's frame of each message sent; read after Stop.
    const std::vector<jack_nframes_t>& Frames() const { return SentFrames; }

private:
    static int Process(jack_nframes_t Frames, void* Arg)
    {
        auto* self = static_cast<TFrameSender*>(Arg);
        void* out = jack_port_get_buffer(self->Out, Frames);
        jack_midi_clear_buffer(out);
        const size_t next = self->SentPeriods.load(std::memory_order_relaxed);
        if (!self->Armed.load(std::memory_order_acquire) || jack_port_connected(self->Out) == 0
            || next == self->ToSend.size())
            return 0;
        if (next == 0)
            self->XrunsAtFirst.store(self->Xruns.load(std::memory_order_relaxed), std::memory_order_release);
        const jack_nframes_t periodStart = jack_last_frame_time(self->Client);
        for (const TMessage& m : self->ToSend[next]) {
            const jack_nframes_t frame = std::min(m.Frame, Frames - 1);
            jack_midi_event_write(out, frame, m.Bytes.data(), m.Bytes.size());
            self->SentFrames.push_back(periodStart + frame);
        }
        self->SentPeriods.store(next + 1, std::memory_order_release);
        return 0;
    }

    std::vector<std::vector<TMessage>> ToSend;
    jack_client_t* Client = nullptr;
    jack_port_t* Out = nullptr;
    std::atomic<bool> Armed { false };
    std::atomic<size_t> SentPeriods { 0 };
    std::atomic<int> Xruns { 0 };
    std::atomic<int> XrunsAtFirst { 0 };
    std::vector<jack_nframes_t> SentFrames;
};

} // namespace

// Stamps are milliseconds counted in the server's frames: a note at the two ends of one period,
// and a note whose on and off fall in the next two periods, lie apart by what their frames say
// (truncated to the millisecond; no note of zero length), and stamps never go back. An exchange
// during which the server had an xrun (a busy machine; the dummy driver reports one whenever it
// wakes late) is run again, up to five times.
TEST(JackMidiIn, StampsLieApartByTheirFrames)
{
    VELOTONE_REQUIRE_JACK();
    const jack_nframes_t lastFrame = 1u << 20; // clamped to the period's last
    for (int attempt = 1;; ++attempt) {
        TReceived received;
        TJackMidiIn in;
        ASSERT_TRUE(in.Open(0, &TReceived::Proc, &received).Ok());
        const std::string ours = in.PortName();
        ASSERT_FALSE(ours.empty());
        ASSERT_TRUE(in.Start().Ok());
        TFrameSender sender({ { { { 0x90, 60, 100 }, 0 }, { { 0x80, 60, 0 }, lastFrame } },
            { { { 0x90, 62, 100 }, 0 } }, { { { 0x80, 62, 0 }, 0 } } });
        ASSERT_TRUE(sender.Ok());
        ASSERT_TRUE(sender.Start(ours));
        const bool all = test::WaitFor([&] { return sender.Done(); }, 10s);
        std::this_thread::sleep_for(100ms); // the last message's way through our port
        ASSERT_TRUE(all) << "the sender did not run";
        sender.Stop();
        in.Close();
        if (sender.HadXrun() && attempt < 5)
            continue;
        if (sender.HadXrun())
            GTEST_SKIP() << "the JACK server had an xrun in each of five exchanges";

        ASSERT_EQ(received.Count.load(), 4u);
        const std::vector<jack_nframes_t>& frames = sender.Frames();
        ASSERT_EQ(frames.size(), 4u);
        std::array<uint32_t, 4> stamps {};
        for (size_t i = 0; i < 4; ++i)
            stamps[i] = received.Events[i].TimeMs;
        EXPECT_LT(stamps[0], 10000u) << "milliseconds since Start";
        for (size_t i = 1; i < 4; ++i) {
            SCOPED_TRACE(i);
            const double exact = (frames[i] - frames[0]) * 1000.0 / sender.Rate();
            EXPECT_GE(stamps[i], stamps[i - 1]) << "stamps never go back";
            EXPECT_LT(std::abs(double(stamps[i] - stamps[0]) - exact), 1.0)
                << "stamp " << stamps[i] << " after " << stamps[0] << "; the frames say " << exact << " ms";
        }
        EXPECT_GT(stamps[1], stamps[0]) << "a note within one period";
        EXPECT_GT(stamps[3], stamps[2]) << "a note across periods";
        return;
    }
}
