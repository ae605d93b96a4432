// Text views of a loaded SoundFont: preset names, preset lines and the INFO summary.

#include <cstdio>

#include "soundfont/Sf2File.h"

namespace velotone {

namespace {

// "%.3d:%.3d = name": bank and program always take three digits, so the name starts at
// character 11.
std::string PresetLine(const RPresetData& P)
{
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%.3d:%.3d", P.Bank, P.Preset);
    return std::string(prefix) + " = " + P.Name;
}

std::string VersionLine(const char* Label, const sfVersion& V)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s%d.%d", Label, V.wMajor, V.wMinor);
    return text;
}

} // namespace

std::string TSf2Riff::GetPresetName(uint16_t B, uint16_t P) const
{
    if (Presets.size() == 1)
        return Presets[0].Name;
    const RPresetData* found = FindPreset(B, P);
    return found ? found->Name : std::string();
}

bool TSf2Riff::PresetExists(uint16_t B, uint16_t P) const
{
    return FindPreset(B, P) != nullptr;
}

int TSf2Riff::GetPresetNames(std::vector<std::string>& List, bool DrumsOnly) const
{
    List.clear();
    bool anyDrums = false;
    for (const RPresetData& p : Presets)
        anyDrums = anyDrums || p.Bank == 128;
    // One preset, or no drum kit at all: everything is listed.
    if (Presets.size() == 1 || !anyDrums)
        DrumsOnly = false;
    for (const RPresetData& p : Presets)
        if (!DrumsOnly || p.Bank == 128)
            List.push_back(PresetLine(p));
    return static_cast<int>(List.size());
}

void TSf2Riff::GetInfo(std::vector<std::string>& List) const
{
    List = {
        "Name: " + INAM,
        "Engine: " + ISNG,
        "Producer: " + IPRD,
        "ROMVersion: " + ISFT,
        "Copyright: " + ICOP,
        "ROMType: " + IROM,
        "Created: " + ICRD,
        "Comment: " + ICMT,
        "Editor: " + IENG,
        VersionLine("File version: ", ifil),
        VersionLine("Iver version: ", iver),
    };
}

} // namespace velotone
