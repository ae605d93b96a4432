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
    ASSERT_EQ(in.Open(0, &TReceived::Proc, &received), TMidiError::None);
    ASSERT_EQ(in.Start(), TMidiError::None);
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
    EXPECT_TRUE(WaitFor([&] { return received.DataCount() == 2; }, 5s));
    in.Close();
    ASSERT_GE(received.Count.load(), 3u);
    EXPECT_EQ(received.Calls[1].Param1, 0x00503E90u);
    EXPECT_EQ(received.Calls[2].Param1, 0x00003E80u);
    EXPECT_LE(received.Calls[1].Param2, received.Calls[2].Param2);
}
