/*
 * Keeps the override SoundFonts. OpenNamed walks banks 0 and 128, programs 0 to 127, asks the
 * table for each file name and opens the names Find does not know yet, under OpenMutex. Open fills
 * the next entry and only then raises Published with a release store, so Find and FontAt, which
 * scan without a lock, see only complete entries.
 */
#include "engine/OverrideFonts.h"

#include <filesystem>

#include "common/Log.h"
#include "common/UserMessages.h"
#include "settings/OverrideTable.h"
#include "soundfont/Sf2File.h"

namespace velotone {

TOverrideFonts::TOverrideFonts() = default;
TOverrideFonts::~TOverrideFonts() = default;

TSf2Riff* TOverrideFonts::Find(std::string_view Name, bool& Known) const noexcept
{
    // Acquire pairs with the release store in Open: every entry below count is fully written.
    const size_t count = Published.load(std::memory_order_acquire);
    for (size_t i = 0; i < count; ++i) {
        const REntry& e = Entries[i];
        if (e.Name == Name || (e.Font && e.Font->FileName == Name)) {
            Known = true;
            return e.Font.get();
        }
    }
    // With the list full a new name is never opened: the default SoundFont answers for it.
    Known = count == Capacity;
    return nullptr;
}

void TOverrideFonts::OpenNamed(const TOverrideTable& Table, bool PreloadSf2)
{
    std::lock_guard lock(OpenMutex);
    for (const uint8_t bank : { uint8_t { 0 }, uint8_t { 128 } }) {
        for (int program = 0; program < 128; ++program) {
            uint8_t b = bank, p = static_cast<uint8_t>(program);
            float volume = 1.0f;
            TOverridePathBuffer path;
            const std::string_view name = Table.GetDefSfOverrideFilename(b, p, volume, path);
            bool known = false;
            // The comma operator runs Find for its Known flag, so a name repeated across programs
            // is opened only once.
            if (!name.empty() && (Find(name, known), !known))
                Open(name, PreloadSf2);
        }
    }
}

// Caller holds OpenMutex.
void TOverrideFonts::Open(std::string_view Name, bool PreloadSf2)
{
    // Relaxed is enough here: only openers, all holding OpenMutex, write Published.
    const size_t count = Published.load(std::memory_order_relaxed);
    if (count == Capacity) {
        if (!FullReported)
            LogFmt("Override SoundFonts: %zu files opened, no more are opened", Capacity);
        FullReported = true;
        return;
    }
    REntry& e = Entries[count];
    e.Name = std::string(Name);
    bool report = false;
    auto opened = TSf2Riff::Open(e.Name, false, PreloadSf2);
    if (opened) {
        e.Font = std::move(opened).Value();
        ShowDiagnostics(e.Font->Diagnostics);
        std::error_code ec;
        // A font that opened but whose file does not exist is kept and still reported.
        report = !std::filesystem::exists(e.Font->FileName, ec);
    } else {
        e.Font.reset(); // unreadable: the default SoundFont answers for it from now on
        report = opened.Code() == TErrorCode::Io;
        if (!report)
            ShowError(opened.Text()); // no regular file: the reason is the user's message
    }
    // Published even after a failed open, so that name is never tried again.
    Published.store(count + 1, std::memory_order_release);
    if (report)
        ShowError("Could not open the file \"" + e.Name + "\". Any idea why?");
}

} // namespace velotone
