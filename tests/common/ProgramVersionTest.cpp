// The version texts derived from the build's version numbers, and their numeric comparison.
#include <gtest/gtest.h>

#include "common/ProgramVersion.h"

namespace velotone {
namespace {

TEST(ProgramVersion, ShortAndFullTextsComeFromTheFourNumbers)
{
    struct Case {
        RVersionParts Parts;
        const char* Short;
        const char* Full;
    } cases[] = {
        { { 1, 0, 3, 0 }, "1.030", "1.0.3.0" },
        { { 1, 0, 0, 0 }, "1.000", "1.0.0.0" },
        { { 2, 1, 0, 5 }, "2.105", "2.1.0.5" },
        { { 0, 9, 9, 9 }, "0.999", "0.9.9.9" },
        { { 12, 3, 4, 5 }, "12.345", "12.3.4.5" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Full);
        EXPECT_EQ(ShortVersionText(c.Parts), c.Short);
        EXPECT_EQ(FullVersionText(c.Parts), c.Full);
    }
    EXPECT_EQ(ProgramVersionText(), ShortVersionText(BuildVersion));
    // The update check and the settings file read the short text back to the same number.
    const RVersionParts b = BuildVersion;
    EXPECT_EQ(
        VersionTextNumber(ProgramVersionText()), b.Major * 1000 + b.Minor * 100 + b.Patch * 10 + b.Tweak);
}

TEST(ProgramVersion, TextNumberIsTheFirstFiveCharactersWithoutTheFirstPoint)
{
    struct Case {
        const char* Text;
        int Number;
    } cases[] = {
        { "1.030", 1030 },
        { "1.031", 1031 },
        { "1.1", 11 },
        { "2.000", 2000 },
        { "1.0309", 1030 },
        { "1.030 beta", 1030 },
        { "10.30", 1030 },
        { "7", 7 },
        { "", 0 },
        { "abc", 0 },
        { "1.0.3", 0 },
        { "-1.03", 0 },
        { " 1.03", 0 },
        { "1.03a", 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(VersionTextNumber(c.Text), c.Number);
    }
}

TEST(ProgramVersion, OlderMeansASmallerNumberNotAnEarlierText)
{
    struct Case {
        const char* Stored;
        const char* Current;
        bool Older;
    } cases[] = {
        { "1.029", "1.030", true },
        { "1.030", "1.030", false },
        { "1.031", "1.030", false },
        { "", "1.030", true }, // no settings file of any version yet
        { "1.1", "1.030", true }, // 11: as text "1.1" sorts after "1.030"
        { "10.00", "1.030", true }, // 1000: as text it sorts after "1.030"
        { "1.030", "1.1", false },
        { "2.000", "1.999", false },
        { "0.999", "1.000", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Stored) + " vs " + c.Current);
        EXPECT_EQ(IsOlderVersion(c.Stored, c.Current), c.Older);
    }
}

} // namespace
} // namespace velotone
