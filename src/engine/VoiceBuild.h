#pragma once
// Building one voice from an instrument split and a preset layer: every generator converted
// once into the counts, steps and factors the render step uses.

#include "engine/EngineState.h"
#include "soundfont/Sf2Presets.h"

namespace velotone {

struct RSampleData;

// What one voice is built from.
struct TVoiceSource {
    const RPresetData* Preset;
    const RInstGenList* Split; // the split played
    const RInstGenList* GlobalSplit; // split 0 of the instrument
    const TGenSlots* IG; // instrument generators (global split, then the split's own)
    const TGenSlots* PG; // preset generators (global layer, then the layer's own)
    float Volume; // the preset volume: the override volume factor of the channel's lookup
    uint8_t Channel, Key, Velocity;
};

// Fills V (all fields first reset) for Src; Sample receives the sample record. False when
// the zone cannot be played (no such sample, its frames are not loaded, no sample rate), and V
// is then left inactive. Reads no file. [render]
bool BuildVoice(const TVoiceSource& Src, RVoice& V, RSampleData*& Sample);

} // namespace velotone
