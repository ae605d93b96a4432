// This program's version texts and the numeric comparison of version texts.
#include "common/ProgramVersion.h"

#include <charconv>

namespace velotone {

std::string ShortVersionText(RVersionParts Version)
{
    return std::to_string(Version.Major) + "." + std::to_string(Version.Minor) + std::to_string(Version.Patch)
        + std::to_string(Version.Tweak);
}

std::string FullVersionText(RVersionParts Version)
{
    return std::to_string(Version.Major) + "." + std::to_string(Version.Minor) + "."
        + std::to_string(Version.Patch) + "." + std::to_string(Version.Tweak);
}

int VersionTextNumber(std::string_view Text)
{
    std::string digits(Text.substr(0, 5));
    if (const auto point = digits.find('.'); point != std::string::npos)
        digits.erase(point, 1);
    // Digits only: no sign, no blanks, nothing after them.
    int value = 0;
    const char* end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
    // from_chars accepts a leading minus, so it is refused here. An empty or partly read text also
    // gives 0.
    if (digits.empty() || digits.front() == '-' || ec != std::errc() || ptr != end)
        return 0;
    return value;
}

bool IsOlderVersion(std::string_view Stored, std::string_view Current)
{
    // An empty stored text reads as 0, so it counts as older than any readable current version.
    return VersionTextNumber(Stored) < VersionTextNumber(Current);
}

const std::string& ProgramVersionText()
{
    static const std::string text = ShortVersionText(BuildVersion);
    return text;
}

} // namespace velotone
