// How voices stop: the normal release, the 15 ms fast release, and the kill used by all notes
// off, exclusive classes, muting and the polyphony limit.
#include "engine/VoiceControl.h"

#include <cmath>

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

void IndexVoiceSlots(TEngine& E) noexcept
{
    TVoiceSlots<NumVoices>& slots = E.Slots;
    if (slots.IsValid())
        return;
    slots.Clear();
    for (int s = 0; s < NumVoices; ++s) {
        const RVoice& w = E.Voices[s];
        if (w.Active.load())
            slots.MarkActive(s, w.Channel.load(), w.Key.load(), w.ExclusiveClass);
        else if (w.State.load() == VoiceKeyDown)
            slots.MarkEndedKeyDown(s, w.Channel.load(), w.Key.load());
    }
}

} // namespace velotone
