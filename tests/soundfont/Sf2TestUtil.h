#pragma once
// Small helpers for the SoundFont tests: write a fixture and open it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/Sf2Builder.h"
#include "soundfont/Sf2File.h"
#include "support/TestSupport.h"

namespace velotone::test {

inline void WriteBytes(const std::filesystem::path& Path, const TBytes& Bytes)
{
    TSf2Builder::Write(Path, Bytes);
}

// Writes B to Dir/Name and opens it.
inline std::unique_ptr<TSf2Riff> OpenBuilt(const TTempDir& Dir, const TSf2Builder& B,
    const std::string& Name = "test.sf2", bool RomAlarm = false, bool Preload = false)
{
    B.WriteTo(Dir / Name);
    return TSf2Riff::Open((Dir / Name).string(), RomAlarm, Preload).Value();
}

// The texts of what the reader found, in order.
inline std::vector<std::string> DiagnosticTexts(const TSf2Riff& Font)
{
    std::vector<std::string> texts;
    for (const TDiagnostic& d : Font.Diagnostics)
        texts.push_back(d.Text);
    return texts;
}

// One sample (Frames), one instrument playing it, one preset at Bank:Program.
inline TSf2Builder SimpleFont(const std::string& PresetName = "Piano", uint16_t Bank = 0,
    uint16_t Program = 0, std::vector<int16_t> Frames = TSf2Builder::Ramp(100))
{
    TSf2Builder b;
    int s = b.AddSample({ .Name = "ramp", .Frames = std::move(Frames) });
    int i = b.AddInstrument({ "inst", { { { TSf2Gen::Sample(s) } } } });
    b.AddPreset({ PresetName, Program, Bank, { { { TSf2Gen::Inst(i) } } } });
    return b;
}

} // namespace velotone::test
