#pragma once
// Sequential little-endian reading of a file for the SoundFont reader. A read that meets the
// end of the file leaves its target untouched and marks the stream as ended, so walks that
// trust declared sizes stop there instead of spinning over missing data.

#include <cstdint>
#include <cstdio>
#include <string>

namespace velotone {

class TSf2Stream {
public:
    // Opens Path for reading (other readers and writers may share it) if it is a regular file,
    // without ever waiting for it. Check IsOpen().
    explicit TSf2Stream(const std::string& Path);
    ~TSf2Stream();
    TSf2Stream(const TSf2Stream&) = delete;
    TSf2Stream& operator=(const TSf2Stream&) = delete;

    bool IsOpen() const { return F != nullptr; }
    // True when Path was refused because it is not a regular file (a FIFO, a folder, a device).
    bool NotRegularFile() const { return NotRegular; }
    // A second descriptor of the same open file, for the caller to keep (and close); -1 on failure.
    int DuplicateDescriptor() const;
    // Size of the file in bytes when it was opened.
    uint64_t Size() const { return FileSize; }
    uint64_t Pos() const { return Position; }
    // True once a read or skip reached past the end of the file.
    bool Ended() const { return HitEnd; }

    // Reads up to Bytes bytes into Dst; returns how many arrived.
    size_t Read(void* Dst, size_t Bytes);
    // A four-character identifier; "" when the file ended first.
    std::string ReadId();
    // Little-endian values; unchanged when the file ends first.
    void ReadWord(uint16_t& Value);
    void ReadCardinal(uint32_t& Value);
    // Moves forward (may end the stream) or back from the current position.
    void Skip(uint64_t Bytes);
    void Back(uint64_t Bytes);
    // Moves to an absolute position.
    void SeekTo(uint64_t Position);

private:
    std::FILE* F = nullptr;
    uint64_t FileSize = 0;
    uint64_t Position = 0;
    bool HitEnd = false;
    bool NotRegular = false;
};

} // namespace velotone
