#pragma once
// Stable text forms of a loaded SoundFont for velotone-sf2 and golden tests.

#include <ostream>

#include "soundfont/Sf2File.h"

namespace velotone {

// Every preset with its layers, every instrument with its splits, every sample header:
// defined generators as "number=amount", ranges as "lo-hi".
void DumpSf2(const TSf2Riff& Sf2, std::ostream& Out);

} // namespace velotone
