/*
 * Converts volume texts to gain factors and keeps the double-buffered lookup copy of the table.
 * Each edit of a valid row changes Edited and then calls Publish, which fills the non-current slot
 * from all rows and makes it current. GetDefSfOverrideFilename reads only the slots, counting
 * itself in so that Publish does not refill a slot while it is copying.
 */
#include "settings/OverrideTable.h"

#include <cmath>
#include <cstring>
#include <thread>

#include "settings/IniValues.h"

namespace velotone {

namespace {

constexpr double DbBase = 1.122018454; // 10^(1/20): amplitude per dB
constexpr double MaxVolumeFactor = 10.0;

bool ValidRow(int Row)
{
    return Row >= 0 && Row < OverrideRowCount;
}

} // namespace

int VolumeTextDb(std::string_view VolumeText)
{
    // Any text that is not a whole integer, such as "3.5" or "", counts as 0 dB.
    return ParseIniInteger(VolumeText).value_or(0);
}

float OverrideVolumeFactor(std::string_view VolumeText)
{
    // 6 dB gives about 1.995 and -20 dB about 0.1, while 20 dB reaches the 10.0 cap; a dB value
    // large enough to make pow infinite gives 1.0.
    double factor = std::pow(DbBase, VolumeTextDb(VolumeText));
    if (!std::isfinite(factor))
        return 1.0f;
    return static_cast<float>(factor > MaxVolumeFactor ? MaxVolumeFactor : factor);
}

std::string ClampVolumeText(std::string VolumeText)
{
    // Values are compared as numbers, but text within range is returned as typed, so " 5" keeps
    // its blank and "abc" stays.
    int db = VolumeTextDb(VolumeText);
    if (db > 20)
        return "20";
    if (db < -20)
        return "-20";
    return VolumeText;
}

void TOverrideTable::SetRow(int Row, ROverrideRow Value)
{
    if (!ValidRow(Row))
        return;
    Edited[static_cast<size_t>(Row)] = std::move(Value);
    Publish();
}

void TOverrideTable::SetRows(const TRows& Rows)
{
    Edited = Rows;
    Publish();
}

void TOverrideTable::SetVolumeText(int Row, std::string Text)
{
    if (!ValidRow(Row))
        return;
    Edited[static_cast<size_t>(Row)].VolumeText = std::move(Text);
    Publish();
}

void TOverrideTable::ClearRow(int Row)
{
    if (!ValidRow(Row))
        return;
    ROverrideRow& row = Edited[static_cast<size_t>(Row)];
    row.FileName.clear();
    row.PresetName.clear();
    row.VolumeText.clear();
    row.Path.clear();
    Publish();
}

void TOverrideTable::Publish()
{
    std::lock_guard lock(PublishMutex);
    // A relaxed load is enough here because Current is only stored by Publish, under the mutex.
    const int next = 1 - Current.load(std::memory_order_relaxed);
    TSlot& slot = Slots[static_cast<size_t>(next)];
    // Lookups that entered this slot before the previous edit made it stale may still copy from it.
    while (slot.Readers.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
    for (size_t i = 0; i < Edited.size(); ++i) {
        const ROverrideRow& row = Edited[i];
        RLookupRow& out = slot.Rows[i];
        // A path of 4096 bytes or more is stored empty, so the row overrides nothing and a stored
        // path plus its NUL always fits the lookup buffer.
        out.Path = row.Path.size() < MaxOverridePathBytes ? row.Path : std::string();
        out.Bank = row.OverrideEntry.Bank;
        out.Program = row.OverrideEntry.Program;
        out.Volume = OverrideVolumeFactor(row.VolumeText);
    }
    // The slot becomes current only after every row is written, so a lookup that enters afterwards
    // sees the whole edit.
    Current.store(next, std::memory_order_seq_cst);
}

std::string_view TOverrideTable::GetDefSfOverrideFilename(
    uint8_t& Bank, uint8_t& Preset, float& Volume, TOverridePathBuffer& Path) const noexcept
{
    // Volume is set first, so every return without an override yields 1.0.
    Volume = 1.0f;
    // The row is found before counting in; an unknown bank or program returns without touching the
    // slots.
    const int row = OverrideRowFor(Bank, Preset);
    if (row < 0)
        return {};

    // Count in to the current slot; when an edit made another slot current meanwhile, the
    // edit may be about to refill this one, so count out and try the new current slot.
    int index;
    for (;;) {
        index = Current.load(std::memory_order_seq_cst);
        Slots[static_cast<size_t>(index)].Readers.fetch_add(1, std::memory_order_seq_cst);
        if (Current.load(std::memory_order_seq_cst) == index)
            break;
        Slots[static_cast<size_t>(index)].Readers.fetch_sub(1, std::memory_order_release);
    }
    const TSlot& slot = Slots[static_cast<size_t>(index)];
    const RLookupRow& entry = slot.Rows[static_cast<size_t>(row)];
    std::string_view result;
    if (!entry.Path.empty()) {
        // The copy goes into the caller's buffer, so no allocation happens; Publish keeps stored
        // sizes below 4096, so the terminator fits.
        std::memcpy(Path.data(), entry.Path.data(), entry.Path.size());
        Path[entry.Path.size()] = '\0';
        result = std::string_view(Path.data(), entry.Path.size());
        Bank = entry.Bank;
        Preset = entry.Program;
        Volume = entry.Volume;
    }
    // The lookup counts out only after the copy, which is what Publish's wait depends on.
    slot.Readers.fetch_sub(1, std::memory_order_release);
    return result;
}

} // namespace velotone
