#pragma once
// Which ALSA sequencer ports are hardware MIDI sources that "Auto connect MIDI" connects to our
// input: readable ports of the kernel's hardware clients (a USB keyboard, a MIDI interface),
// never the system client, our own client, software ports (Midi Through, virtual ports) or
// ports that do not want to be seen.

namespace velotone {

enum class TAlsaClientKind { Kernel, User };

// One port as the sequencer describes it.
struct RAlsaPortInfo {
    int Client = 0;
    int Port = 0;
    TAlsaClientKind Kind = TAlsaClientKind::User;
    unsigned Capability = 0; // SND_SEQ_PORT_CAP_* bits
    unsigned Type = 0; // SND_SEQ_PORT_TYPE_* bits
};

// Whether Port is connected to the input of client OwnClient. [any]
bool IsHardwareMidiSource(const RAlsaPortInfo& Port, int OwnClient);

} // namespace velotone
