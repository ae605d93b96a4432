#pragma once
// Note start: a queued note-on becomes one voice per matching preset layer and instrument
// split, converted once from the SoundFont generators into the sample-based units the render
// step counts in, and placed into free slots of the voice table. [render]

#include <cstdint>

#include "engine/EngineState.h"
#include "soundfont/Sf2Presets.h"

namespace velotone {

// Handles one queued note-on; true when the event is done (its voices were placed, or the
// voice table was full), false when it must stay queued (no preset yet, a preset without
// layers, or the engine halted while building the voices).
bool HandleNoteOn(TEngine& E, const RMidiEvent& Event);

// Builds the scratch voices of the note (key, velocity, channel) for preset P; returns their
// number (0 = none). Voices whose sample cannot be played are skipped.
int StartNote(TEngine& E, const RPresetData* P, uint8_t Channel, uint8_t Key, uint8_t Velocity);

// Generator g of the split being processed: the instrument value (or the table default) plus
// the preset layer's value, limited to the generator's range.
int CombineGen(const TGenSlots& IG, const TGenSlots& PG, uint8_t Gen) noexcept;

// OutGain := key-pressure gain of the voice's key x Gain (both halves of a stereo voice).
void ApplyKeyGain(const TEngine& E, RVoice& V) noexcept;

// T(x) = 1.000577789^x: seconds of x timecents, or the frequency ratio of x cents.
double TimecentsToSeconds(double X) noexcept;

} // namespace velotone
