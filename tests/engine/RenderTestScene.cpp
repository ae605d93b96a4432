/*
 * Builds the render rig and hand-made voices: the rig's engine is built over the rig's own
 * Settings, and then the gains, polyphony and every channel's controllers are set so a voice's
 * samples reach the channel buffers unscaled. PlainVoice fills in the fields that make a voice
 * sound at full level without modulation, Place installs it and publishes it through Active, and
 * Freeze pins its read position.
 */
#include "RenderTestScene.h"

namespace velotone::test {

TRenderRig::TRenderRig(uint32_t Frames)
    : Engine(std::make_unique<TEngine>(Settings))
    , Mixer(std::make_unique<TMixer>())
    , Out(2 * MaxBlockFrames, 0)
{
    Settings.LGain = 1.0f;
    Settings.RGain = 1.0f;
    Settings.ShowActivity = false;
    Settings.MaxPolyphony = 120;
    Engine->EngineHalted = false;
    for (int c = 0; c < NumChannels; ++c) {
        Engine->ChVolume[c].Value = 1.0f;
        Engine->ChExpression[c].Value = 1.0f;
        Engine->ChPan[c] = RPanParam {};
    }
    Mixer->BlockFrames = Frames;
    Mixer->ReverbOn = false;
    // The reverb's frame count follows the block length even with the reverb off.
    Mixer->Reverb.sampleframes = static_cast<int>(Frames);
}

bool TRenderRig::Render()
{
    return RenderBlock(*Engine, *Mixer, Out.data());
}

RVoice PlainVoice(const int16_t* Wave, uint32_t EndPos)
{
    RVoice v;
    v.Wave = Wave;
    v.EndPos = EndPos;
    // StopAt at all ones means the voice never reaches its stop point.
    v.StopAt = 0xFFFFFFFFu;
    v.State = VoiceKeyDown;
    v.VolEnv.Sustain = 1.0f;
    v.Frame.ModLfo.Gain = 1.0f;
    v.Frame.VibLfo.Gain = 1.0f;
    v.BaseInc = 1.0;
    v.CurInc = 1.0;
    v.Frame.LastInc = 1000000.0;
    v.Frame.IncFixed = 32768;
    v.Frame.Filter.LastFcShift = 100000.0f;
    v.Filter.Fc = 11.256667f;
    v.Filter.CutoffHz = 20000;
    v.Filter.Damping = 1.530734f;
    v.GainL = v.GainR = v.OutGainL = v.OutGainR = 1.0f;
    v.Frame.VolEnv.ReleaseLen = 44100;
    v.Frame.VolEnv.ReleaseRate = 1;
    v.Frame.VolEnv.ReleaseSpan = 15;
    v.VolEnv.DecayRate = 1;
    v.ModEnv.Sustain = 1.0f;
    v.Channel = 0;
    v.Track = 1;
    v.Key = 60;
    return v;
}

RVoice& Place(TEngine& E, int Slot, const RVoice& V)
{
    RVoice& slot = E.Voices[Slot];
    slot = V;
    // Active is cleared and then stored true with release, so a thread that sees it true with
    // acquire also sees the copied fields.
    slot.Active = false;
    slot.Active.store(true, std::memory_order_release);
    return slot;
}

void Freeze(RVoice& V, int64_t Position)
{
    V.Frame.Position = Position;
    V.CurInc = 0.0;
}

} // namespace velotone::test
