// Placeholder until the note start and voice allocation land: KillVoice as the voice code will
// have it, nothing else.
#include "engine/VoiceControl.h"

namespace velotone {

void KillVoice(TEngine& E, RVoice& V) noexcept
{
    if (!V.Active)
        return;
    V.State = VoiceFastRelease;
    if (V.ReleaseLen > 660) {
        V.ReleaseLen = 660;
        V.ReleaseRate = 2;
        V.ReleaseSpan = 0;
        // The modulation envelope's release starts from the step at or below its current level.
        while (V.ModEnvIndex < 99 && V.ModEnvLevel < E.T.StepTable[V.ModEnvIndex])
            ++V.ModEnvIndex;
    }
}

void KillTrackVoices(TEngine& E, uint32_t TrackMask) noexcept
{
    const bool all = (TrackMask & 1u) != 0;
    for (RVoice& v : E.Voices)
        if (v.Active.load(std::memory_order_acquire)
            && (all || (v.Track <= 16 && (TrackMask >> v.Track) & 1u)))
            KillVoice(E, v);
}

} // namespace velotone
