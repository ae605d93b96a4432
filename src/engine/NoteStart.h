#pragma once
// Note start: a queued note-on becomes one voice per matching preset layer and instrument
// split, converted once from the SoundFont generators into the sample-based units the render
// step counts in, and placed into free slots of the voice table. [render]

#include <cstdint>

#include "engine/EngineState.h"
#include "soundfont/Sf2Presets.h"

namespace velotone {

// What became of a queued note-on.
enum class ENoteOn : uint8_t {
    Done, // its voices were placed (or the voice table was full): the event is handled
    NoVoices, // no preset, a preset without layers, or no zone that plays: it stays queued
    LoadingSamples, // the loader thread is reading its samples: it stays queued, and the
                    // channel's later events wait behind it
    Halted, // the engine halted while building its voices: it stays queued
};

// Handles one queued note-on. Reads no file: samples not loaded yet are asked of the loader
// thread and the note waits for them (with E.WaitForLoader the cycle waits instead).
ENoteOn HandleNoteOn(TEngine& E, const RMidiEvent& Event);

// Builds the scratch voices of the note (key, velocity, channel) for preset P, the channel's
// preset; returns their number (0 = none). Zones whose sample is not loaded are skipped.
int StartNote(TEngine& E, const RPresetData* P, uint8_t Channel, uint8_t Key, uint8_t Velocity);

// OutGain := key-pressure gain of the voice's key x Gain (both halves of a stereo voice).
void ApplyKeyGain(const TEngine& E, RVoice& V) noexcept;

} // namespace velotone
