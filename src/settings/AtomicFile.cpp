/*
 * Writes a file by way of a temporary sibling that is flushed and then renamed over the target,
 * and reads files in 64 KiB chunks handed to a callback. ReplaceFileAtomically resolves a symbolic
 * link first, so the temporary file, the permission copy, the rename and the folder flush all act
 * on the link's target and its folder. Every failure after the temporary file exists goes through
 * one cleanup path, which closes and unlinks it.
 */
#include "settings/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velotone {

namespace {

bool WriteAll(int Fd, std::string_view Bytes)
{
    // Loops because write may store fewer bytes than asked; after an EINTR the same remaining
    // bytes are tried again.
    while (!Bytes.empty()) {
        ssize_t n = ::write(Fd, Bytes.data(), Bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        Bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

TError IoError(const std::string& What, int Errno)
{
    return Fail(TErrorCode::Io, What + ": " + std::strerror(Errno));
}

// The file a save really replaces: the target of a symbolic link, else Path itself.
std::string ResolveTarget(const std::string& Path)
{
    std::error_code ec;
    // When the link cannot be resolved, ec is set and Path itself is used as the target.
    if (std::filesystem::is_symlink(Path, ec)) {
        auto target = std::filesystem::weakly_canonical(Path, ec);
        if (!ec)
            return target.string();
    }
    return Path;
}

// Makes a finished rename durable; a folder that cannot be opened or flushed is not an error,
// because the new file itself is already complete on disk.
void SyncFolder(const std::string& Folder)
{
    int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

TStatus ReplaceFileAtomically(const std::string& Path, std::string_view Bytes, const TFileWriteFn& Writer)
{
    const std::string target = ResolveTarget(Path);
    std::filesystem::path targetPath(target);
    std::string folder = targetPath.parent_path().string();
    if (folder.empty())
        folder = ".";

    // The temporary file sits in the target's own folder, so the rename stays within one file
    // system; mkostemp replaces the six X characters with a unique suffix, turning settings.ini
    // into .settings.ini plus that suffix.
    std::string pattern = folder + "/." + targetPath.filename().string() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return IoError("cannot create a temporary file in " + folder, errno);
    const std::string tempName(name.data());

    auto fail = [&](const std::string& What) {
        // errno is saved first because close and unlink below may overwrite it before the message
        // is built.
        int saved = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(tempName.c_str());
        return IoError(What, saved);
    };

    struct stat old { };
    // The mask keeps the permission, set-id and sticky bits of the old file's mode and drops its
    // file-type bits.
    mode_t mode = (::stat(target.c_str(), &old) == 0) ? (old.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0)
        return fail("cannot set the permissions of " + tempName);
    bool written = Writer ? Writer(fd, Bytes) : WriteAll(fd, Bytes);
    if (!written)
        return fail("cannot write " + tempName);
    if (::fsync(fd) != 0)
        return fail("cannot flush " + tempName);
    int closed = ::close(fd);
    // fd is cleared before the result is checked, so fail does not close the descriptor a second
    // time.
    fd = -1;
    if (closed != 0)
        return fail("cannot close " + tempName);
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        return fail("cannot replace " + target);
    SyncFolder(folder);
    return {};
}

TFileReadResult ReadFileInChunks(
    const std::string& Path, const std::function<bool(std::string_view)>& Consume)
{
    int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? TFileReadResult::Missing : TFileReadResult::Failed;
    std::vector<char> buffer(64 * 1024);
    TFileReadResult result = TFileReadResult::Ok;
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = TFileReadResult::Failed; // EISDIR for a folder, EIO...
            break;
        }
        // A zero-length read is end of file; a false from Consume also stops the loop, and the
        // result is still Ok.
        if (n == 0 || !Consume(std::string_view(buffer.data(), static_cast<size_t>(n))))
            break;
    }
    ::close(fd);
    return result;
}

} // namespace velotone
