#pragma once
// Whole-file reads and crash-safe replacement of small files such as the settings file.
// Thread: any; the functions share no state.

#include <functional>
#include <string>
#include <string_view>

#include "common/Result.h"

namespace velotone {

// Writes all of Bytes to the open descriptor Fd; false (with errno set) on failure.
// Tests inject one that fails part-way to stand in for a full disk.
using TFileWriteFn = std::function<bool(int Fd, std::string_view Bytes)>;

// Replaces the file at Path with Bytes so that a crash, a full disk or a failed write leaves
// either the old file or the new one, never a mix: the bytes go to a temporary file in the
// same folder, which is flushed to disk (fsync) and then renamed over Path. A symbolic link at
// Path is followed, so the link stays and its target is replaced. An existing file keeps its
// permission bits; a new one gets 0644. On failure the temporary file is removed, Path is
// untouched and the error (Io) says why.
TStatus ReplaceFileAtomically(
    const std::string& Path, std::string_view Bytes, const TFileWriteFn& Writer = {});

enum class TFileReadResult { Ok, Missing, Failed };

// Reads the file at Path in chunks handed to Consume; Consume returns false to stop early.
// Missing: no file there. Failed: it exists but cannot be read (permissions, a folder...).
TFileReadResult ReadFileInChunks(
    const std::string& Path, const std::function<bool(std::string_view)>& Consume);

} // namespace velotone
