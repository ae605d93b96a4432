#pragma once
// The lists of the presets chooser, without the window: the preset lines of a SoundFont kept
// sorted, the same lines ordered by name, and finding the line of a bank and program.
// A preset line is "bbb:ppp = name": the bank and program take characters 1..7 and the name
// starts at character 11. Thread: [main].

#include <string>
#include <string_view>
#include <vector>

namespace velotone {

class TSf2Riff;

// The file's preset lines (GetPresetNames with DrumsOnly) as a sorted list keeps them: ordered
// without regard to case, and a line equal to one already held (without regard to case) is not
// taken again. Empty for no file.
std::vector<std::string> SortedPresetLines(const TSf2Riff* File, bool DrumsOnly);

// The lines of Sorted ordered by their names (characters 11..109), without regard to case; of
// several presets with the same name only the first in Sorted is listed. Each line is the
// bank:program of that preset, " = " and the name.
std::vector<std::string> PresetLinesByName(const std::vector<std::string>& Sorted);

// The index of the first line that starts with Bank:Prog as "%.3d:%.3d"; when there is none
// and Bank is 1..127, the same for bank 0. -1 when neither is there (bank 128 has no fallback).
int FindPresetLine(const std::vector<std::string>& Lines, int Bank, int Prog);

// The parts of a chosen line: bank (characters 1..3) and program (5..7) as numbers, 0 when they
// are not numbers; the name is characters 11..35 (at most 25 characters).
int PresetLineBank(std::string_view Line);
int PresetLineProgram(std::string_view Line);
std::string PresetLineName(std::string_view Line);

} // namespace velotone
