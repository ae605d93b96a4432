#include "engine/DefaultSoundFont.h"

#include <filesystem>

#include "common/Log.h"
#include "common/UserMessages.h"
#include "engine/EngineState.h"
#include "soundfont/Sf2File.h"

namespace velotone {

namespace {

bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

std::unique_ptr<TSf2Riff> TryOpen(const TSoundFontOpener& Open, const std::string& Path, bool Preload)
{
    try {
        return Open(Path, Preload);
    } catch (const std::exception& e) {
        LogFmt("Default SoundFont %s: %s", Path.c_str(), e.what());
        return nullptr;
    }
}

// Nothing in the engine may point into the default SoundFont after this: the channels lose
// their presets and every voice ends at once (the render cycle is halted, so no fade is heard).
void ForgetDefaultSoundFont(TEngine& E)
{
    // Sample requests already queued name the old file: let the loader finish them first.
    E.Loader.WaitIdle();
    E.Release.Forget();
    for (auto& preset : E.ChannelPreset)
        preset = nullptr;
    for (RVoice& v : E.Voices)
        v.Active.store(false, std::memory_order_release);
    E.ActiveVoices = 0;
    E.DefaultSf2 = nullptr;
}

void AssignAllChannels(TEngine& E)
{
    for (int track = 1; track <= NumChannels; ++track)
        AssignChannelPreset(E, track);
}

} // namespace

std::unique_ptr<TSf2Riff> OpenDefaultSoundFontFile(const std::string& Path, bool Preload)
{
    auto opened = TSf2Riff::Open(Path, true, Preload);
    if (!opened) {
        if (opened.Code() != TErrorCode::Io)
            ShowError(opened.Text());
        LogFmt("Default SoundFont %s: %s", Path.c_str(), opened.Text().c_str());
        return nullptr;
    }
    ShowDiagnostics(opened.Value()->Diagnostics);
    return std::move(opened).Value();
}

bool UsableSoundFont(const TSf2Riff* Font)
{
    return Font && Font->FileType == 1 && !Font->Presets.empty();
}

RPresetData* LoadPresetData(TEngine& E, uint8_t Bank, uint8_t Program)
{
    if (!E.DefaultSf2)
        return nullptr;
    RPresetData* pd = nullptr;
    E.DefaultSf2->GetRPresetData(Bank, Program, E.Settings.PreloadSf2, false, pd, false);
    return pd;
}

bool AssignChannelPreset(TEngine& E, int Track)
{
    if (Track < 1 || Track > NumChannels)
        return false;
    RChannelInfo& info = E.ChannelTable[static_cast<size_t>(Track - 1)];
    const uint8_t program = info.Program;
    const uint8_t bank = info.Bank;
    RPresetData* pd = LoadPresetData(E, bank, program);
    bool fellBack = false;
    uint8_t fallbackBank = 0;
    if (!pd) {
        // Banks 1..127 fall back to bank 0; bank 0 and the banks from 128 up to bank 128.
        fallbackBank = (bank > 0 && bank < 128) ? 0 : 128;
        pd = LoadPresetData(E, fallbackBank, program);
        fellBack = true;
    }
    if (!pd)
        pd = LoadPresetData(E, 0, 0);
    E.ChannelPreset[static_cast<size_t>(Track - 1)] = pd;
    if (pd && fellBack)
        info.Bank = fallbackBank;
    return pd != nullptr;
}

TDefaultFontChange ReplaceDefaultSoundFont(TEngine* E, std::unique_ptr<TSf2Riff>& Owner,
    TEngineSettings& Settings, const std::string& NewPath, const TSoundFontOpener& Open)
{
    const std::string old = Settings.DefaultSoundFont;
    if (NewPath == old && UsableSoundFont(Owner.get()))
        return TDefaultFontChange::Same;

    // The new file is opened before the old one is let go, so a file that turns out unusable
    // leaves the previous default exactly as it was.
    std::unique_ptr<TSf2Riff> fresh = TryOpen(Open, NewPath, Settings.PreloadSf2);
    const bool usable = UsableSoundFont(fresh.get());
    if (!usable) {
        LogFmt("Default SoundFont not changed: %s holds no usable SoundFont data", NewPath.c_str());
        fresh.reset();
        Settings.DefaultSoundFont = old;
        if (UsableSoundFont(Owner.get()) && FileExists(old))
            return TDefaultFontChange::Restored;
    }

    if (E)
        ForgetDefaultSoundFont(*E);
    Owner = std::move(fresh); // the old file is released here, with nothing pointing into it
    if (usable)
        Settings.DefaultSoundFont = NewPath;
    if (E) {
        E->DefaultSf2 = Owner.get();
        AssignAllChannels(*E);
    }
    return usable ? TDefaultFontChange::Replaced : TDefaultFontChange::NoneUsable;
}

} // namespace velotone
