// The voice release the block renderer calls when a voice has played up to StopAt.
#include <cmath>

#include "engine/RenderHooks.h"

namespace velotone {

void ReleaseVoice(TEngine& E, RVoice& V, bool CheckSustain) noexcept
{
    const uint8_t state = V.State.load();
    if (!V.Active.load() || state == VoiceFastRelease)
        return;
    if (CheckSustain && E.ChSustain[V.Channel.load()]) {
        V.State = VoiceSustained;
        return;
    }
    if (state == VoiceReleasing) {
        // Released twice: 15 ms fast release (661.5 samples).
        const double n = SampleRate * 15 / 1000.0; // exactly 661.5, rounded to 662
        V.ReleaseLen = static_cast<uint32_t>(std::lrint(n));
        if (n < 3000.0) {
            V.ReleaseRate = static_cast<uint32_t>(std::lrint(1500.0 / n));
            V.ReleaseSpan = 0;
        } else {
            V.ReleaseRate = 1;
            V.ReleaseSpan = static_cast<uint16_t>(std::lrint(n / 3000.0));
        }
        V.State = VoiceFastRelease;
    } else {
        V.State = VoiceReleasing;
    }
    // Loop-until-release samples play on past the loop to their end.
    if ((V.SampleModes & 3) == 3)
        V.Looping = false;
    V.ModEnvIndex = 0;
    V.EnvIndex = 0;
    V.StepCount = V.ReleaseSpan;
    if (V.Played == 0)
        V.VolEnvLevel = 1.0f;
    // The release continues from the table position of the current level.
    while (V.VolEnvLevel < E.T.DecayTable[V.EnvIndex] && V.EnvIndex < 1499)
        ++V.EnvIndex;
    while (V.ModEnvLevel < E.T.StepTable[V.ModEnvIndex] && V.ModEnvIndex < 99)
        ++V.ModEnvIndex;
}

} // namespace velotone
