#pragma once
// The live SoundFont override table: per General MIDI program (bank 0) and drum kit (bank 128)
// an optional SoundFont file, a preset in it and a volume offset in dB.
//
// The main thread owns the editable rows (what the dialog shows). Engine threads look rows up
// with GetDefSfOverrideFilename while the main thread edits, so every edit republishes the
// fields the engine needs (path, preset, volume factor) into one of two slots:
// - a lookup enters the current slot by counting itself in, and re-checks that the slot is still
//   current; it then copies the row and counts itself out. It never waits and never allocates.
// - an edit fills the other slot, first waiting until no lookup from an earlier round is still
//   counted in it (such a lookup only copies one path, microseconds), then makes it current.
// A lookup therefore sees each row as it was before an edit or after it, never half of it, and
// memory stays bounded at two copies of the table, with no need for a quiescent point.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "settings/OverrideNames.h"

namespace velotone {

// The chosen preset of a row; all three bytes 0 count as absent, which reads as bank 0, program 0.
struct ROverrideEntry {
    uint8_t Flag = 0;
    uint8_t Bank = 0;
    uint8_t Program = 0;
    bool operator==(const ROverrideEntry&) const = default;
};

struct ROverrideRow {
    std::string FileName; // column 1: name part of Path
    std::string PresetName; // column 2, "Assign preset!" while none is chosen
    std::string VolumeText; // column 3: volume offset in dB as typed
    std::string Path; // hidden column: the row overrides its program exactly when this is not empty
    ROverrideEntry OverrideEntry;
    bool operator==(const ROverrideRow&) const = default;
};

// Lookups copy the path into this buffer, NUL-terminated. A longer path (beyond the system's
// PATH_MAX, so it could not be opened anyway) overrides nothing.
inline constexpr size_t MaxOverridePathBytes = 4096;
using TOverridePathBuffer = std::array<char, MaxOverridePathBytes>;

// The dB value of a volume text; a text that is not an integer counts as 0 dB.
int VolumeTextDb(std::string_view VolumeText);
// 1.122018454^dB (10^(dB/20)); 1.0 when that is not a finite number, at most 10.0.
float OverrideVolumeFactor(std::string_view VolumeText);
// "20" above 20 dB, "-20" below -20 dB, any other text unchanged (also one that is no number).
std::string ClampVolumeText(std::string VolumeText);

class TOverrideTable {
public:
    using TRows = std::array<ROverrideRow, OverrideRowCount>;

    TOverrideTable() = default;
    TOverrideTable(const TOverrideTable&) = delete;
    TOverrideTable& operator=(const TOverrideTable&) = delete;

    // [main] The rows as edited.
    const TRows& Rows() const { return Edited; }
    const ROverrideRow& Row(int Row) const { return Edited[static_cast<size_t>(Row)]; }

    // [main] Edits; lookups see each one whole as soon as it returns. Out-of-range rows are ignored.
    void SetRow(int Row, ROverrideRow Value);
    void SetRows(const TRows& Rows);
    void SetVolumeText(int Row, std::string Text);
    // Empties columns 1..3 and the path; the entry stays but a row without path overrides nothing.
    void ClearRow(int Row);

    // [render][midi][main] When program Preset of Bank is overridden: copies the file path into
    // Path and returns it (a view of Path), replaces Bank and Preset with the chosen preset's
    // bank and program and sets Volume to the row's amplitude factor. Otherwise returns an empty
    // view, sets Volume to 1.0 and leaves Bank and Preset alone. Lock-free; does not allocate.
    std::string_view GetDefSfOverrideFilename(
        uint8_t& Bank, uint8_t& Preset, float& Volume, TOverridePathBuffer& Path) const noexcept;

private:
    struct RLookupRow {
        std::string Path;
        uint8_t Bank = 0;
        uint8_t Program = 0;
        float Volume = 1.0f;
    };
    struct TSlot {
        mutable std::atomic<int> Readers { 0 };
        std::array<RLookupRow, OverrideRowCount> Rows;
    };

    void Publish();

    TRows Edited;
    std::mutex PublishMutex; // edits only; lookups never take it
    std::array<TSlot, 2> Slots;
    std::atomic<int> Current { 0 };
};

} // namespace velotone
