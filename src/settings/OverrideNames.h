#pragma once
// The 144 rows of the SoundFont override table: rows 0..127 are the General MIDI programs of
// bank 0, rows 128..143 the drum kits of bank 128. Thread: any (constant data).

#include <array>
#include <string>

namespace velotone {

inline constexpr int OverrideRowCount = 144;
inline constexpr int FirstDrumRow = 128;
inline constexpr int DrumKitCount = 16;

extern const std::array<const char*, 128> GMProgramNames;
// Each begins with the kit's program number in three digits.
extern const std::array<const char*, DrumKitCount> DrumKitNames;

// Column 0 of a row: "005=Electric Piano 2" for melodic rows, the kit name for drum rows.
std::string OverrideRowLabel(int Row);
// The program a row overrides: the row itself for bank 0, the kit number for bank 128.
int OverrideRowProgram(int Row);
// 0 for rows 0..127, 128 for the drum rows.
int OverrideRowBank(int Row);
// The row that overrides Program of Bank, or -1 (banks other than 0 and 128, kits not listed).
int OverrideRowFor(int Bank, int Program) noexcept;

} // namespace velotone
