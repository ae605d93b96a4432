// The setup dialog's SoundFont side: choosing the default SoundFont and preloading its samples.

#include <filesystem>

#include <QCheckBox>
#include <QLabel>

#include "common/FileNames.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/UserMessages.h"
#include "engine/SynthConstants.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/SetupForm.h"
#include "gui/dialogs/SetupLink.h"
#include "settings/GroupFile.h"
#include "settings/IniFile.h"
#include "settings/SettingsWrite.h"

namespace velotone {

namespace {

// Shown when a chosen .sfgrp group file fails GroupFileComplete; the default then stays unchanged.
inline constexpr const char* IncompleteGroupMessage
    = "This group file does not contain definitions for all required midi programs.\n"
      "It can not be accepted as the default \"SoundFont\". Please select another file.";
inline constexpr const char* NoSoundFontMessage
    = "You need to assign at least one SoundFont in order to play anything!\n";
inline constexpr const char* NothingPlaysMessage
    = "Velotone plays nothing until you choose one (\"Change\" in Setup and Options).";

// An empty path, a directory or a filesystem error all count as missing; the error_code overload
// keeps is_regular_file from throwing.
bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

} // namespace

// Fills the shared file dialog from the current default, runs it and hands a chosen file to the
// link; on every path that reaches the end, a default that is not an existing file becomes
// NoSoundFontName and the label shows the result.
void TSetupForm::ChooseDefaultSoundFont()
{
    const std::string old = S.DefaultSoundFont;
    SoundFontFileDialog.Title = "Select default soundfont";
    SoundFontFileDialog.FileName = FileNamePart(old);
    SoundFontFileDialog.InitialDir = std::filesystem::path(old).parent_path().string();
    SoundFontFileDialog.Filter = "SoundFont|*.sf2";
    SoundFontFileDialog.DefaultExt = "sf2";
    // At start-up this dialog is not on the screen: the chooser then stands centred on its own.
    const std::optional<std::string> chosen
        = RunFileDialog(isVisible() ? this : nullptr, SoundFontFileDialog);
    // Cleared after the run so the next user of the shared setup does not start in this folder.
    SoundFontFileDialog.InitialDir.clear();

    if (chosen) {
        if (LowerFileExt(*chosen) == ".sfgrp" && !GroupFileComplete(*chosen)) {
            ShowError(IncompleteGroupMessage);
            return;
        }
        const TDefaultFontChange change = Link.ChangeDefaultSoundFont(*chosen);
        // Replaced and NoneUsable both have every channel 1..NumChannels shown again, but only
        // Replaced writes the new path to the INI file.
        if (change == TDefaultFontChange::Replaced || change == TDefaultFontChange::NoneUsable) {
            for (int track = 1; track <= NumChannels; ++track)
                Link.ChannelPresetChanged(track);
        }
        if (change == TDefaultFontChange::Replaced
            && !WriteDefaultSoundFont(TIniFile(S.IniFileName), S.DefaultSoundFont))
            LogFmt("\"Default SoundFont\" not written to %s", S.IniFileName.c_str());
        // Restored means the old default stayed in place; the function returns before the
        // existence check, so the label is left as it was.
        if (change == TDefaultFontChange::Restored) {
            ShowError("The default SoundFont was not changed: \"" + *chosen
                + "\" holds no SoundFont data that could be used.");
            return;
        }
    }
    // Also reached when the chooser is cancelled, so a missing default is reported again each
    // time.
    if (!FileExists(S.DefaultSoundFont)) {
        // "???" stands for no SoundFont at all; the message names the last path that was tried.
        if (S.DefaultSoundFont != NoSoundFontName && !S.DefaultSoundFont.empty()) {
            std::error_code ec;
            const std::filesystem::path tried = std::filesystem::absolute(S.DefaultSoundFont, ec);
            MissingSoundFont = ec ? S.DefaultSoundFont : tried.string();
        }
        ShowError(std::string(NoSoundFontMessage)
            + (MissingSoundFont.empty() ? std::string("No SoundFont file has been chosen yet. ")
                                        : "There is no SoundFont file at \"" + MissingSoundFont + "\". ")
            + NothingPlaysMessage);
        S.DefaultSoundFont = NoSoundFontName;
    }
    DefaultSoundFontLabel->setText(QPath(S.DefaultSoundFont));
}

void TSetupForm::PreloadToggled()
{
    const bool preload = PreloadBox->isChecked();
    S.PreloadSf2 = preload;
    // Turning the box off only clears the setting; nothing here unloads samples already in memory.
    if (preload)
        Link.PreloadDefaultSoundFont();
}

} // namespace velotone
