#include "app/InstanceLock.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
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

bool TInstanceLock::Acquire(const std::string& IniFileName)
{
    Release();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogFmt("Single-instance check skipped: socket: %s", std::strerror(errno));
        return true;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string name = NameFor(IniFileName);
    // An abstract name starts with a zero byte and is not a file.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE) {
            LogFmt("Instance lock %s is held by another process", name.c_str());
            return false;
        }
        LogFmt("Single-instance check skipped: bind: %s", std::strerror(error));
        return true;
    }
    Fd = fd;
    return true;
}

void TInstanceLock::Release()
{
    if (Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
}

} // namespace velotone
