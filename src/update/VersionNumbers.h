#pragma once
// Version numbers of the update check and the rule that decides whether the weekly check is due.
// A version text such as "1.031" has one point; its number is the text with the first point
// removed, read as a decimal integer ("1.031" -> 1031, "1.1" -> 11). Thread: any (pure functions).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velotone {

// The first line of Text, without its line end (LF, CR LF or a lone CR).
std::string_view FirstLine(std::string_view Text);

// The number of an offered version: 0 when the text has no point or is not a number after the
// first point is removed ("1.0.3" -> "10.3" -> 0).
int OfferedVersionNumber(std::string_view Version);

// The number of this program's version: its first five characters with the first point
// removed ("1.030" -> 1030); 0 when unreadable.
int LocalVersionNumber(std::string_view ProgramVersion);

// The check at start-up runs when no earlier check is recorded (absent, zero or unreadable date)
// or when at least seven days have passed since it.
bool VersionCheckDue(std::optional<std::chrono::year_month_day> LastCheck, std::chrono::year_month_day Today);

// Today's date in the local time zone.
std::chrono::year_month_day LocalToday();

} // namespace velotone
