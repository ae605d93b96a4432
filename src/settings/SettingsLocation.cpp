/*
 * Chooses the settings file. A Velotone.ini next to the program is used when it and its folder
 * belong to the user, nobody else can write to either, and the folder takes a test write.
 * Otherwise the file goes in the per-user folder under the configuration home, which is created
 * when needed. LocateSettingsFile runs these checks in that order and then makes sure the chosen
 * file exists; when nothing works it sets NoSaveOnExit and returns an error.
 */
#include "settings/SettingsLocation.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/FileNames.h"
#include "common/Log.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace velotone {

namespace fs = std::filesystem;

namespace {

std::string WithSeparator(std::string Folder)
{
    // An empty folder stays empty instead of becoming "/".
    if (!Folder.empty() && Folder.back() != '/')
        Folder += '/';
    return Folder;
}

bool FileExists(const std::string& Path)
{
    std::error_code ec;
    // Any error counts as the file not existing.
    return fs::exists(Path, ec);
}

// The per-user folder (created when missing, as the file will be written there); empty when it
// cannot be used.
std::string PrepareUserDataDir(const std::string& ConfigHome)
{
    if (ConfigHome.empty())
        return {};
    std::error_code ec;
    // A fresh account may have no configuration folder yet: it is created with ours.
    std::string dir = WithSeparator(WithSeparator(ConfigHome) + UserFolderName);
    // Errors are ignored here; FolderWritable decides whether the folder can be used.
    fs::create_directories(dir, ec);
    if (!FolderWritable(dir))
        return {};
    return dir;
}

// The per-user folder when it exists and is usable; nothing is created.
std::string ExistingUserDataDir(const std::string& ConfigHome)
{
    if (ConfigHome.empty())
        return {};
    std::string dir = WithSeparator(WithSeparator(ConfigHome) + UserFolderName);
    // Unlike PrepareUserDataDir, this creates nothing, since a program-folder file is already in
    // use.
    return FolderWritable(dir) ? dir : std::string();
}

} // namespace

bool FolderWritable(const std::string& Folder)
{
    std::error_code ec;
    if (Folder.empty() || !fs::is_directory(Folder, ec))
        return false;
    // mkostemp replaces the six X's with unique characters and creates the file, so the test never
    // writes over an existing file.
    std::string pattern = WithSeparator(Folder) + "sf1XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    const std::string tempName(name.data());
    // Writing through TIniFile goes through the same read and atomic replacement as a real save,
    // not only file creation.
    bool ok = TIniFile(tempName).WriteBool("test", "test", true);
    // The test file is removed whatever the outcome.
    fs::remove(tempName, ec);
    return ok;
}

TStatus CreateIniIfMissing(TSettings& Settings)
{
    // Writing Running = true is what creates the file on a first run, so later loads find it.
    Settings.FirstRun = !FileExists(Settings.IniFileName);
    if (Settings.FirstRun
        && !TIniFile(Settings.IniFileName).WriteBool(inikeys::Options, inikeys::Running, true))
        return Fail(TErrorCode::Io, "cannot create " + Settings.IniFileName);
    return {};
}

TPathOwnership OwnershipOf(const std::string& Path)
{
    struct stat st { };
    if (Path.empty() || ::stat(Path.c_str(), &st) != 0)
        return {};
    // Keeps the permission bits together with setuid, setgid and sticky; the file type bits are
    // dropped.
    return { true, st.st_uid, static_cast<mode_t>(st.st_mode & 07777) };
}

bool PortableSettingsUsable(const TPathOwnership& Folder, const TPathOwnership& File, uid_t User)
{
    const auto own = [User](const TPathOwnership& P) {
        // Mode 0755 owned by User passes; 0775, 0757 or another owner fails.
        return P.Exists && P.Owner == User && (P.Mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    return own(Folder) && own(File);
}

TSettingsFolders SystemSettingsFolders()
{
    return { ExecutableDir(), XdgConfigHome() };
}

TStatus LocateSettingsFile(TSettings& Settings, const TSettingsFolders& Folders)
{
    const std::string iniName(inikeys::IniBaseName);
    Settings.ProgramDir = WithSeparator(Folders.ProgramDir);
    Settings.IniFileName.clear();

    const std::string portable = Settings.ProgramDir + iniName;
    if (FileExists(portable)) {
        // The effective uid is checked, since that identity is the one that will write the file.
        if (PortableSettingsUsable(OwnershipOf(Settings.ProgramDir), OwnershipOf(portable), ::geteuid())
            && FolderWritable(Settings.ProgramDir))
            Settings.IniFileName = portable;
        else
            LogFmt("Settings next to the program not used (they must belong to you and be writable by nobody "
                   "else, the folder too): %s",
                portable.c_str());
    }

    if (Settings.IniFileName.empty()) {
        Settings.UserDataDir = PrepareUserDataDir(Folders.ConfigHome);
        if (!Settings.UserDataDir.empty())
            Settings.IniFileName = Settings.UserDataDir + iniName;
    } else {
        // When the program-folder file is chosen, UserDataDir is filled only if the per-user
        // folder already exists.
        Settings.UserDataDir = ExistingUserDataDir(Folders.ConfigHome);
    }

    // CreateIniIfMissing runs only when a name was chosen; if it fails, the session does not save
    // on exit.
    if (Settings.IniFileName.empty() || !CreateIniIfMissing(Settings)) {
        Settings.NoSaveOnExit = true;
        LogFmt("No usable settings file (program folder %s, user folder %s)", Settings.ProgramDir.c_str(),
            Settings.UserDataDir.c_str());
        return Fail(TErrorCode::Io, CannotCreateSettingsMessage);
    }
    LogFmt("Settings file: %s", Settings.IniFileName.c_str());
    return {};
}

} // namespace velotone
