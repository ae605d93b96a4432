#pragma once
// SoundFonts opened for program overrides. The main thread opens every file the override table
// names when the engine starts, the loader thread after the table changed; a preset lookup
// (on any thread, the render cycle included) only looks a file up here and never opens one.
// Entries are added, never changed or removed, until the engine ends: a lookup reads them
// without a lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/ThreadContracts.h"

namespace velotone {

class TSf2Riff;
class TOverrideTable;

class TOverrideFonts {
public:
    static constexpr size_t Capacity = 1024;

    TOverrideFonts();
    ~TOverrideFonts();
    TOverrideFonts(const TOverrideFonts&) = delete;
    TOverrideFonts& operator=(const TOverrideFonts&) = delete;

    // [any] The SoundFont opened for Name (the name it was asked for, or its full path). Known is
    // false when Name has not been opened (yet): the caller has nothing to use. A known file that
    // could not be read gives nullptr, and the default SoundFont answers for it.
    TSf2Riff* Find(std::string_view Name, bool& Known) const noexcept;

    // [main loader blocking] Opens each file Table names that is not known yet. A file that cannot
    // be opened is reported once ("Could not open the file ...") and remembered as such; a file
    // that does not exist is kept as a SoundFont without presets, so every lookup in it fails.
    void OpenNamed(const TOverrideTable& Table, bool PreloadSf2);

    // [any] Files known so far.
    size_t Count() const noexcept { return Published.load(std::memory_order_acquire); }
    // [any] The SoundFont of entry I (below Count()); nullptr when it could not be read.
    TSf2Riff* FontAt(size_t I) const noexcept { return I < Count() ? Entries[I].Font.get() : nullptr; }

private:
    struct REntry {
        std::string Name; // as the table names it
        std::unique_ptr<TSf2Riff> Font; // nullptr: could not be read
    };
    void Open(std::string_view Name, bool PreloadSf2);

    std::array<REntry, Capacity> Entries;
    std::atomic<size_t> Published { 0 }; // entries below are complete and never change
    std::mutex OpenMutex; // openers only ([main] and [loader]); lookups never take it
    bool FullReported = false;
};

} // namespace velotone
