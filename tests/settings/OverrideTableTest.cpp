// The live override table: row labels, lookups, volume factors and lookups during edits.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/FileNames.h"
#include "settings/OverrideTable.h"

namespace velotone {
namespace {

// Checks the live override table: how row numbers map to bank 0 programs and bank 128 kits, and
// how decibel volume texts become gain factors. It also checks how GetDefSfOverrideFilename
// rewrites bank, preset and volume, and that lookups from other threads never see half an edit.
// Overridden builds a row named after the file name part of its path. Lookup wraps
// GetDefSfOverrideFilename and starts volume at -1, so a lookup that never sets the volume would
// show.
ROverrideRow Overridden(std::string Path, ROverrideEntry Entry, std::string Volume)
{
    return { FileNamePart(Path), "Preset", std::move(Volume), std::move(Path), Entry };
}

struct TLookup {
    std::string Path;
    int Bank;
    int Preset;
    float Volume;
};

TLookup Lookup(const TOverrideTable& Table, int Bank, int Preset)
{
    uint8_t bank = static_cast<uint8_t>(Bank);
    uint8_t preset = static_cast<uint8_t>(Preset);
    float volume = -1.0f;
    TOverridePathBuffer buffer;
    // The returned view is copied into a string before buffer leaves scope.
    std::string path(Table.GetDefSfOverrideFilename(bank, preset, volume, buffer));
    return { path, bank, preset, volume };
}

TEST(OverrideRows, LabelsAndProgramsOfTheRows)
{
    // Each label is the three-digit program followed by its name. Rows 128 to 143 label kits, so
    // row 134 reads 025 and row 143 reads 127.
    EXPECT_EQ(OverrideRowLabel(0), "000=Acoustic Grand");
    EXPECT_EQ(OverrideRowLabel(5), "005=Electric Piano 2");
    EXPECT_EQ(OverrideRowLabel(127), "127=Gunshot");
    EXPECT_EQ(OverrideRowLabel(134), "025=TR-909");
    EXPECT_EQ(OverrideRowLabel(143), "127=CM 64/32");
    EXPECT_EQ(OverrideRowProgram(40), 40);
    // Row 130 is kit 7, so kit rows do not map to consecutive programs: rows 128, 130, 134 and 143
    // give 0, 7, 25 and 127.
    EXPECT_EQ(OverrideRowProgram(130), 7);
    EXPECT_EQ(OverrideRowBank(127), 0);
    EXPECT_EQ(OverrideRowBank(128), 128);

    struct Case {
        int Bank, Program, Row;
    };
    const Case cases[] = { { 0, 0, 0 }, { 0, 127, 127 }, { 0, 128, -1 }, { 128, 0, 128 }, { 128, 25, 134 },
        { 128, 3, -1 }, { 128, 127, 143 }, { 1, 5, -1 }, { 127, 5, -1 }, { 129, 0, -1 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Bank << ":" << c.Program);
        // OverrideRowFor returns -1 for any bank other than 0 and 128, for program 128 in bank 0,
        // and for kit programs without a row, such as 3.
        EXPECT_EQ(OverrideRowFor(c.Bank, c.Program), c.Row);
    }
}

TEST(OverrideVolume, DecibelTextsBecomeBoundedFactors)
{
    struct Case {
        const char* Text;
        float Factor;
    };
    // The factor is 10^(dB/20), so 6 gives 1.995 and -6 gives 0.501. Above 20 dB it stays at 10,
    // and text that does not parse gives 1.0. -400 gives a factor within 1e-5 of 0, so no floor of
    // 0.1 applies below -20 dB.
    const Case cases[] = { { "0", 1.0f }, { "6", 1.9952623f }, { "-6", 0.5011872f }, { "20", 10.0f },
        { "-20", 0.1f }, { "40", 10.0f }, { "abc", 1.0f }, { "", 1.0f }, { "400", 10.0f }, { "-400", 0.0f },
        { "99999", 1.0f } }; // beyond the range of double: the computation fails
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_NEAR(OverrideVolumeFactor(c.Text), c.Factor, 1e-5);
    }
    // ClampVolumeText limits integer texts to -20..20, and leaves other texts, and in-range texts
    // along with their blanks, untouched.
    EXPECT_EQ(ClampVolumeText("25"), "20");
    EXPECT_EQ(ClampVolumeText("-21"), "-20");
    EXPECT_EQ(ClampVolumeText("20"), "20");
    EXPECT_EQ(ClampVolumeText("abc"), "abc");
    EXPECT_EQ(ClampVolumeText(" 7"), " 7");
}

TEST(OverrideTable, LookupReplacesBankAndProgramOnlyForOverriddenRows)
{
    TOverrideTable table;
    table.SetRow(5, Overridden("/sf/piano.sf2", { 1, 0, 12 }, "6"));
    table.SetRow(20, Overridden("/sf/organ.sf2", { 1, 0, 12 }, "20"));
    table.SetRow(12, Overridden("/sf/marimba.sf2", { 1, 0, 3 }, "-20"));
    table.SetRow(134, Overridden("/sf/909.sf2", { 1, 128, 25 }, "-6"));
    table.SetRow(40, Overridden("/sf/violin.sf2", {}, "")); // file only, no preset chosen yet

    struct Case {
        const char* Name;
        int Bank, Program;
        TLookup Expected;
    };
    const Case cases[] = {
        { "row 5", 0, 5, { "/sf/piano.sf2", 0, 12, 1.9952623f } },
        { "row 20 uses its own volume", 0, 20, { "/sf/organ.sf2", 0, 12, 10.0f } },
        { "kit 25 is row 134", 128, 25, { "/sf/909.sf2", 128, 25, 0.5011872f } },
        { "file without preset", 0, 40, { "/sf/violin.sf2", 0, 0, 1.0f } },
        { "row without path", 0, 6, { "", 0, 6, 1.0f } },
        { "kit 3 is not in the table", 128, 3, { "", 128, 3, 1.0f } },
        { "bank 1", 1, 5, { "", 1, 5, 1.0f } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TLookup got = Lookup(table, c.Bank, c.Program);
        EXPECT_EQ(got.Path, c.Expected.Path);
        EXPECT_EQ(got.Bank, c.Expected.Bank);
        EXPECT_EQ(got.Preset, c.Expected.Preset);
        EXPECT_NEAR(got.Volume, c.Expected.Volume, 1e-5);
    }

    table.ClearRow(5);
    EXPECT_EQ(Lookup(table, 0, 5).Path, "");
    // ClearRow stops the lookup from returning a path, but the row keeps its entry.
    EXPECT_EQ(table.Row(5).OverrideEntry, (ROverrideEntry { 1, 0, 12 })); // the entry stays
    table.SetVolumeText(20, "-6");
    // Changing only the volume text affects later lookups: -6 dB gives 0.501.
    EXPECT_NEAR(Lookup(table, 0, 20).Volume, 0.5011872f, 1e-6);
}

TEST(OverrideTable, APathTooLongToOpenOverridesNothing)
{
    TOverrideTable table;
    table.SetRow(1, Overridden(std::string(MaxOverridePathBytes - 1, 'a'), { 1, 0, 1 }, "0"));
    // A path of MaxOverridePathBytes - 1 bytes still comes back whole.
    EXPECT_EQ(Lookup(table, 0, 1).Path.size(), MaxOverridePathBytes - 1);
    table.SetRow(1, Overridden(std::string(MaxOverridePathBytes, 'a'), { 1, 0, 1 }, "0"));
    // One byte longer and the lookup returns no path at all.
    EXPECT_EQ(Lookup(table, 0, 1).Path, "");
}

// One thread edits rows 5 and 134 back and forth between two complete states while others
// look them up; every lookup must see one state whole.
TEST(OverrideTable, LookupsDuringEditsSeeWholeRows)
{
    TOverrideTable table;
    const ROverrideRow a = Overridden("/a/first.sf2", { 1, 0, 11 }, "6");
    const ROverrideRow b = Overridden("/b/a-much-longer-second-path.sf2", { 1, 0, 22 }, "-6");
    const ROverrideRow kit = Overridden("/kit.sf2", { 1, 128, 40 }, "0");
    table.SetRow(5, a);

    // go holds the readers back until all three are started, and torn counts lookups that match
    // neither complete state.
    std::atomic<bool> go { false };
    std::atomic<bool> stop { false };
    std::atomic<long> lookups { 0 };
    std::atomic<long> torn { 0 };
    auto reader = [&] {
        while (!go.load())
            std::this_thread::yield();
        TOverridePathBuffer buffer;
        while (!stop.load(std::memory_order_relaxed)) {
            uint8_t bank = 0, preset = 5;
            float volume = 0;
            std::string_view path = table.GetDefSfOverrideFilename(bank, preset, volume, buffer);
            // Path, preset and volume must all belong to one row state; a's path with b's preset,
            // for example, counts as torn.
            bool isA = path == a.Path && preset == 11 && volume > 1.99f && volume < 2.0f;
            bool isB = path == b.Path && preset == 22 && volume > 0.50f && volume < 0.51f;
            if (!isA && !isB)
                ++torn;
            uint8_t kitBank = 128, kitPreset = 25;
            path = table.GetDefSfOverrideFilename(kitBank, kitPreset, volume, buffer);
            // Row 134 is either empty, which leaves kit 25 as requested, or the kit row, which
            // redirects it to preset 40.
            bool kitAbsent = path.empty() && kitBank == 128 && kitPreset == 25;
            bool kitPresent = path == kit.Path && kitBank == 128 && kitPreset == 40;
            if (!kitAbsent && !kitPresent)
                ++torn;
            ++lookups;
        }
    };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i)
        readers.emplace_back(reader);
    go = true;
    for (int edit = 0; edit < 2000; ++edit) {
        // Edit 0 sets b and odd edits set a. Every seventh edit sets row 134, to the kit on odd
        // edits and to an empty row on even ones.
        table.SetRow(5, edit % 2 ? a : b);
        if (edit % 7 == 0)
            table.SetRow(134, edit % 2 ? kit : ROverrideRow {});
    }
    // At least 1000 completed lookups are awaited, so the torn count rests on enough samples.
    while (lookups.load() < 1000)
        std::this_thread::yield();
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace velotone
