#include "RenderInputs.h"

#include <filesystem>
#include <system_error>

#include "common/UserMessages.h"
#include "settings/IniFile.h"
#include "settings/OverrideFile.h"
#include "settings/SettingsRead.h"
#include "settings/SettingsTable.h"

namespace velotone {
namespace {

bool IsFile(const std::string& Path)
{
    std::error_code ec;
    return std::filesystem::exists(Path, ec) && !std::filesystem::is_directory(Path, ec);
}

} // namespace

bool LoadSong(const std::string& Path, TMidiFile& Song)
{
    if (!IsFile(Path)) {
        ShowError("song not found: " + Path);
        return false;
    }
    if (!Song.LoadFromFile(Path)) {
        ShowError("cannot play " + Song.Error());
        return false;
    }
    return true;
}

bool ApplySettingsFile(const std::string& Path, TSettings& Settings, TOverrideTable& Overrides)
{
    if (!IsFile(Path)) {
        ShowError("settings file not found: " + Path);
        return false;
    }
    const TIniDocument doc = TIniFile(Path).Load();
    if (doc.ReadFailed()) {
        ShowError("cannot read settings file " + Path);
        return false;
    }
    // The engine's settings as the program's start reads them; the device, window and thread
    // choices stay the render's own.
    ReadEngineSettings(doc, Settings);
    ReadSetting(doc, settingdesc::DefaultSoundFont, Settings, DefaultSoundFontFallback(SystemGmSoundFont));
    return LoadOverrides(Overrides, Path); // a bad entry has been shown by then
}

std::string ChooseSoundFont(const std::string& Requested, const TSettings& Settings)
{
    return Requested.empty() ? Settings.DefaultSoundFont : Requested;
}

std::unique_ptr<TSf2Riff> OpenSoundFont(const std::string& Path)
{
    if (!IsFile(Path)) {
        ShowError("SoundFont not found: " + Path);
        return nullptr;
    }
    std::unique_ptr<TSf2Riff> font;
    try {
        font = TSf2Riff::Create(Path, true);
    } catch (const ESf2OpenError& e) {
        if (!e.Reported)
            ShowError("cannot read SoundFont " + Path);
        return nullptr;
    }
    if (font->FileType != 1 || font->Presets.empty()) {
        ShowError("cannot play with " + Path + ": it holds no usable SoundFont presets");
        return nullptr;
    }
    return font;
}

} // namespace velotone
