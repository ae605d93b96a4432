#include "settings/SettingsRead.h"

#include <algorithm>
#include <filesystem>

#include "common/Log.h"
#include "settings/SettingsTable.h"

namespace velotone {

namespace {

namespace sd = settingdesc;

// Start reads "Num buffers" with this default; the setup dialog reads it again (default 6)
// before the engine can start.
constexpr int ProvisionalNumBuffers = 20;

bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return !Path.empty() && std::filesystem::exists(Path, ec);
}

// Only the list's entries are taken; anything else keeps the list's "50".
void TakeListedNoteLength(TSettings& Settings)
{
    const std::string& t = Settings.MaxNoteLength;
    if (t != "5" && t != "50" && t != "500")
        Settings.MaxNoteLength = "50";
}

} // namespace

std::string DefaultSoundFontFallback(const std::string& SystemSoundFont)
{
    return FileExists(SystemSoundFont) ? SystemSoundFont : FallbackSoundFont;
}

void SetOutputVolumeDb(TSettings& Settings, int Db)
{
    Settings.OutputVolumeDb = sd::OutputVolume.Apply(Db);
    Settings.OutputVolumeFactor = DbToFactor(Settings.OutputVolumeDb);
    Settings.UpdateGains();
}

void ReadSetupData(const TIniFile& Ini, TSettings& Settings, const TSetupDataHooks& Hooks)
{
    if (Settings.NoSaveOnExit)
        return;
    Log(">> ReadSetupData");
    if (Hooks.ShowLoading)
        Hooks.ShowLoading();
    const TIniDocument doc = Ini.Load();

    for (const TSettingDesc* d : ReadAtStartKeys()) {
        if (d == &sd::DefaultSoundFont) {
            ReadSetting(doc, *d, Settings, DefaultSoundFontFallback(Hooks.SystemSoundFont));
        } else if (d == &sd::UseASIO) {
            // On by default when a driver is stored, and never on without one.
            ReadSetting(doc, *d, Settings, Settings.ASIOOutputPort >= 0 ? 1 : 0);
            if (Settings.ASIOOutputPort < 0)
                Settings.UseCallbackOutput = false;
        } else if (d == &sd::PreloadSf2) {
            ReadSetting(doc, *d, Settings);
            // Opened as soon as its file and the preloading choice are known.
            if (FileExists(Settings.DefaultSoundFont) && Hooks.OpenDefaultSoundFont)
                Hooks.OpenDefaultSoundFont(Settings.DefaultSoundFont);
        } else if (d == &sd::NumBuffers) {
            ReadSetting(doc, *d, Settings, ProvisionalNumBuffers);
        } else {
            ReadSetting(doc, *d, Settings);
        }
    }
    ReadEngineSettings(doc, Settings);
    Log("<< ReadSetupData");
}

void ReadSetupDialogValues(const TIniFile& Ini, TSettings& Settings)
{
    const TIniDocument doc = Ini.Load();
    for (const TSettingDesc* d : ReadAtSetupKeys())
        ReadSetting(doc, *d, Settings);
}

void ReadEngineSettings(const TIniDocument& Doc, TSettings& Settings)
{
    for (const TSettingDesc* d : EngineSettingKeys())
        ReadSetting(Doc, *d, Settings);
    // The volume track bar's dB value; the gains follow from it and the levels.
    SetOutputVolumeDb(Settings, Settings.OutputVolumeDb);
    TakeListedNoteLength(Settings);
}

void ApplyCallbackDriverCount(TSettings& Settings, int DriverCount)
{
    if (DriverCount <= 0) {
        Settings.UseCallbackOutput = false;
        return;
    }
    if (Settings.ASIOOutputPort >= DriverCount)
        Settings.ASIOOutputPort = 0;
    if (Settings.ASIOOutputPort < 0)
        Settings.UseCallbackOutput = false;
}

} // namespace velotone
