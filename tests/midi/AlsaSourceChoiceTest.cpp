// Which ALSA sequencer ports "Auto connect MIDI" connects to our input, decided from the ports'
// descriptions as the sequencer gives them (the test machines have no sequencer device).

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include "midi/rtmidi/AlsaSourceChoice.h"

using namespace velotone;

namespace {

// Used as our client number; the "our own client" case gives it a Kernel, Duplex, hardware port,
// so being our client refuses a port that would otherwise pass.
constexpr int Own = 128; // our client
// Both bits are needed: the cases with only READ or only SUBS_READ are refused.
constexpr unsigned Readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
// The write bits on top of Readable do not block a port: the USB keyboard case has them and is
// connected.
constexpr unsigned Duplex
    = Readable | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE | SND_SEQ_PORT_CAP_DUPLEX;
// What the kernel gives a USB keyboard's port, Midi Through and a virtual (virmidi) port.
constexpr unsigned HardwareType
    = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;
// Differs from HardwareType only in SOFTWARE for HARDWARE; Midi Through and virtmidi carry it as
// kernel clients and are refused, so the type bit decides, not the client kind.
constexpr unsigned SoftwareType
    = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT;

// What labels a failure, Port is the description as {client, port, client kind, capability bits,
// type bits}, and Connected is the expected answer.
struct RCase {
    const char* What;
    RAlsaPortInfo Port;
    bool Connected;
};

} // namespace

// Only the first three cases pass: a kernel client other than the system client and ours, readable
// and subscribable, not NO_EXPORT, typed MIDI_GENERIC and HARDWARE, with or without the PORT bit.
TEST(AlsaSourceChoice, OnlyReadableHardwareMidiPortsOfOtherKernelClientsAreConnected)
{
    using K = TAlsaClientKind;
    const RCase cases[] = {
        { "USB keyboard", { 20, 0, K::Kernel, Duplex, HardwareType }, true },
        { "second port of a MIDI interface", { 24, 1, K::Kernel, Readable, HardwareType }, true },
        { "hardware port without the PORT bit",
            { 24, 2, K::Kernel, Readable, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE },
            true },
        { "output-only port (a synth's input)",
            { 20, 1, K::Kernel, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, HardwareType }, false },
        { "readable but not subscribable", { 20, 0, K::Kernel, SND_SEQ_PORT_CAP_READ, HardwareType }, false },
        { "subscribable but not readable", { 20, 0, K::Kernel, SND_SEQ_PORT_CAP_SUBS_READ, HardwareType },
            false },
        { "hidden port", { 20, 0, K::Kernel, Readable | SND_SEQ_PORT_CAP_NO_EXPORT, HardwareType }, false },
        { "Midi Through", { 14, 0, K::Kernel, Duplex, SoftwareType }, false },
        { "virtual MIDI port", { 28, 0, K::Kernel, Duplex, SoftwareType }, false },
        { "hardware but not MIDI (an OPL3 FM port)",
            { 16, 0, K::Kernel, Readable, SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_SYNTH }, false },
        { "a sequencer program's output",
            { 129, 0, K::User, Readable, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION },
            false },
        { "a user client claiming hardware", { 130, 0, K::User, Readable, HardwareType }, false },
        { "system timer",
            { SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_TIMER, K::Kernel, Duplex, HardwareType }, false },
        { "system announce",
            { SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE, K::Kernel, Readable, HardwareType },
            false },
        { "our own client", { Own, 0, K::Kernel, Duplex, HardwareType }, false },
    };
    // Each case is judged on its own, and the label names the one that fails.
    for (const RCase& c : cases)
        EXPECT_EQ(IsHardwareMidiSource(c.Port, Own), c.Connected) << c.What;
}
