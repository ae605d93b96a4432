#pragma once
// A 16-bit stereo 44.1 kHz WAV file written under a temporary name (OUT.wav.part) and renamed
// to its own name only by Commit, so a render that fails or is interrupted never leaves a file
// that looks complete. Dropping an uncommitted file removes the partial one. Thread: one.

#include <cstdint>
#include <string>

#include "common/Result.h"

typedef struct sf_private_tag SNDFILE;

namespace velotone {

class TWavPartFile {
public:
    explicit TWavPartFile(std::string FileName);
    ~TWavPartFile();
    TWavPartFile(const TWavPartFile&) = delete;
    TWavPartFile& operator=(const TWavPartFile&) = delete;

    // Creates the partial file. Any failure below removes the partial file.
    TStatus Open();
    // Appends Frames interleaved stereo frames.
    TStatus Write(const int16_t* Samples, uint64_t Frames);
    // Closes the file and gives it its own name.
    TStatus Commit();

    const std::string& PartName() const { return Part; }
    uint64_t FramesWritten() const { return Written; }

private:
    TError Abandon(TErrorCode Code, std::string Text); // removes the partial file
    void Discard();

    std::string Name;
    std::string Part;
    SNDFILE* File = nullptr;
    uint64_t Written = 0;
};

} // namespace velotone
