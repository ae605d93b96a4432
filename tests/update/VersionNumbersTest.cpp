// Version numbers of the update check and the weekly rule that decides whether it runs at start-up.
#include <gtest/gtest.h>

#include "update/VersionNumbers.h"

namespace velotone {
namespace {

using namespace std::chrono;

// OfferedVersionNumber drops the first point and reads the rest as an integer, so "1.1" gives 11,
// which ranks below 1030; 0 is the answer for every text it refuses.
TEST(VersionNumbers, OfferedVersionIsTheTextWithItsFirstPointRemoved)
{
    // One text with the number OfferedVersionNumber must give for it.
    struct Case {
        const char* Text;
        int Number;
    } cases[] = {
        { "1.031", 1031 }, { "1.030", 1030 }, { "1.1", 11 }, // older than 1.030, though it looks newer
        { "2.000", 2000 }, { " 1.031 ", 1031 }, { "10.30", 1030 }, { "2", 0 }, // no point
        { "", 0 }, { "abc", 0 }, { "1.0.3", 0 }, // "10.3" is not a number
        { "1.03a", 0 }, { "<!DOCTYPE html>", 0 }, { "9.99999999999", 0 }, // beyond the integer range
    };
    for (const auto& c : cases) {
        // Labels any failure with the text that caused it, since all the cases share one test.
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(OfferedVersionNumber(c.Text), c.Number);
    }
}

// Only the first five characters are read, so "1.0309" becomes "1.030" and gives 1030, and an
// empty text gives 0.
TEST(VersionNumbers, LocalVersionUsesTheFirstFiveCharacters)
{
    EXPECT_EQ(LocalVersionNumber("1.030"), 1030);
    EXPECT_EQ(LocalVersionNumber("1.0309"), 1030);
    EXPECT_EQ(LocalVersionNumber("1.030 beta"), 1030);
    EXPECT_EQ(LocalVersionNumber(""), 0);
}

// A line ends at LF, CR LF or a lone CR, so a file that starts with a line end has an empty first
// line.
TEST(VersionNumbers, OnlyTheFirstLineOfTheVersionFileCounts)
{
    EXPECT_EQ(FirstLine("1.031\nchanges"), "1.031");
    EXPECT_EQ(FirstLine("1.031\r\nchanges"), "1.031");
    EXPECT_EQ(FirstLine("1.031\rchanges"), "1.031");
    EXPECT_EQ(FirstLine("1.031"), "1.031");
    EXPECT_EQ(FirstLine("\n1.031"), "");
}

// Counted in calendar days back from 5 March 2024: 2024 has a 29 February, so 27 February is seven
// days back and due. A last check that is no real date is due, and one in the future is not.
TEST(VersionNumbers, WeeklyCheckIsDueFromTheSeventhDay)
{
    const year_month_day today = 2024y / March / 5d;
    struct Case {
        const char* What;
        std::optional<year_month_day> Last;
        bool Due;
    } cases[] = {
        { "never checked", std::nullopt, true },
        { "checked today", today, false },
        { "six days ago", 2024y / February / 28d, false },
        { "seven days ago (across 29 February)", 2024y / February / 27d, true },
        { "a year ago", 2023y / March / 5d, true },
        { "not a calendar day", 2024y / February / 30d, true },
        { "tomorrow (clock set back)", 2024y / March / 6d, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // VersionCheckDue gets the same fixed today for every case, so the result does not depend
        // on the clock.
        EXPECT_EQ(VersionCheckDue(c.Last, today), c.Due);
    }
}

TEST(VersionNumbers, LocalTodayIsACalendarDay)
{
    // Only checks that the clock gives a valid calendar date, not which date it is.
    EXPECT_TRUE(LocalToday().ok());
}

} // namespace
} // namespace velotone
