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

#include "midi/rtmidi/RtMidiIn.h"

using namespace velotone;
using namespace std::chrono_literals;

namespace {

// Records what the device delivers; written on the MIDI thread, read after it has stopped.
struct TReceived {
    struct TCall {
        TMidiInMessage Message;
        uint32_t Param1, Param2;
    };
    std::array<TCall, 64> Calls {};
    std::atomic<size_t> Count { 0 };
    size_t DataCount() const
    {
        size_t n = 0;
        for (size_t i = 0; i < Count.load(); ++i)
            n += Calls[i].Message == TMidiInMessage::Data;
        return n;
    }
    static void Proc(
        TMidiInputDevice*, TMidiInMessage Message, void* Instance, uint32_t Param1, uint32_t Param2)
    {
        auto* self = static_cast<TReceived*>(Instance);
        const size_t at = self->Count.load(std::memory_order_relaxed);
        if (at < self->Calls.size()) {
            self->Calls[at] = { Message, Param1, Param2 };
            self->Count.store(at + 1, std::memory_order_release);
        }
    }
};

bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Limit)
{
    const auto start = std::chrono::steady_clock::now();
    while (!Done()) {
        if (std::chrono::steady_clock::now() - start > Limit)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace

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
