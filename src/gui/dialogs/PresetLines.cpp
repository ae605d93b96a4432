/*
 * Builds and searches the chooser's preset lists, whose lines are laid out as "bbb:ppp = name".
 * SortedPresetLines inserts each of the file's lines into a vector kept in case-insensitive order
 * and drops case-insensitive duplicates. PresetLinesByName reorders such a list by its name part
 * and keeps the first line for each name. FindPresetLine searches either list by the first seven
 * characters. The PresetLine helpers cut a chosen line back into bank, program and name. Every
 * field is read at fixed character positions through Part, which yields an empty view when a line
 * is too short.
 */
#include "gui/dialogs/PresetLines.h"

#include <algorithm>
#include <cstdio>

#include "settings/IniValues.h"
#include "soundfont/Sf2File.h"

namespace velotone {

namespace {

constexpr size_t NameStart = 10; // character 11
constexpr size_t NameChars = 99; // characters 11..109
constexpr size_t ShownNameChars = 25; // characters 11..35

char Lower(char C)
{
    // Folds ASCII letters only; other bytes, including UTF-8 bytes, compare unchanged.
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

bool LessNoCase(std::string_view A, std::string_view B)
{
    return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(), [](char X, char Y) {
        // The cast to unsigned char makes bytes above 127 sort after ASCII, not before it.
        return static_cast<unsigned char>(Lower(X)) < static_cast<unsigned char>(Lower(Y));
    });
}

// Inserts Text in order unless an equal text (without regard to case) is there; true when added.
bool InsertSorted(std::vector<std::string>& List, std::string Text)
{
    // lower_bound uses the same predicate that keeps the list ordered, so the insert point keeps
    // that order.
    auto at = std::lower_bound(List.begin(), List.end(), Text, LessNoCase);
    if (at != List.end() && EqualsNoCase(*at, Text))
        return false;
    List.insert(at, std::move(Text));
    return true;
}

std::string_view Part(std::string_view Line, size_t From, size_t Count)
{
    // substr shortens Count at the line's end by itself; only a start past the end needs this
    // guard, because substr would throw there.
    return From < Line.size() ? Line.substr(From, Count) : std::string_view {};
}

int NumberOr0(std::string_view Text)
{
    auto v = ParseIniInteger(Text);
    // Any text ParseIniInteger rejects reads as 0.
    return v ? *v : 0;
}

} // namespace

std::vector<std::string> SortedPresetLines(const TSf2Riff* File, bool DrumsOnly)
{
    std::vector<std::string> sorted;
    if (!File)
        return sorted;
    std::vector<std::string> lines;
    File->GetPresetNames(lines, DrumsOnly);
    for (std::string& line : lines)
        InsertSorted(sorted, std::move(line));
    return sorted;
}

std::vector<std::string> PresetLinesByName(const std::vector<std::string>& Sorted)
{
    struct RNamed {
        std::string Name;
        size_t Index;
    };
    std::vector<RNamed> names;
    for (size_t i = 0; i < Sorted.size(); ++i) {
        // Only the name part is compared, so 000:001 and 008:001 with the same name keep just the
        // one earlier in Sorted.
        std::string name(Part(Sorted[i], NameStart, NameChars));
        auto at = std::lower_bound(names.begin(), names.end(), name,
            [](const RNamed& N, const std::string& Key) { return LessNoCase(N.Name, Key); });
        if (at != names.end() && EqualsNoCase(at->Name, name))
            continue;
        names.insert(at, { std::move(name), i });
    }
    std::vector<std::string> lines;
    lines.reserve(names.size());
    for (const RNamed& n : names)
        lines.push_back(std::string(Part(Sorted[n.Index], 0, 7)) + " = " + n.Name);
    return lines;
}

int FindPresetLine(const std::vector<std::string>& Lines, int Bank, int Prog)
{
    for (;;) {
        char key[16];
        // %.3d pads to three digits: bank 8, program 5 gives "008:005".
        std::snprintf(key, sizeof key, "%.3d:%.3d", Bank, Prog);
        for (size_t i = 0; i < Lines.size(); ++i)
            if (Part(Lines[i], 0, 7) == key)
                return static_cast<int>(i);
        // Bank 0 and banks such as 128 stop here. Any other bank retries once as bank 0, and on a
        // second miss this test ends the loop.
        if (Bank < 1 || Bank > 127)
            return -1;
        Bank = 0;
    }
}

int PresetLineBank(std::string_view Line)
{
    return NumberOr0(Part(Line, 0, 3));
}

int PresetLineProgram(std::string_view Line)
{
    return NumberOr0(Part(Line, 4, 3));
}

std::string PresetLineName(std::string_view Line)
{
    return std::string(Part(Line, NameStart, ShownNameChars));
}

} // namespace velotone
