// Loading, saving, exporting and importing the override table.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "settings/OverrideFile.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

namespace fs = std::filesystem;

// Loads override rows from INI text into a TOverrideTable, saves them back through TIniFile, and
// checks the value format the rows use. Each row value is split at "|" outside double quotes into
// path, preset name, bank:program and volume. The number of fields decides what is loaded, and a
// row whose file does not exist is skipped. The fixture creates files in a temporary folder,
// records user messages in Sink so tests can check that none were shown, and starts each test with
// an empty Table.
class OverrideFile : public ::testing::Test {
protected:
    // An existing file: rows whose file is missing are not loaded.
    std::string SoundFont(const std::string& Name)
    {
        fs::path path = Dir / Name;
        // Only the file's existence matters when loading, so a few bytes are enough.
        std::ofstream(path) << "RIFF";
        return path.string();
    }
    std::string WriteFile(const std::string& Name, const std::string& Text)
    {
        fs::path path = Dir / Name;
        // Binary mode writes line endings exactly as given.
        std::ofstream(path, std::ios::binary) << Text;
        return path.string();
    }
    static std::string ReadFile(const std::string& Path)
    {
        std::ifstream in(Path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    test::TTempDir Dir;
    test::TRecordingMessageSink Sink;
    TOverrideTable Table;
};

TEST(OverrideSplit, FieldsSplitAtBarsOutsideQuotes)
{
    struct Case {
        const char* Value;
        std::vector<std::string> Fields;
    };
    // Empty fields vanish, so runs of "||" and a trailing "|" add nothing, and apostrophes are
    // ordinary characters. A quoted field keeps its quotes and its inner "|", and an unclosed
    // quote runs to the end of the value.
    const Case cases[] = {
        { "/a.sf2|Piano|000:012|0", { "/a.sf2", "Piano", "000:012", "0" } },
        { "/a.sf2||Piano|||000:012|", { "/a.sf2", "Piano", "000:012" } },
        { "/it's.sf2|Rock 'n' Roll|000:001", { "/it's.sf2", "Rock 'n' Roll", "000:001" } },
        { "\"/a|b.sf2\"|P|000:001", { "\"/a|b.sf2\"", "P", "000:001" } },
        { "/a.sf2|\"open|to the end", { "/a.sf2", "\"open|to the end" } },
        { "|||", {} },
        { "", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(SplitOverrideValue(c.Value), c.Fields);
    }
}

TEST_F(OverrideFile, LoadsRowsByTheirFieldCount)
{
    const std::string piano = SoundFont("piano.sf2");
    const std::string apostrophe = SoundFont("Bob's kit.sf2");
    const std::string strings = SoundFont("strings.sf2");
    const std::string path = WriteFile("Velotone.ini",
        "[Bank 0 Override]\n5=" + piano + "|Grand|000:012|6\n6=" + piano + "|Loud|000:013|25\n7=" + piano
            + "|Soft|000:014|-99\n8=" + piano + "|Odd|000:015|abc\n9=" + piano
            + "|Three|001:016\n40=" + strings + "|Only a name\n41=" + (Dir / "gone.sf2").string()
            + "|Gone|000:001|0\n[Bank 128 Override]\n134=" + apostrophe + "|909|128:025|-6\n");
    // Four fields give path, name, entry and volume. Three fields set the volume text to "0". Two
    // fields keep only the file, with no name, volume or entry, as row 40 shows.
    EXPECT_TRUE(LoadOverrides(Table, path));
    EXPECT_EQ(Sink.Count(), 0u);

    // The row's first field is the file name part of the path, and "000:012" becomes the entry {1,
    // 0, 12}.
    EXPECT_EQ(Table.Row(5), (ROverrideRow { "piano.sf2", "Grand", "6", piano, { 1, 0, 12 } }));
    EXPECT_EQ(Table.Row(6).VolumeText, "20"); // clamped on loading
    EXPECT_EQ(Table.Row(7).VolumeText, "-20");
    EXPECT_EQ(Table.Row(8).VolumeText, "abc"); // kept, plays as 0 dB
    EXPECT_EQ(Table.Row(9), (ROverrideRow { "piano.sf2", "Three", "0", piano, { 1, 1, 16 } }));
    EXPECT_EQ(Table.Row(40), (ROverrideRow { "strings.sf2", "", "", strings, {} }));
    EXPECT_EQ(Table.Row(41), ROverrideRow {}); // its file no longer exists
    // Kit rows live in the Bank 128 Override section under row numbers from 128 up, and row 134
    // takes entry 128:025.
    EXPECT_EQ(Table.Row(134), (ROverrideRow { "Bob's kit.sf2", "909", "-6", apostrophe, { 1, 128, 25 } }));

    uint8_t bank = 0, preset = 40;
    float volume = 0;
    TOverridePathBuffer buffer;
    // Row 40 has a file but no entry: the lookup returns its path, sets bank and preset to 0, and
    // sets volume to 1.0.
    EXPECT_EQ(Table.GetDefSfOverrideFilename(bank, preset, volume, buffer), strings);
    EXPECT_EQ(bank, 0);
    EXPECT_EQ(preset, 0);
    EXPECT_FLOAT_EQ(volume, 1.0f);
    bank = 0, preset = 8;
    // The unparsable volume text of row 8 does not stop the lookup from returning its path.
    EXPECT_EQ(Table.GetDefSfOverrideFilename(bank, preset, volume, buffer), piano);
    EXPECT_FLOAT_EQ(volume, 1.0f);
}

TEST_F(OverrideFile, ABadBankAndProgramSkipsOnlyItsRow)
{
    const std::string piano = SoundFont("piano.sf2");
    // Rows 100 and 10 hold earlier content. Row 100 is absent from the file, and row 10 gets a
    // malformed entry, so both must keep what they held.
    Table.SetRow(100, { "old.sf2", "Old", "0", "/old.sf2", { 1, 0, 100 } });
    Table.SetRow(10, { "old.sf2", "Old", "0", "/old.sf2", { 1, 0, 10 } });
    const std::string path = WriteFile("Velotone.ini",
        "[Bank 0 Override]\n3=" + piano + "|A|000:003|0\n10=" + piano + "|B|0x0:012|0\n20=" + piano
            + "|C|000:020|0\n[Bank 128 Override]\n128=" + piano + "|D|128:000|0\n129=" + piano
            + "|E|128:1\n");
    test::TLogCapture log;
    // Loading goes on past bad rows and returns a failing status that lists them, rather than
    // showing a message itself.
    const TStatus loaded = LoadOverrides(Table, path);
    EXPECT_EQ(Table.Row(3).Path, piano);
    EXPECT_EQ(Table.Row(10).Path, "/old.sf2"); // the bad row keeps what it held
    EXPECT_EQ(Table.Row(20).Path, piano); // rows after it are loaded
    EXPECT_EQ(Table.Row(128).OverrideEntry, (ROverrideEntry { 1, 128, 0 }));
    EXPECT_EQ(Table.Row(100).Path, "/old.sf2");
    EXPECT_TRUE(log.Contains("Override row 10 skipped: bad bank and program"));
    EXPECT_TRUE(log.Contains("Override row 129 skipped: bad bank and program"));
    EXPECT_EQ(Sink.Count(), 0u) << "the caller decides what the user sees";
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.Code(), TErrorCode::BadFormat);
    // Each skipped row is listed by its three-digit label and its section: row 10 as a bank 0
    // program, and row 129 as a kit.
    EXPECT_EQ(loaded.Text(),
        "These SoundFont overrides have no valid bank and program number and were not loaded:\n"
        "010=Music Box (section \"Bank 0 Override\")\n001=Standard 2 (section \"Bank 128 Override\")");

    // Saving after such a load keeps every row that was loaded.
    TIniFile ini(path);
    // The bad rows were never loaded, but the save keeps every row that was, so reloading still
    // finds rows 20 and 128.
    ASSERT_TRUE(SaveOverrides(Table, ini));
    TOverrideTable again;
    EXPECT_TRUE(LoadOverrides(again, path));
    EXPECT_EQ(again.Row(20).Path, piano);
    EXPECT_EQ(again.Row(128).Path, piano);

    // Also rejected: a program past the valid range, a negative bank, text without a colon, and a
    // trailing non-digit. LoadOverrides accepts an already parsed document here as well.
    for (const char* bad : { "000:999", "-01:000", "ab", "000:01x" }) {
        SCOPED_TRACE(bad);
        TOverrideTable table;
        EXPECT_FALSE(LoadOverrides(
            table, TIniDocument::Parse("[Bank 0 Override]\n1=" + piano + "|X|" + bad + "|0\n")));
        // A rejected row stays empty in a fresh table.
        EXPECT_EQ(table.Row(1), ROverrideRow {});
    }
}

TEST(OverrideFields, TextsTheEntryLineCannotHoldAreNamed)
{
    // An empty result means the text can be stored; apostrophes and parentheses are fine.
    EXPECT_EQ(OverrideFieldProblem("/music/Bob's piano.sf2", "path"), "");
    EXPECT_EQ(OverrideFieldProblem("Grand (bright)", "preset name"), "");
    EXPECT_EQ(OverrideFieldProblem("/music/a|b.sf2", "path"),
        "The path \"/music/a|b.sf2\" contains a \"|\", which the override table cannot store.\n"
        "It was not assigned.");
    // A "|" would split the field, a double quote would start a quoted field, and a line break
    // would end the INI line, so each one is named in the message.
    EXPECT_NE(OverrideFieldProblem("12\" Tom", "preset name").find("a double quote"), std::string::npos);
    EXPECT_NE(OverrideFieldProblem("/a\nb.sf2", "path").find("a line break"), std::string::npos);
}

TEST_F(OverrideFile, SavingWritesRowsInOrderClampsVolumesAndIsStable)
{
    const std::string piano = SoundFont("piano.sf2");
    const std::string path = WriteFile("Velotone.ini",
        "[Options]\nNum buffers=9\n[Bank 0 Override]\n99=/stale|x|000:000|0\n[Bank 128 Override]\n"
        "200=junk\n[Files]\nDefault SoundFont=/gm.sf2\n");
    // Rows are set out of order, yet saving writes row 3 before row 40.
    Table.SetRow(40, { "piano.sf2", "Violin", "25", piano, { 1, 0, 40 } });
    // Saving replaces the "|" with "/" and the double quotes with apostrophes so the name splits
    // back the same way, and bank 8 is written as "008".
    Table.SetRow(3, { "piano.sf2", "Pipe|\"Organ\"", "abc", piano, { 1, 8, 3 } });
    Table.SetRow(131, { "piano.sf2", "Room", "-30", piano, { 1, 128, 8 } });
    Table.SetRow(7, { "", "", "5", "", { 1, 0, 7 } }); // no path: not written

    TIniFile ini(path);
    ASSERT_TRUE(SaveOverrides(Table, ini));
    const std::string once = ReadFile(path);
    // The old override sections, with stale rows 99 and 200, are replaced by new ones at the end
    // of the file, and the other sections keep their place. Volume 25 is stored as 20 and -30 as
    // -20, while "abc" is kept as it is.
    EXPECT_EQ(once,
        "[Options]\nNum buffers=9\n[Files]\nDefault SoundFont=/gm.sf2\n\n[Bank 0 Override]\n3=" + piano
            + "|Pipe/'Organ'|008:003|abc\n40=" + piano
            + "|Violin|000:040|20\n\n[Bank 128 Override]\n131=" + piano + "|Room|128:008|-20\n");
    EXPECT_EQ(Table.Row(40).VolumeText, "20"); // the grid shows the clamped text
    ASSERT_TRUE(SaveOverrides(Table, ini));
    // A second save of the same table writes the same bytes.
    EXPECT_EQ(ReadFile(path), once);

    // What was saved loads back to the same rows (the name as it was made safe to split).
    TOverrideTable loaded;
    ASSERT_TRUE(LoadOverrides(loaded, path));
    // Rows 40 and 131 compare equal as whole rows, clamped volume and file name included.
    EXPECT_EQ(loaded.Row(40), Table.Row(40));
    EXPECT_EQ(loaded.Row(131), Table.Row(131));
    EXPECT_EQ(loaded.Row(3).PresetName, "Pipe/'Organ'");
    EXPECT_EQ(loaded.Row(3).OverrideEntry, (ROverrideEntry { 1, 8, 3 }));
}

TEST_F(OverrideFile, ImportMergesOnlyTheRowsItDefines)
{
    const std::string piano = SoundFont("piano.sf2");
    const std::string violin = SoundFont("violin.sf2");
    for (int row : { 0, 40, 128 })
        Table.SetRow(row, { "piano.sf2", "P", "0", piano, { 1, 0, static_cast<uint8_t>(row % 128) } });
    // The rows are copied so they can be compared after the import.
    const auto before = Table.Rows();

    const std::string exported = (Dir / DefaultOverrideExportName).string();
    TOverrideTable other;
    other.SetRow(40, { "violin.sf2", "Violin", "-3", violin, { 1, 0, 41 } });
    // The export holds only row 40, so importing it must replace row 40 and leave every other row
    // as it was.
    ASSERT_TRUE(SaveOverrides(other, TIniFile(exported)));

    ASSERT_TRUE(LoadOverrides(Table, exported));
    // Every row up to OverrideRowCount is checked, not only the three that were set.
    for (int row = 0; row < OverrideRowCount; ++row) {
        SCOPED_TRACE(row);
        if (row == 40)
            EXPECT_EQ(Table.Row(row), other.Row(40));
        else
            EXPECT_EQ(Table.Row(row), before[static_cast<size_t>(row)]);
    }
}

} // namespace
} // namespace velotone
