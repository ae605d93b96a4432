// Preset names, preset lines and the information lines.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Sf2TestUtil.h"

namespace velotone::test {
namespace {

using ::testing::ElementsAre;

// Builds a font with one sample and one instrument, and turns each (bank, program, name) tuple
// into a preset whose single zone points at instrument 0, so the tests vary only the preset
// headers. The tuple order differs from AddPreset's order, which is name, program, bank.
TSf2Builder Presets(std::vector<std::tuple<uint16_t, uint16_t, std::string>> List)
{
    TSf2Builder b;
    b.AddSample({ .Name = "s", .Frames = TSf2Builder::Ramp(10) });
    b.AddInstrument({ "i", { { { TSf2Gen::Sample(0) } } } });
    for (auto& [bank, program, name] : List)
        b.AddPreset({ name, program, bank, { { { TSf2Gen::Inst(0) } } } });
    return b;
}

TEST(Sf2Catalogue, PresetLineFormat)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir,
        Presets({ { 0, 5, "Piano" }, { 8, 120, "Gun Shot" }, { 128, 0, "Standard" }, { 255, 127, "" },
            { 1, 0, "Name With 20 Chars!!" } }));
    // The stale entry shows that GetPresetNames replaces the vector's contents rather than
    // appending, and returns the number of lines.
    std::vector<std::string> lines { "old line" };
    EXPECT_EQ(sf2->GetPresetNames(lines, false), 5);
    // Bank and program are each printed as three zero-padded digits, so bank 8, program 120 gives
    // "008:120". An empty name leaves nothing after " = ", and a 20-character name is kept whole.
    // Lines keep file order.
    EXPECT_THAT(lines,
        ElementsAre("000:005 = Piano", "008:120 = Gun Shot", "128:000 = Standard",
            "255:127 = ", "001:000 = Name With 20 Chars!!"));
    // Both numbers always take three digits, so the separator starts at offset 7 on every line.
    for (const std::string& l : lines)
        EXPECT_EQ(l.substr(7, 3), " = ");
}

TEST(Sf2Catalogue, SinglePresetFile)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, Presets({ { 0, 0, "Organ" } }));
    // A font with one preset answers any bank:program with that preset's name, while PresetExists
    // stays exact.
    EXPECT_EQ(sf2->GetPresetName(128, 40), "Organ");
    EXPECT_FALSE(sf2->PresetExists(128, 40));
    EXPECT_TRUE(sf2->PresetExists(0, 0));
    std::vector<std::string> lines;
    // The drum-only flag with no bank-128 preset lists everything, as DrumsOnly checks below.
    EXPECT_EQ(sf2->GetPresetNames(lines, true), 1);
    EXPECT_THAT(lines, ElementsAre("000:000 = Organ"));
}

TEST(Sf2Catalogue, DrumsOnly)
{
    TTempDir dir;
    auto mixed = OpenBuilt(dir,
        Presets({ { 0, 0, "Piano" }, { 128, 0, "Kit" }, { 0, 1, "Bright" }, { 128, 8, "Room" } }),
        "mixed.sf2");
    std::vector<std::string> lines;
    // When the font has any bank-128 preset, the drum-only flag keeps only the bank-128 lines.
    EXPECT_EQ(mixed->GetPresetNames(lines, true), 2);
    EXPECT_THAT(lines, ElementsAre("128:000 = Kit", "128:008 = Room"));
    auto melodic = OpenBuilt(dir, Presets({ { 0, 0, "Piano" }, { 0, 1, "Bright" } }), "melodic.sf2");
    EXPECT_EQ(melodic->GetPresetNames(lines, true), 2) << "no kit at all: everything is listed";
    EXPECT_THAT(lines, ElementsAre("000:000 = Piano", "000:001 = Bright"));
}

TEST(Sf2Catalogue, DuplicatesAndExactMatches)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, Presets({ { 0, 3, "First" }, { 0, 3, "Second" }, { 128, 0, "Kit" } }));
    // Two presets share 0:3; the one earlier in the file wins.
    EXPECT_EQ(sf2->GetPresetName(0, 3), "First");
    // Unlike GetRPresetData, which sends 128:25 to 128:0, the name query matches only exactly.
    EXPECT_EQ(sf2->GetPresetName(128, 25), "") << "no fallback here";
    EXPECT_EQ(sf2->GetPresetName(0, 4), "");
    EXPECT_TRUE(sf2->PresetExists(128, 0));
    EXPECT_FALSE(sf2->PresetExists(128, 1));
    std::vector<std::string> lines;
    EXPECT_EQ(sf2->GetPresetNames(lines, false), 3);
    EXPECT_THAT(lines, ElementsAre("000:003 = First", "000:003 = Second", "128:000 = Kit"));
}

TEST(Sf2Catalogue, InfoLines)
{
    TTempDir dir;
    TSf2Builder b = Presets({ { 0, 0, "P" } });
    b.Version(2, 1).RomVersion(1, 10).Info("INAM", "Bank").Info("IPRD", "Prod").Info("ISFT", "Polyphone");
    b.Info("ICOP", "Free").Info("irom", "1MGM").Info("ICRD", "2001").Info("ICMT", "Line 1\nLine 2");
    b.Info("IENG", "Me").Info("IKEY", "not listed");
    auto sf2 = OpenBuilt(dir, b);
    std::vector<std::string> lines { "old" };
    sf2->GetInfo(lines);
    // The eleven lines come in a fixed order that does not follow the order in which chunks were
    // added. The Engine line shows a text although no ISNG chunk was written. The label ROMVersion
    // carries the ISFT text. IKEY is left out, and the minor version is printed unpadded, as in
    // 1.10.
    EXPECT_THAT(lines,
        ElementsAre("Name: Bank", "Engine: EMU8000", "Producer: Prod", "ROMVersion: Polyphone",
            "Copyright: Free", "ROMType: 1MGM", "Created: 2001", "Comment: Line 1\nLine 2", "Editor: Me",
            "File version: 2.1", "Iver version: 1.10"));

    // A missing file still opens to an empty object. GetInfo therefore prints all eleven labels
    // with empty texts and 0.0 versions, replacing the eleven lines already held.
    auto empty = TSf2Riff::Open("/nonexistent/x.sf2", false).Value();
    empty->GetInfo(lines);
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Name: ");
    EXPECT_EQ(lines[10], "Iver version: 0.0");
}

} // namespace
} // namespace velotone::test
