#pragma once
// Turns tick positions into exact times. Times are counted in units of 1/Denominator
// microseconds, where Denominator is the file's ticks per quarter note (or, with an SMPTE
// division, ticks per second), so a tick always lasts a whole number of units: the tempo
// in microseconds per quarter note, or 1 000 000 for SMPTE time. Integer arithmetic keeps
// every time exact until the final division.

#include <cstdint>
#include <vector>

#include "midifile/SmfTrackParser.h"

namespace velotone {

class TSmfTempoMap {
public:
    // 120 beats per minute until the first tempo change.
    static constexpr uint32_t DefaultMicrosPerQuarter = 500000;

    // A tempo map for a division in ticks per quarter note. Changes may come from several
    // tracks in any order; of two changes at the same tick the later one in Changes wins.
    static TSmfTempoMap FromTempoChanges(std::vector<RSmfTempoChange> Changes);
    // Every tick lasts UnitsPerTick units (SMPTE divisions, where tempo changes do not apply).
    static TSmfTempoMap Fixed(uint32_t UnitsPerTick);

    // False when the time does not fit in 64 bits (a song of absurd length).
    bool UnitsAt(uint64_t Tick, uint64_t& Units) const;
    bool Valid() const { return !Overflow; }

private:
    struct RSegment {
        uint64_t Tick;
        uint64_t Units; // time at Tick
        uint32_t UnitsPerTick;
    };
    std::vector<RSegment> Segments;
    bool Overflow = false;
};

} // namespace velotone
