// The single-instance lock in a private folder of this user, and the socket beside it through which
// a second start asks the running instance to show its window.
#include "app/InstanceLock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/Log.h"

namespace velotone {

namespace {

// FNV-1a: stable across builds, so a later program version finds the same name.
uint64_t Fnv1a(const std::string& Text)
{
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : Text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// The socket address of Path; nothing when the path is too long for one.
std::optional<sockaddr_un> AddressOf(const std::string& Path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (Path.empty() || Path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, Path.c_str(), Path.size() + 1);
    return address;
}

} // namespace

TInstanceLock::~TInstanceLock()
{
    Release();
}

std::string TInstanceLock::NameFor(const std::string& IniFileName)
{
    std::error_code ec;
    std::filesystem::path path = std::filesystem::weakly_canonical(IniFileName, ec);
    if (ec)
        path = std::filesystem::absolute(IniFileName, ec);
    char name[48];
    std::snprintf(
        name, sizeof name, "Velotone-%016llx", static_cast<unsigned long long>(Fnv1a(path.string())));
    return name;
}

TResult<std::string> TInstanceLock::PrivateFolder(const char* RuntimeDir, const std::string& TmpRoot)
{
    const std::string folder = RuntimeDir && RuntimeDir[0] == '/'
        ? std::string(RuntimeDir) + "/velotone"
        : TmpRoot + "/velotone-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail(TErrorCode::Io, folder + ": " + std::strerror(errno));
    }
    struct stat st { };
    if (::lstat(folder.c_str(), &st) != 0) {
        return Fail(TErrorCode::Io, folder + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return Fail(TErrorCode::Unsupported, folder + " is not a folder of this user closed to others");
    }
    return folder;
}

bool TInstanceLock::Acquire(const std::string& IniFileName)
{
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
    auto folder = PrivateFolder(runtimeDir, "/tmp");
    std::string why = folder ? "" : folder.Text();
    if (!folder && runtimeDir && runtimeDir[0] == '/') {
        // A runtime folder named but not usable (gone, not ours): the one under /tmp instead.
        folder = PrivateFolder(nullptr, "/tmp");
        if (!folder)
            why += "; " + folder.Text();
    }
    if (!folder) {
        Release();
        LogFmt("Single-instance check skipped: %s", why.c_str());
        return true;
    }
    return AcquireIn(*folder, IniFileName);
}

bool TInstanceLock::AcquireIn(const std::string& Folder, const std::string& IniFileName)
{
    Release();
    const std::string base = Folder + "/" + NameFor(IniFileName);
    const std::string lockPath = base + ".lock";
    SocketPath = base + ".sock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        LogFmt("Single-instance check skipped: %s: %s", lockPath.c_str(), std::strerror(errno));
        return true;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            LogFmt("Instance lock %s is held by another process", lockPath.c_str());
            return false;
        }
        LogFmt("Single-instance check skipped: flock %s: %s", lockPath.c_str(), std::strerror(error));
        return true;
    }
    LockFd = fd;

    // Only the holder touches the socket's name, so one left by a crash is simply replaced.
    const auto address = AddressOf(SocketPath);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (address && listener >= 0) {
        ::unlink(SocketPath.c_str());
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0
            && ::listen(listener, 4) == 0) {
            ListenFd = listener;
            return true;
        }
    }
    LogFmt("A second start cannot ask this one to show its window: no socket at %s (%s)", SocketPath.c_str(),
        address ? std::strerror(errno) : "path too long");
    if (listener >= 0)
        ::close(listener);
    return true;
}

void TInstanceLock::Release()
{
    if (ListenFd >= 0) {
        ::unlink(SocketPath.c_str());
        ::close(ListenFd);
        ListenFd = -1;
    }
    if (LockFd >= 0) {
        ::close(LockFd); // releases the lock; the file stays, so no one ever locks a removed name
        LockFd = -1;
    }
}

bool TInstanceLock::AskHolderToShowWindow() const
{
    const auto address = AddressOf(SocketPath);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The connection itself is the request.
    const bool delivered = address && fd >= 0
        && ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    if (!delivered)
        LogFmt("The running instance could not be asked to show its window (%s)", std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return delivered;
}

int TInstanceLock::TakeShowRequests()
{
    int requests = 0;
    if (ListenFd < 0)
        return 0;
    for (;;) {
        const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        ucred peer {};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid())
            ++requests;
        else
            Log("Instance socket: a request from another user was ignored");
        ::close(fd);
    }
    return requests;
}

} // namespace velotone
