#pragma once
// Text forms of the values kept in settings files: names compared without regard to ASCII
// case, decimal integers, Booleans as integers and dates as ISO yyyy-mm-dd.
// Thread: any (pure functions).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velotone {

// Text without the spaces, tabs and carriage returns at either end.
std::string_view TrimIniSpace(std::string_view Text);

// ASCII letters compared without case; other bytes must match exactly.
bool EqualsNoCase(std::string_view A, std::string_view B);

// A decimal integer: optional surrounding blanks, an optional '+' or '-', then digits only, within
// the range of int. Anything else ("0x10", "1e3", "12 dB", "") gives no value.
std::optional<int> ParseIniInteger(std::string_view Text);

// Dates are written "yyyy-mm-dd" (ISO 8601), so a written date reads back as the same day
// whatever the user's locale. Reading accepts exactly that form for a real calendar day.
std::string FormatIniDate(std::chrono::year_month_day Date);
std::optional<std::chrono::year_month_day> ParseIniDate(std::string_view Text);

} // namespace velotone
