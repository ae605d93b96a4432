// Version numbers of the update check and the weekly-check rule.
#include "update/VersionNumbers.h"

#include <ctime>

#include "common/ProgramVersion.h"
#include "settings/IniValues.h"

namespace velotone {
namespace {

// Text with its first point removed, read as a decimal integer; 0 when it has no point or is unreadable.
int NumberWithoutFirstPoint(std::string_view Text)
{
    std::string digits(Text);
    const auto point = digits.find('.');
    if (point == std::string::npos)
        return 0;
    digits.erase(point, 1);
    return ParseIniInteger(digits).value_or(0);
}

} // namespace

std::string_view FirstLine(std::string_view Text)
{
    const auto end = Text.find_first_of("\r\n");
    return end == std::string_view::npos ? Text : Text.substr(0, end);
}

int OfferedVersionNumber(std::string_view Version)
{
    return NumberWithoutFirstPoint(Version);
}

int LocalVersionNumber(std::string_view ProgramVersion)
{
    return VersionTextNumber(ProgramVersion);
}

bool VersionCheckDue(std::optional<std::chrono::year_month_day> LastCheck, std::chrono::year_month_day Today)
{
    using std::chrono::days;
    using std::chrono::sys_days;
    if (!LastCheck || !LastCheck->ok())
        return true;
    return sys_days(Today) >= sys_days(*LastCheck) + days(7);
}

std::chrono::year_month_day LocalToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return std::chrono::year_month_day { std::chrono::year(local.tm_year + 1900),
        std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
        std::chrono::day(static_cast<unsigned>(local.tm_mday)) };
}

} // namespace velotone
