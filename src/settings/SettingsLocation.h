#pragma once
// Where the settings file lives, and making sure it exists before anything is read.
// Thread: [main], once per run before the settings are read.

#include <string>

#include "common/Settings.h"

namespace velotone {

inline constexpr const char* CannotCreateSettingsMessage
    = "Velotone cannot create a required file and cannot continue!";
inline constexpr const char* UserFolderName = "Orvalis";

// Whether a settings file can be created in Folder: a temporary file (prefix "sf1") is made
// there, written as a settings file and removed again.
bool FolderWritable(const std::string& Folder);

// Sets FirstRun to whether Settings.IniFileName is missing and, when it is, creates it with the
// single entry "Running"=1 in "Options". Returns true on FAILURE (the file could not be created).
bool CreateIniIfMissing(TSettings& Settings);

// The folders the location rule looks at; tests pass temporary ones.
struct TSettingsFolders {
    std::string ProgramDir; // folder of the executable
    std::string ConfigHome; // per-user configuration folder (XDG config home); empty: none
};
TSettingsFolders SystemSettingsFolders();

// Chooses Settings.IniFileName and sets ProgramDir and UserDataDir (each ending in '/'):
// an existing file in a writable program folder wins; a new file goes to the program folder
// when it is writable and the per-user folder ConfigHome + "Orvalis" holds no file; otherwise
// the per-user folder is used. Then the file is created when missing (FirstRun).
// Returns false when no file can be used: NoSaveOnExit is set, the error
// CannotCreateSettingsMessage has been shown, and the program must end.
bool LocateSettingsFile(TSettings& Settings, const TSettingsFolders& Folders);

} // namespace velotone
