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
        V.Frame.VolEnv.ReleaseLen = static_cast<uint32_t>(std::lrint(n));
        if (n < 3000.0) {
            V.Frame.VolEnv.ReleaseRate = static_cast<uint32_t>(std::lrint(1500.0 / n));
            V.Frame.VolEnv.ReleaseSpan = 0;
        } else {
            V.Frame.VolEnv.ReleaseRate = 1;
            V.Frame.VolEnv.ReleaseSpan = static_cast<uint16_t>(std::lrint(n / 3000.0));
        }
        V.State = VoiceFastRelease;
    } else {
        V.State = VoiceReleasing;
    }
    // Loop-until-release samples play on past the loop to their end.
    if ((V.SampleModes & 3) == 3)
        V.Frame.Looping = false;
    V.Frame.ModEnv.Index = 0;
    V.Frame.VolEnv.Index = 0;
    V.Frame.VolEnv.StepCount = V.Frame.VolEnv.ReleaseSpan;
    if (V.Frame.Played == 0)
        V.Frame.VolEnv.Level = 1.0f;
    // The release continues from the table position of the current level.
    while (V.Frame.VolEnv.Level < E.T.DecayTable[V.Frame.VolEnv.Index] && V.Frame.VolEnv.Index < 1499)
        ++V.Frame.VolEnv.Index;
    while (V.Frame.ModEnv.Level < E.T.StepTable[V.Frame.ModEnv.Index] && V.Frame.ModEnv.Index < 99)
        ++V.Frame.ModEnv.Index;
}

void KillVoice(TEngine& E, RVoice& V) noexcept
{
    if (!V.Active)
        return;
    V.State = VoiceFastRelease;
    if (V.Frame.VolEnv.ReleaseLen > 660) {
        V.Frame.VolEnv.ReleaseLen = 660;
        V.Frame.VolEnv.ReleaseRate = 2;
        V.Frame.VolEnv.ReleaseSpan = 0;
        // The modulation envelope's release starts from the step at or below its current level.
        while (V.Frame.ModEnv.Index < 99 && V.Frame.ModEnv.Level < E.T.StepTable[V.Frame.ModEnv.Index])
            ++V.Frame.ModEnv.Index;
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
