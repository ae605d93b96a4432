/*
 * Writes 16-bit stereo WAV through libsndfile into Name.part and renames it to Name only in
 * Commit. Open, Write and Commit route every failure through Abandon, which closes and deletes the
 * partial file before returning the error. Later Write or Commit calls then return NotOpen. The
 * destructor also calls Discard, which leaves a committed file alone because the .part name no
 * longer exists after the rename.
 */
#include "WavPartFile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include <sndfile.h>

#include "engine/SynthConstants.h"

namespace velotone {

TWavPartFile::TWavPartFile(std::string FileName)
    : Name(std::move(FileName))
    , Part(Name + ".part")
{
}

TWavPartFile::~TWavPartFile()
{
    Discard();
}

TStatus TWavPartFile::Open()
{
    SF_INFO info {};
    info.samplerate = static_cast<int>(SampleRate);
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    File = sf_open(Part.c_str(), SFM_WRITE, &info);
    if (!File)
        return Abandon(TErrorCode::Io, "cannot create " + Part + ": " + sf_strerror(nullptr));
    return {};
}

TStatus TWavPartFile::Write(const int16_t* Samples, uint64_t Frames)
{
    if (!File)
        return Abandon(TErrorCode::NotOpen, "cannot write " + Part + ": the file is not open");
    const auto frames = static_cast<sf_count_t>(Frames);
    // A short write counts as a failure, like an outright error.
    if (sf_writef_short(File, Samples, frames) != frames)
        return Abandon(TErrorCode::Io, "cannot write " + Part + ": " + sf_strerror(File));
    // Counts only frames that libsndfile accepted.
    Written += Frames;
    return {};
}

TStatus TWavPartFile::Commit()
{
    if (!File)
        return Abandon(TErrorCode::NotOpen, "cannot finish " + Name + ": the file is not open");
    // Closing writes the final header; a full disk may show up only here.
    sf_write_sync(File);
    const int closeError = sf_close(File);
    // Cleared before the error check so Abandon's Discard does not close the handle a second time.
    File = nullptr;
    if (closeError != 0)
        return Abandon(TErrorCode::Io, "cannot finish " + Part + ": " + sf_error_number(closeError));
    std::error_code ec;
    // On POSIX, rename replaces an existing file of that name.
    std::filesystem::rename(Part, Name, ec);
    if (ec)
        return Abandon(TErrorCode::Io, "cannot rename " + Part + " to " + Name + ": " + ec.message());
    return {};
}

TError TWavPartFile::Abandon(TErrorCode Code, std::string Text)
{
    Discard();
    return Fail(Code, std::move(Text));
}

void TWavPartFile::Discard()
{
    if (File) {
        sf_close(File);
        File = nullptr;
    }
    std::error_code ec;
    std::filesystem::remove(Part, ec); // nothing to do when it was renamed or never created
}

} // namespace velotone
