/*
 * Wraps a stdio stream over a regular file that was opened without blocking, and tracks its own
 * position and end flag. Every byte read goes through Read. ReadId, ReadWord and ReadCardinal call
 * Read and assign their target only when every byte arrived. Skip, Back and SeekTo clamp positions
 * to the size recorded at open. Once a short read, a skip past the size or a failed seek sets
 * HitEnd, no shown code clears it.
 */
#include "soundfont/Sf2Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velotone {

TSf2Stream::TSf2Stream(const std::string& Path)
{
    // Opened without waiting: a FIFO or a device named like a SoundFont would otherwise block
    // the opening thread until some writer appears. Only a regular file is read.
    const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st { };
    // NotRegular is also set when fstat itself fails, not only for FIFOs, folders or devices.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        NotRegular = true;
        close(fd);
        return;
    }
    const int flags = fcntl(fd, F_GETFL);
    // Blocking mode is restored only after the type check, so later freads behave as ordinary
    // reads. If fdopen fails, fd is closed here because no FILE owns it yet.
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || !(F = fdopen(fd, "rb"))) {
        close(fd);
        return;
    }
    FileSize = static_cast<uint64_t>(st.st_size);
}

TSf2Stream::~TSf2Stream()
{
    if (F)
        std::fclose(F);
}

int TSf2Stream::DuplicateDescriptor() const
{
    return F ? fcntl(fileno(F), F_DUPFD_CLOEXEC, 0) : -1;
}

size_t TSf2Stream::Read(void* Dst, size_t Bytes)
{
    if (!F || Bytes == 0)
        return 0;
    size_t got = std::fread(Dst, 1, Bytes, F);
    // Position grows only by the bytes that arrived, so after a short read it marks the end of
    // what was delivered.
    Position += got;
    if (got < Bytes)
        HitEnd = true;
    return got;
}

std::string TSf2Stream::ReadId()
{
    char id[4];
    if (Read(id, 4) < 4)
        return {};
    return std::string(id, 4);
}

void TSf2Stream::ReadWord(uint16_t& Value)
{
    uint8_t b[2];
    if (Read(b, 2) == 2)
        Value = static_cast<uint16_t>(b[0] | (b[1] << 8));
}

void TSf2Stream::ReadCardinal(uint32_t& Value)
{
    uint8_t b[4];
    if (Read(b, 4) == 4)
        Value = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8)
            | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

void TSf2Stream::Skip(uint64_t Bytes)
{
    // Example: at Position 90 with FileSize 100, Skip(20) sets HitEnd and stops at 100.
    if (Position + Bytes > FileSize) {
        HitEnd = true;
        SeekTo(FileSize);
        return;
    }
    SeekTo(Position + Bytes);
}

void TSf2Stream::Back(uint64_t Bytes)
{
    // Going back past the start stops at 0 and never sets HitEnd.
    SeekTo(Bytes > Position ? 0 : Position - Bytes);
}

void TSf2Stream::SeekTo(uint64_t NewPosition)
{
    if (!F)
        return;
    if (NewPosition > FileSize)
        NewPosition = FileSize;
    // When fseeko fails, Position keeps its old value.
    if (fseeko(F, static_cast<off_t>(NewPosition), SEEK_SET) == 0)
        Position = NewPosition;
    else
        HitEnd = true;
}

} // namespace velotone
