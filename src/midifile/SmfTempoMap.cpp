/*
 * Maps ticks to exact integer times by cutting the song into segments that each start at a tempo
 * change. Every segment keeps the time already reached at its first tick and a fixed length per
 * tick. A lookup extends the segment that holds the tick. Overflow is detected once while the map
 * is built and turns every later lookup into a failure.
 */
#include "midifile/SmfTempoMap.h"

#include <algorithm>

namespace velotone {

namespace {

// Units = Start + Ticks * PerTick, false on overflow.
bool Advance(uint64_t Start, uint64_t Ticks, uint32_t PerTick, uint64_t& Units)
{
    // The overflow builtins report wrap-around instead of returning a silently truncated time.
    uint64_t span = 0;
    return !__builtin_mul_overflow(Ticks, uint64_t(PerTick), &span)
        && !__builtin_add_overflow(Start, span, &Units);
}

} // namespace

TSmfTempoMap TSmfTempoMap::FromTempoChanges(std::vector<RSmfTempoChange> Changes)
{
    // A stable sort keeps changes that share a tick in their given order, so the assignment below
    // leaves the last of them in force.
    std::stable_sort(Changes.begin(), Changes.end(),
        [](const RSmfTempoChange& A, const RSmfTempoChange& B) { return A.Tick < B.Tick; });
    TSmfTempoMap map;
    // Tick 0 always has a segment, so the lookup below always finds one to start from.
    map.Segments.push_back({ 0, 0, DefaultMicrosPerQuarter });
    for (const RSmfTempoChange& change : Changes) {
        RSegment& last = map.Segments.back();
        if (change.Tick == last.Tick) {
            last.UnitsPerTick = change.MicrosPerQuarter;
            continue;
        }
        uint64_t units = 0;
        // For example, a segment at tick 0 with 500000 units per tick that reaches a change at
        // tick 960 starts the next segment at 480 000 000 units.
        if (!Advance(last.Units, change.Tick - last.Tick, last.UnitsPerTick, units)) {
            map.Overflow = true;
            // Later segments would build on a wrong time, so the map stops here and UnitsAt
            // refuses every tick.
            break;
        }
        map.Segments.push_back({ change.Tick, units, change.MicrosPerQuarter });
    }
    return map;
}

TSmfTempoMap TSmfTempoMap::Fixed(uint32_t UnitsPerTick)
{
    TSmfTempoMap map;
    map.Segments.push_back({ 0, 0, UnitsPerTick });
    return map;
}

bool TSmfTempoMap::UnitsAt(uint64_t Tick, uint64_t& Units) const
{
    if (Overflow) {
        return false;
    }
    // The last segment that starts at or before Tick.
    auto next = std::upper_bound(
        Segments.begin(), Segments.end(), Tick, [](uint64_t T, const RSegment& S) { return T < S.Tick; });
    // Subtracting one is valid because the segment at tick 0 is never above any Tick, so
    // upper_bound never returns begin.
    const RSegment& segment = *(next - 1);
    return Advance(segment.Units, Tick - segment.Tick, segment.UnitsPerTick, Units);
}

} // namespace velotone
