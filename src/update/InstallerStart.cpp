// Starts a verified installer as a process of its own, from the descriptor it was checked through.
#include "update/InstallerStart.h"

#include <fcntl.h>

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

// The installer's descriptor in the new process; the kernel runs the file it refers to, whatever
// has happened to the name since.
constexpr int InstallerFd = 3;
constexpr const char* InstallerPath = "/proc/self/fd/3";

std::string FolderOf(const std::string& FileName)
{
    const auto slash = FileName.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : FileName.substr(0, slash);
}

} // namespace

TResult<pid_t> StartInstallerProcess(const TInstallerFile& File)
{
    struct stat st { };
    if (::fstat(File.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)
        || ::fchmod(File.Descriptor(), (st.st_mode & 07777) | S_IXUSR) != 0)
        return Fail(TErrorCode::Io, std::strerror(errno));
    // Absolute, since the process starts in the installer's folder.
    std::error_code ec;
    const std::string FileName = std::filesystem::absolute(File.Name(), ec).string();
    // A copy above the numbers the file actions use, so that moving it to 3 never meets itself.
    const int source = ::fcntl(File.Descriptor(), F_DUPFD_CLOEXEC, 10);
    if (source < 0)
        return Fail(TErrorCode::Io, std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // Only standard input, output and error go along, and the installer itself on descriptor 3 (not
    // close-on-exec there): no audio or MIDI device, socket or lock.
    posix_spawn_file_actions_adddup2(&actions, source, InstallerFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, InstallerFd + 1);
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
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, InstallerPath, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(source);
    if (error != 0)
        return Fail(TErrorCode::Failed, std::strerror(error));
    return pid;
}

} // namespace velotone
