// The settings descriptor table: every entry reaches its own member, and the read and write
// lists name only entries of the table.

#include <set>

#include <gtest/gtest.h>

#include "settings/SettingsKeys.h"
#include "settings/SettingsTable.h"

namespace velotone {
namespace {

// A value other than the default that the range rule keeps.
int NonDefault(const TSettingDesc& d)
{
    // A boolean flips. An entry with no range rule moves 7 above its default. A ranged entry takes
    // whichever bound differs from its default; for example, default 6 with bounds 1..18 gives 18.
    if (d.Type == TSettingType::Boolean)
        return d.Default ? 0 : 1;
    if (d.Rule == TRangeRule::None)
        return d.Default + 7;
    return d.Default == d.High ? d.Low : d.High;
}

// Each entry is written to an empty document and read into fresh settings. Then every other
// numeric entry is compared with untouched defaults, to catch two entries that share one member.
TEST(SettingsTable, EverySettingWritesAndReadsBackThroughItsOwnMember)
{
    for (const TSettingDesc& d : SettingsTable()) {
        SCOPED_TRACE(std::string(d.Section) + "/" + std::string(d.Key));
        if (d.Key == inikeys::Running)
            continue; // a marker with no member
        TSettings written;
        TSettings read;
        TSettings untouched;
        // UseASIO is written as on only when a port is chosen, so all three copies get port 0 to
        // keep the comparisons equal.
        if (d.Key == inikeys::UseASIO) // written on only with a driver
            written.ASIOOutputPort = read.ASIOOutputPort = untouched.ASIOOutputPort = 0;
        TIniDocument doc;
        // Text entries round-trip "500", an allowed note length (60 is not), and skip the
        // cross-member check.
        if (d.Type == TSettingType::Text) {
            d.SetText(written, "500");
            ASSERT_TRUE(WriteSetting(doc, d, written));
            ReadSetting(doc, d, read);
            EXPECT_EQ(d.GetText(read), "500");
            continue;
        }
        const int value = NonDefault(d);
        d.Set(written, value);
        ASSERT_EQ(d.Get(written), value);
        ASSERT_TRUE(WriteSetting(doc, d, written));
        ReadSetting(doc, d, read);
        EXPECT_EQ(d.Get(read), value);
        // No other setting moved: each entry reaches its own member only.
        for (const TSettingDesc& other : SettingsTable()) {
            if (&other == &d || other.Type == TSettingType::Text || other.Key == inikeys::Running)
                continue;
            EXPECT_EQ(other.Get(read), other.Get(untouched)) << other.Key;
        }
    }
}

// Absent keys give the default; stored ones follow the entry's rule. Bytes wrap (256 gives 0, 513
// gives 1), "-3" for the overlap flag gives 1, and MidiInputPort has no limits, so -7 stays.
TEST(SettingsTable, AbsentKeysGiveTheDefaultAndStoredOnesTheRangeRule)
{
    struct Case {
        std::string_view Key;
        const char* Stored; // nullptr: absent
        int Expected;
    };
    const Case cases[] = {
        { inikeys::NumBuffers, nullptr, 6 },
        { inikeys::NumBuffers, "0", 1 },
        { inikeys::NumBuffers, "19", 18 },
        { inikeys::SmallBufferSize, "5", 2 },
        { inikeys::MaxPolyphony, "201", 200 },
        { inikeys::MaxPolyphony, "-1", 120 },
        { inikeys::BankSelector, "256", 0 },
        { inikeys::BankSelector, "513", 1 },
        { inikeys::ThreadPriority, "3", 1 },
        { inikeys::OutputVolume, "13", 12 },
        { inikeys::TurnOffOverlapping, nullptr, 1 },
        { inikeys::TurnOffOverlapping, "-3", 1 },
        { inikeys::MidiInputPort, "-7", -7 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Key) + "=" + (c.Stored ? c.Stored : "(absent)"));
        // The upper-case section name shows that the lookup ignores case in the section.
        const TSettingDesc* d = FindSetting("OPTIONS", c.Key);
        ASSERT_NE(d, nullptr);
        TIniDocument doc;
        if (c.Stored)
            doc.WriteString(inikeys::Options, c.Key, c.Stored);
        TSettings s;
        ReadSetting(doc, *d, s);
        EXPECT_EQ(d->Get(s), c.Expected);
    }
}

// Every table entry must be found at its own address. Each key list may hold only table entries,
// each at most once, and an unknown key gives nullptr.
TEST(SettingsTable, TheReadAndWriteListsNameTableEntriesOnce)
{
    std::set<const TSettingDesc*> table;
    for (const TSettingDesc& d : SettingsTable()) {
        EXPECT_EQ(FindSetting(d.Section, d.Key), &d);
        table.insert(&d);
    }
    for (auto list : { ReadAtStartKeys(), ReadAtSetupKeys(), EngineSettingKeys(), WriteAtExitKeys(),
             WriteSetupOkKeys() }) {
        std::set<const TSettingDesc*> seen;
        for (const TSettingDesc* d : list) {
            EXPECT_TRUE(table.contains(d));
            EXPECT_TRUE(seen.insert(d).second) << d->Key;
        }
    }
    EXPECT_EQ(FindSetting("Options", "No such key"), nullptr);
}

} // namespace
} // namespace velotone
