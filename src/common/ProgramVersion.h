#pragma once
// This program's version: the four numbers of the build (BuildVersion.h, from CMake's project
// version) and the short text that the window, About, --version, the settings file and the update
// check show ("1.030" for 1.0.3.0). Version texts are compared by their numbers, never as text.
// Thread: any (pure functions and constants).

#include <string>
#include <string_view>

#include "common/BuildVersion.h"

namespace velotone {

struct RVersionParts {
    int Major = 0;
    int Minor = 0;
    int Patch = 0;
    int Tweak = 0;
};

inline constexpr RVersionParts BuildVersion { VELOTONE_VERSION_MAJOR, VELOTONE_VERSION_MINOR,
    VELOTONE_VERSION_PATCH, VELOTONE_VERSION_TWEAK };

// The short text puts minor, patch and tweak into one digit each.
static_assert(BuildVersion.Minor >= 0 && BuildVersion.Minor <= 9 && BuildVersion.Patch >= 0
        && BuildVersion.Patch <= 9 && BuildVersion.Tweak >= 0 && BuildVersion.Tweak <= 9,
    "the minor, patch and tweak numbers of project(VERSION) must be single digits");

// "Major.MinorPatchTweak": 1.0.3.0 gives "1.030", 2.1.0.5 gives "2.105".
std::string ShortVersionText(RVersionParts Version);

// "Major.Minor.Patch.Tweak": 1.0.3.0 gives "1.0.3.0".
std::string FullVersionText(RVersionParts Version);

// The number of a short version text: its first five characters with the first point removed,
// read as a decimal integer ("1.030" -> 1030, "1.1" -> 11); 0 when unreadable.
int VersionTextNumber(std::string_view Text);

// True when Stored (a version text from a settings file; empty for none) is an older version than
// Current. Compares the numbers: "1.1" (11) is older than "1.030" (1030).
bool IsOlderVersion(std::string_view Stored, std::string_view Current);

// This build's short version text ("1.030").
const std::string& ProgramVersionText();

} // namespace velotone
