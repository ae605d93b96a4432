#pragma once
// One running instance per settings file: the instance that plays holds an abstract Unix
// socket whose name is derived from the settings file's path. The system releases the name
// when the process ends in any way, so a crash leaves no stale lock behind, and a refused
// start cannot take the name away from the instance that holds it.
// Thread: [main].

#include <string>

namespace velotone {

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Claims the name of IniFileName. False when another process holds it. When the system
    // offers no such sockets the check is skipped (logged) and the result is true.
    bool Acquire(const std::string& IniFileName);
    void Release();
    bool Held() const { return Fd >= 0; }

    // The socket name (without the leading zero byte) for a settings file; the same file gives
    // the same name however its path is spelled.
    static std::string NameFor(const std::string& IniFileName);

private:
    int Fd = -1;
};

} // namespace velotone
