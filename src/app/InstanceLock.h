#pragma once
// One running instance per settings file. The instance that plays holds an exclusive lock (flock)
// on "Velotone-<hash>.lock" in a private folder of this user: "$XDG_RUNTIME_DIR/velotone", or, when
// that variable is unset or its folder cannot be used, "/tmp/velotone-<uid>". The folder is made with mode
// 0700 and used only when it is a real folder of this user that no one else may enter, so another user can
// neither hold our lock nor reach our socket; when no such folder can be had the check is skipped (logged)
// rather than the start refused. The system releases the lock when the process ends in any way, so a crash
// leaves nothing that blocks a later start.
//
// Beside the lock the holder listens on "Velotone-<hash>.sock": a refused start connects to it to
// ask the running instance to show its window, and the holder takes such requests (from its own
// user only) when the socket becomes readable.
// Thread: [main].

#include <optional>
#include <string>

#include "common/Result.h"

namespace velotone {

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Claims the lock of IniFileName in the private folder of this user (PrivateFolder with the
    // environment's XDG_RUNTIME_DIR, else with /tmp alone). False when another process holds it; true when
    // this one holds it now, and when the check had to be skipped.
    bool Acquire(const std::string& IniFileName);
    // The same in a folder the caller vouches for.
    bool AcquireIn(const std::string& Folder, const std::string& IniFileName);
    void Release();
    bool Held() const { return LockFd >= 0; }

    // After a refused Acquire: asks the holder to show its window. True when the request was
    // delivered.
    bool AskHolderToShowWindow() const;
    // The holder's listening socket (readable when a request waits), -1 when there is none.
    int RequestFd() const { return ListenFd; }
    // Takes the requests that wait (never blocks); how many came from this user.
    int TakeShowRequests();

    // The lock's file name without its extension for a settings file; the same file gives the
    // same name however its path is spelled.
    static std::string NameFor(const std::string& IniFileName);

    // The private folder: RuntimeDir + "/velotone" when RuntimeDir is an absolute path, otherwise
    // TmpRoot + "/velotone-<uid>"; created with mode 0700 when missing. Fails when it is not a
    // folder of this user closed to everyone else, or is a symbolic link.
    static TResult<std::string> PrivateFolder(const char* RuntimeDir, const std::string& TmpRoot);

private:
    int LockFd = -1;
    int ListenFd = -1;
    std::string SocketPath;
};

} // namespace velotone
