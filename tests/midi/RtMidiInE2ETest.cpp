// MIDI input through the ALSA sequencer when the kernel provides it (/dev/snd/seq; not
// available in most containers): a client written here sends to our virtual port.

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <RtMidi.h>
#include <gtest/gtest.h>

#include "midi/MidiReceived.h"
#include "midi/rtmidi/RtMidiIn.h"

using namespace velotone;
using test::TReceived;
using test::WaitFor;
using namespace std::chrono_literals;

// Our virtual ALSA port "Velotone" as a keyboard would use it: an ALSA output connects to it.
TEST(RtMidiInAlsa, VirtualPortReceivesFromAnotherClient)
{
    if (!AlsaSequencerPresent())
        GTEST_SKIP() << "no ALSA sequencer: /dev/snd/seq is missing (kernel module snd-seq not loaded)";
    const auto list = ListMidiInputs();
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].Name, "Velotone");
    EXPECT_TRUE(list[0].OwnPort);

    TReceived received;
    TRtMidiIn in;
    ASSERT_TRUE(in.Open(0, &TReceived::Proc, &received).Ok());
    ASSERT_TRUE(in.Start().Ok());
    RtMidiOut out(RtMidi::LINUX_ALSA, "velotone-test-out");
    unsigned port = out.getPortCount();
    for (unsigned i = 0; i < out.getPortCount(); ++i)
        if (out.getPortName(i).rfind("Velotone:Velotone", 0) == 0)
            port = i;
    ASSERT_LT(port, out.getPortCount()) << "our virtual port is not visible";
    out.openPort(port);
    const std::vector<unsigned char> on = { 0x90, 62, 80 }, sysex = { 0xF0, 0x01, 0xF7 },
                                     off = { 0x80, 62, 0 };
    out.sendMessage(&on);
    out.sendMessage(&sysex);
    std::this_thread::sleep_for(20ms);
    out.sendMessage(&off);
    EXPECT_TRUE(WaitFor([&] { return received.Count.load() == 2; }, 5s));
    in.Close();
    ASSERT_EQ(received.Count.load(), 2u) << "the system exclusive message is not delivered";
    const RMidiInputEvent& noteOn = received.Events[0];
    const RMidiInputEvent& noteOff = received.Events[1];
    EXPECT_EQ((std::array { noteOn.Status, noteOn.Data1, noteOn.Data2 }),
        (std::array<uint8_t, 3> { 0x90, 62, 80 }));
    EXPECT_EQ((std::array { noteOff.Status, noteOff.Data1, noteOff.Data2 }),
        (std::array<uint8_t, 3> { 0x80, 62, 0 }));
    EXPECT_LE(noteOn.TimeMs, noteOff.TimeMs);
}
