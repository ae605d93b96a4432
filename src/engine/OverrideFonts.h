#pragma once
// SoundFonts opened for program overrides: opened on first use, kept until the engine ends.

#include <string_view>

#include "engine/EngineState.h"

namespace velotone {

class TSf2Riff;

// The override SoundFont Name, opened now unless it was opened before; the default SoundFont
// when the file exists but cannot be read. Caller holds E.PresetLookupMutex.
TSf2Riff* OpenOverrideFont(TEngine& E, std::string_view Name);

} // namespace velotone
