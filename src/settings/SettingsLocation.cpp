#include "settings/SettingsLocation.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

#include "common/FileNames.h"
#include "common/Log.h"
#include "common/UserMessages.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace velotone {

namespace fs = std::filesystem;

namespace {

std::string WithSeparator(std::string Folder)
{
    if (!Folder.empty() && Folder.back() != '/')
        Folder += '/';
    return Folder;
}

bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return fs::exists(Path, ec);
}

// The per-user folder, created when missing; empty when it cannot be used.
std::string PrepareUserDataDir(const std::string& ConfigHome)
{
    if (ConfigHome.empty())
        return {};
    std::error_code ec;
    // A fresh account may have no configuration folder yet: it is created with ours.
    std::string dir = WithSeparator(WithSeparator(ConfigHome) + UserFolderName);
    fs::create_directories(dir, ec);
    if (!FolderWritable(dir))
        return {};
    return dir;
}

} // namespace

bool FolderWritable(const std::string& Folder)
{
    std::error_code ec;
    if (Folder.empty() || !fs::is_directory(Folder, ec))
        return false;
    std::string pattern = WithSeparator(Folder) + "sf1XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    const std::string tempName(name.data());
    bool ok = TIniFile(tempName).WriteBool("test", "test", true);
    fs::remove(tempName, ec);
    return ok;
}

bool CreateIniIfMissing(TSettings& Settings)
{
    Settings.FirstRun = !FileExists(Settings.IniFileName);
    if (!Settings.FirstRun)
        return false;
    return !TIniFile(Settings.IniFileName).WriteBool(inikeys::Options, inikeys::Running, true);
}

TSettingsFolders SystemSettingsFolders()
{
    return { ExecutableDir(), XdgConfigHome() };
}

bool LocateSettingsFile(TSettings& Settings, const TSettingsFolders& Folders)
{
    const std::string iniName(inikeys::IniBaseName);
    Settings.ProgramDir = WithSeparator(Folders.ProgramDir);
    Settings.IniFileName.clear();

    const bool programWritable = FolderWritable(Settings.ProgramDir);
    if (programWritable && FileExists(Settings.ProgramDir + iniName))
        Settings.IniFileName = Settings.ProgramDir + iniName;

    Settings.UserDataDir = PrepareUserDataDir(Folders.ConfigHome);
    if (Settings.IniFileName.empty()) {
        if (!Settings.UserDataDir.empty()
            && !(programWritable && !FileExists(Settings.UserDataDir + iniName)))
            Settings.IniFileName = Settings.UserDataDir + iniName;
        else if (programWritable)
            Settings.IniFileName = Settings.ProgramDir + iniName; // also when the per-user folder is unusable
    }

    if (Settings.IniFileName.empty() || CreateIniIfMissing(Settings)) {
        Settings.NoSaveOnExit = true;
        LogFmt("No usable settings file (program folder %s, user folder %s)", Settings.ProgramDir.c_str(),
            Settings.UserDataDir.c_str());
        ShowError(CannotCreateSettingsMessage);
        return false;
    }
    LogFmt("Settings file: %s", Settings.IniFileName.c_str());
    return true;
}

} // namespace velotone
