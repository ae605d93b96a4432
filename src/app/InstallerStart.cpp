// Starts a verified installer as a process of its own.
#include "app/InstallerStart.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace velotone {
namespace {

std::string FolderOf(const std::string& FileName)
{
    const auto slash = FileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : FileName.substr(0, slash);
}

} // namespace

TInstallerStart StartInstallerProcess(const std::string& Name)
{
    TInstallerStart result;
    // Absolute, since the process starts in the installer's folder.
    std::error_code ec;
    const std::string FileName = std::filesystem::absolute(Name, ec).string();
    struct stat st { };
    if (::stat(FileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)
        || ::chmod(FileName.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
        result.Error = std::strerror(errno);
        return result;
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Only standard input, output and error go along: no audio or MIDI device, socket or lock.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, FolderOf(FileName).c_str());
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own session: it keeps running when the program and its terminal go.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string program = FileName;
    char* argv[] = { program.data(), nullptr };
    const int error = ::posix_spawn(&result.Pid, FileName.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    result.Started = error == 0;
    if (!result.Started) {
        result.Error = std::strerror(error);
        result.Pid = 0;
    }
    return result;
}

} // namespace velotone
