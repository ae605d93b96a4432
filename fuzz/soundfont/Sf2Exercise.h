#pragma once
// Runs every lookup of a loaded SoundFont once: all banks and programs, instruments, splits,
// generators, modulators, samples (loaded) and the catalogue. Shared by the fuzz target and the
// regression test, so that a crash input found by one is replayed the same way by the other.

#include "soundfont/Sf2File.h"

namespace velotone {

// Returns a checksum of what was read so that nothing is optimised away.
uint64_t ExerciseSf2(TSf2Riff& Sf2);

} // namespace velotone
