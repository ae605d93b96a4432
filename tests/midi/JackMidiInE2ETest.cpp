// MIDI input through our JACK client on the server of scripts/audio-servers.sh: a JACK client
// written here sends to our port "midi_in".

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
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
// Hz). The callback gets exactly the short messages, packed, in order, with time stamps that
// increase and lie within the run; TMidiInMessage::Open and TMidiInMessage::Close frame the run.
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
    ASSERT_EQ(in.Open(index, &TReceived::Proc, &received), TMidiError::None);
    ASSERT_EQ(received.Count.load(), 1u);
    EXPECT_EQ(received.Calls[0].Message, TMidiInMessage::Open);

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
    const std::vector<uint32_t> expected = { 0x00643C90, 0x005A07B0, 0x004000E0, 0x00003C80, 0x007F2499 };
    ASSERT_TRUE(sender.AddSender(sent, 8));
    ASSERT_EQ(in.Start(), TMidiError::None);
    ASSERT_TRUE(sender.Activate());
    ASSERT_EQ(jack_connect(sender.Handle(), sender.PortName(false).c_str(), ours.c_str()), 0);

    const bool all = WaitFor([&] { return sender.Sent() == sent.size(); }, 10s);
    std::this_thread::sleep_for(100ms); // the last message's way through our port
    ASSERT_TRUE(all) << "the sender did not run";
    EXPECT_EQ(in.Stop(), TMidiError::None);
    sender.Stop();
    in.Close();

    const size_t count = received.Count.load(std::memory_order_acquire);
    ASSERT_EQ(count, expected.size() + 2)
        << "TMidiInMessage::Open, the short messages, TMidiInMessage::Close";
    EXPECT_EQ(received.Calls[count - 1].Message, TMidiInMessage::Close);
    uint32_t previous = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto& call = received.Calls[i + 1];
        EXPECT_EQ(call.Message, TMidiInMessage::Data);
        EXPECT_EQ(call.Param1, expected[i]) << i;
        if (i > 0) {
            EXPECT_GT(call.Param2, previous) << "messages 8 periods apart get later stamps";
        }
        EXPECT_LT(call.Param2, 10000u) << "milliseconds since Start";
        previous = call.Param2;
    }
}

TEST(JackMidiIn, AnInputIsOpenedOnceAndMessagesWaitForStart)
{
    VELOTONE_REQUIRE_JACK();
    const int index = 0;
    TReceived first, second;
    TJackMidiIn a, b;
    ASSERT_EQ(a.Open(index, &TReceived::Proc, &first), TMidiError::None);
    EXPECT_EQ(a.Open(index, &TReceived::Proc, &first), TMidiError::Allocated)
        << "already open on this object";
    EXPECT_EQ(b.Open(index, &TReceived::Proc, &second), TMidiError::Allocated) << "open on another object";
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
    EXPECT_EQ(first.DataCount(), 0u);

    a.Close();
    EXPECT_EQ(b.Open(index, &TReceived::Proc, &second), TMidiError::None) << "free again after Close";
    b.Close();
}
