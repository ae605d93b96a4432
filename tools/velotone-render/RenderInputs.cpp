/*
 * Loads a render's inputs, checking first that each path names something that exists and is not a
 * directory. Each failure goes to ShowError before false or nullptr is returned.
 */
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
    // Both calls take an error code, so a filesystem error gives a result instead of throwing; an
    // error in exists counts as not a file.
    return std::filesystem::exists(Path, ec) && !std::filesystem::is_directory(Path, ec);
}

} // namespace

bool LoadSong(const std::string& Path, TMidiFile& Song)
{
    if (!IsFile(Path)) {
        ShowError("song not found: " + Path);
        return false;
    }
    if (const TStatus read = Song.LoadFromFile(Path); !read) {
        ShowError("cannot play " + read.Text());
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
    // The override table is read from the same file path as the settings.
    if (const TStatus loaded = LoadOverrides(Overrides, Path); !loaded) {
        ShowError(loaded.Text());
        return false;
    }
    return true;
}

std::string ChooseSoundFont(const std::string& Requested, const TSettings& Settings)
{
    // An empty Requested means no SoundFont was asked for.
    return Requested.empty() ? Settings.DefaultSoundFont : Requested;
}

std::unique_ptr<TSf2Riff> OpenSoundFont(const std::string& Path)
{
    if (!IsFile(Path)) {
        ShowError("SoundFont not found: " + Path);
        return nullptr;
    }
    auto opened = TSf2Riff::Open(Path, true);
    if (!opened) {
        // Read errors get a message naming the path; any other error shows the opener's own text.
        ShowError(opened.Code() == TErrorCode::Io ? "cannot read SoundFont " + Path : opened.Text());
        return nullptr;
    }
    std::unique_ptr<TSf2Riff> font = std::move(opened).Value();
    // Diagnostics are shown even for a font that the next check refuses.
    ShowDiagnostics(font->Diagnostics);
    // A font is refused when its FileType is anything but 1 or it has no presets.
    if (font->FileType != 1 || font->Presets.empty()) {
        ShowError("cannot play with " + Path + ": it holds no usable SoundFont presets");
        return nullptr;
    }
    return font;
}

} // namespace velotone
