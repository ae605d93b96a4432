#pragma once
// A small engine for render tests: one TEngine with a TMixer, the reverb off, every channel at
// full volume and expression and centred, and voices built by hand over int16 arrays.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/Settings.h"
#include "engine/EngineState.h"
#include "engine/Mixer.h"

namespace velotone::test {

class TRenderRig {
public:
    explicit TRenderRig(uint32_t Frames = 64);

    // Renders one block into Out; returns RenderBlock's result.
    bool Render();
    // Channel buffer values of the last block (before channel mixing).
    float Left(int Channel, uint32_t Frame) const { return Mixer->ChannelBufL[Channel][Frame]; }
    float Right(int Channel, uint32_t Frame) const { return Mixer->ChannelBufR[Channel][Frame]; }

    TSettings Settings;
    std::unique_ptr<TEngine> Engine;
    std::unique_ptr<TMixer> Mixer;
    std::vector<int16_t> Out;
};

// A key-down voice on channel 0 that sounds at level 1.0 from frame 0 (no delay, attack, hold
// or decay), increment 1.0, no LFOs, no filter, gains 1 left and 1 right, never released.
RVoice PlainVoice(const int16_t* Wave, uint32_t EndPos);

// Copies V into slot Slot and sets Active last, as the note start does.
RVoice& Place(TEngine& E, int Slot, const RVoice& V);

// Makes the voice read at a fixed position: CurInc 0 gives an increment of 0.
void Freeze(RVoice& V, int64_t Position);

} // namespace velotone::test
