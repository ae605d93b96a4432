#pragma once
// Where the settings file lives, and making sure it exists before anything is read.
// Thread: [main], once per run before the settings are read.

#include <string>

#include <sys/types.h>

#include "common/Result.h"
#include "common/Settings.h"

namespace velotone {

inline constexpr const char* CannotCreateSettingsMessage
    = "Velotone cannot create a required file and cannot continue!";
inline constexpr const char* UserFolderName = "Orvalis";

// Whether a settings file can be created in Folder: a temporary file (prefix "sf1") is made
// there, written as a settings file and removed again.
bool FolderWritable(const std::string& Folder);

// Sets FirstRun to whether Settings.IniFileName is missing and, when it is, creates it with the
// single entry "Running"=1 in "Options". Fails (Io) when the file could not be created.
TStatus CreateIniIfMissing(TSettings& Settings);

// The folders the location rule looks at; tests pass temporary ones.
struct TSettingsFolders {
    std::string ProgramDir; // folder of the executable
    std::string ConfigHome; // per-user configuration folder (XDG config home); empty: none
};
TSettingsFolders SystemSettingsFolders();

// What the location rule needs to know of a file or folder.
struct TPathOwnership {
    bool Exists = false;
    uid_t Owner = 0;
    mode_t Mode = 0; // permission bits
};
TPathOwnership OwnershipOf(const std::string& Path);

// Whether a settings file next to the program (a portable copy) may be used: the file exists,
// and the folder and the file both belong to User and are writable by nobody else. A file that
// others can change could name another update server and key.
bool PortableSettingsUsable(const TPathOwnership& Folder, const TPathOwnership& File, uid_t User);

// Chooses Settings.IniFileName and sets ProgramDir and UserDataDir (each ending in '/'): the
// program folder's "Velotone.ini" when PortableSettingsUsable allows it and the folder is
// writable; otherwise ConfigHome + "Orvalis/Velotone.ini", the folder created when the file is
// created there. Then the file is created when missing (FirstRun).
// Fails when no file can be used: NoSaveOnExit is set, the error's text is
// CannotCreateSettingsMessage for the user, and the program must end.
TStatus LocateSettingsFile(TSettings& Settings, const TSettingsFolders& Folders);

} // namespace velotone
