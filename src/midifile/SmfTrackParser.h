#pragma once
// Reads the events of one MTrk chunk into tick-stamped short messages and tempo changes.
// Meta events other than tempo and end of track, system exclusive (F0 and F7) and the
// system common and real-time bytes that some files carry are skipped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/Result.h"

namespace velotone {

// One channel message with its status byte written out (running status expanded).
struct RSmfTrackEvent {
    uint64_t Tick;
    uint8_t Status;
    uint8_t Data1;
    uint8_t Data2; // 0 for the two-byte messages (program change, channel pressure)
};

// A Set Tempo meta event: microseconds per quarter note from Tick on.
struct RSmfTempoChange {
    uint64_t Tick;
    uint32_t MicrosPerQuarter;
};

struct RSmfTrack {
    std::vector<RSmfTrackEvent> Events;
    std::vector<RSmfTempoChange> Tempos;
    // Tick of the end-of-track event, or of the last event when the chunk ends without one.
    uint64_t EndTick = 0;
};

// Parses Chunk (the payload of an MTrk chunk that starts at ChunkOffset in the file).
// TrackNumber counts from 1 and only appears in the error text. Fails (BadFormat) when the
// track is malformed; Out is then incomplete and must be dropped.
TStatus ParseSmfTrack(std::span<const uint8_t> Chunk, size_t ChunkOffset, int TrackNumber, RSmfTrack& Out);

} // namespace velotone
