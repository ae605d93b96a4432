/*
 * Batch writes go through TIniFile::Update, whose callback writes each descriptor of a list with
 * WriteSetting. Each single result is ignored, so one refused key does not stop the rest, and the
 * function returns Update's result. Single keys go straight to the file's typed readers and
 * writers with inikeys names, outside the table.
 */
#include "settings/SettingsWrite.h"

#include "settings/SettingsKeys.h"
#include "settings/SettingsTable.h"

namespace velotone {

namespace k = inikeys;

bool WriteAtExit(const TIniFile& Ini, const TSettings& Settings)
{
    if (Settings.NoSaveOnExit)
        return false;
    return Ini.Update([&](TIniDocument& Doc) {
        for (const TSettingDesc* d : WriteAtExitKeys())
            WriteSetting(Doc, *d, Settings);
    });
}

bool WriteSetupOk(const TIniFile& Ini, const TSettings& Settings)
{
    return Ini.Update([&](TIniDocument& Doc) {
        for (const TSettingDesc* d : WriteSetupOkKeys())
            WriteSetting(Doc, *d, Settings);
    });
}

bool WriteCallbackChoice(const TIniFile& Ini, const TSettings& Settings)
{
    return Ini.Update([&](TIniDocument& Doc) {
        WriteSetting(Doc, settingdesc::ASIOOutputPort, Settings);
        WriteSetting(Doc, settingdesc::UseASIO, Settings);
    });
}

// StartUp is also the AutoStart row of the table; this writes only the given answer, not the
// member.
bool WriteAutoStart(const TIniFile& Ini, bool AutoStart)
{
    return Ini.WriteBool(k::Options, k::StartUp, AutoStart);
}

bool WriteCurrentVersion(const TIniFile& Ini, const std::string& Version)
{
    return Ini.WriteString(k::Files, k::CurrentVersion, Version);
}

bool WriteLastVersionCheck(const TIniFile& Ini, std::chrono::year_month_day Day)
{
    return Ini.WriteDate(k::Files, k::LastVersionCheck, Day);
}

bool WriteDefaultSoundFont(const TIniFile& Ini, const std::string& Path)
{
    return Ini.WriteString(k::Files, k::DefaultSoundFont, Path);
}

std::optional<std::chrono::year_month_day> ReadLastVersionCheck(const TIniFile& Ini)
{
    return Ini.ReadDate(k::Files, k::LastVersionCheck);
}

std::string ReadCurrentVersion(const TIniFile& Ini)
{
    // An absent key gives an empty string.
    return Ini.ReadString(k::Files, k::CurrentVersion, "");
}

} // namespace velotone
