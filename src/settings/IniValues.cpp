/*
 * Parses and formats the text forms of settings values: blank trimming, ASCII-caseless name
 * comparison, strict decimal integers and yyyy-mm-dd dates. The parsers trim first and then reject
 * any leftover character, so they return a value only for the whole text and never for a prefix of
 * it.
 */
#include "settings/IniValues.h"

#include <charconv>
#include <cstdio>

namespace velotone {

namespace {

bool IsBlank(char C)
{
    // '\n' is not a blank here, so a newline inside a value is not trimmed away.
    return C == ' ' || C == '\t' || C == '\r';
}

char LowerAscii(char C)
{
    // Only A..Z change; bytes of non-ASCII characters fall outside that range and are compared as
    // they are.
    return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

bool IsDigit(char C)
{
    return C >= '0' && C <= '9';
}

// Exactly Count digits starting at Text[Pos].
std::optional<int> FixedDigits(std::string_view Text, size_t Pos, size_t Count)
{
    int value = 0;
    for (size_t i = Pos; i < Pos + Count; ++i) {
        if (!IsDigit(Text[i]))
            return std::nullopt;
        value = value * 10 + (Text[i] - '0');
    }
    return value;
}

} // namespace

std::string_view TrimIniSpace(std::string_view Text)
{
    while (!Text.empty() && IsBlank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && IsBlank(Text.back()))
        Text.remove_suffix(1);
    return Text;
}

bool EqualsNoCase(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i) {
        if (LowerAscii(A[i]) != LowerAscii(B[i]))
            return false;
    }
    return true;
}

std::optional<int> ParseIniInteger(std::string_view Text)
{
    Text = TrimIniSpace(Text);
    // from_chars takes a '-' but not a '+'; a sign must be followed by a digit either way.
    if (!Text.empty() && Text.front() == '+') {
        // "+7" becomes "7", while "+" and "+-7" give no value.
        Text.remove_prefix(1);
        if (Text.empty() || !IsDigit(Text.front()))
            return std::nullopt;
    }
    // Requiring a digit first, or after a '-', rejects "-" and "-x" before from_chars sees them.
    if (Text.empty()
        || !(IsDigit(Text.front()) || (Text.front() == '-' && Text.size() > 1 && IsDigit(Text[1]))))
        return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(Text.data(), Text.data() + Text.size(), value, 10);
    // end must reach the last character, so "12 dB" fails; "3000000000" fails with
    // result_out_of_range.
    if (ec != std::errc() || end != Text.data() + Text.size())
        return std::nullopt;
    return value;
}

std::string FormatIniDate(std::chrono::year_month_day Date)
{
    char text[32];
    // %04d pads short years: year 987, month 3, day 5 gives "0987-03-05".
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(Date.year()),
        static_cast<unsigned>(Date.month()), static_cast<unsigned>(Date.day()));
    return text;
}

std::optional<std::chrono::year_month_day> ParseIniDate(std::string_view Text)
{
    Text = TrimIniSpace(Text);
    if (Text.size() != 10 || Text[4] != '-' || Text[7] != '-')
        return std::nullopt;
    auto year = FixedDigits(Text, 0, 4);
    auto month = FixedDigits(Text, 5, 2);
    auto day = FixedDigits(Text, 8, 2);
    if (!year || !month || !day)
        return std::nullopt;
    std::chrono::year_month_day date { std::chrono::year(*year),
        std::chrono::month(static_cast<unsigned>(*month)), std::chrono::day(static_cast<unsigned>(*day)) };
    // ok() rejects days that do not exist, such as a month 13 or a 30th of February, although
    // their digits parsed.
    if (!date.ok())
        return std::nullopt;
    return date;
}

} // namespace velotone
