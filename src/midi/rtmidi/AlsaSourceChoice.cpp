// The choice of hardware MIDI sources on the ALSA sequencer.
#include "midi/rtmidi/AlsaSourceChoice.h"

#include <alsa/asoundlib.h>

namespace velotone {

// Every test must pass: a kernel client other than the system client (0) and OwnClient, both READ
// and SUBS_READ, no NO_EXPORT, both MIDI_GENERIC and HARDWARE type bits, and no SOFTWARE bit.
bool IsHardwareMidiSource(const RAlsaPortInfo& Port, int OwnClient)
{
    constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    constexpr unsigned hardwareMidi = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE;
    return Port.Kind == TAlsaClientKind::Kernel && Port.Client != SND_SEQ_CLIENT_SYSTEM
        && Port.Client != OwnClient && (Port.Capability & readable) == readable
        && !(Port.Capability & SND_SEQ_PORT_CAP_NO_EXPORT) && (Port.Type & hardwareMidi) == hardwareMidi
        && !(Port.Type & SND_SEQ_PORT_TYPE_SOFTWARE);
}

} // namespace velotone
