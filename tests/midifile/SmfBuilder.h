#pragma once
// Builds Standard MIDI File images byte by byte, so each test shows exactly what the file holds.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velotone::test {

using TBytes = std::vector<uint8_t>;

inline TBytes Cat(std::initializer_list<TBytes> Parts)
{
    TBytes out;
    for (const TBytes& p : Parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Variable-length quantity, seven bits per byte, most significant first.
inline TBytes VarLen(uint32_t Value)
{
    TBytes out { uint8_t(Value & 0x7F) };
    while (Value >>= 7) {
        out.insert(out.begin(), uint8_t(0x80 | (Value & 0x7F)));
    }
    return out;
}

inline TBytes Be32(uint32_t V)
{
    return { uint8_t(V >> 24), uint8_t(V >> 16), uint8_t(V >> 8), uint8_t(V) };
}
inline TBytes Le32(uint32_t V)
{
    return { uint8_t(V), uint8_t(V >> 8), uint8_t(V >> 16), uint8_t(V >> 24) };
}

inline TBytes Chunk(std::string_view Id, const TBytes& Body)
{
    return Cat({ TBytes(Id.begin(), Id.end()), Be32(uint32_t(Body.size())), Body });
}

inline TBytes Header(uint16_t Format, uint16_t TrackCount, uint16_t Division)
{
    return Chunk("MThd",
        { uint8_t(Format >> 8), uint8_t(Format), uint8_t(TrackCount >> 8), uint8_t(TrackCount),
            uint8_t(Division >> 8), uint8_t(Division) });
}

// One event: its delta time, then its bytes as written in the file.
inline TBytes Ev(uint32_t Delta, std::initializer_list<uint8_t> Bytes)
{
    return Cat({ VarLen(Delta), TBytes(Bytes) });
}

inline TBytes Tempo(uint32_t Delta, uint32_t MicrosPerQuarter)
{
    return Ev(Delta,
        { 0xFF, 0x51, 0x03, uint8_t(MicrosPerQuarter >> 16), uint8_t(MicrosPerQuarter >> 8),
            uint8_t(MicrosPerQuarter) });
}

inline TBytes EndOfTrack(uint32_t Delta = 0)
{
    return Ev(Delta, { 0xFF, 0x2F, 0x00 });
}

inline TBytes Track(std::initializer_list<TBytes> Events)
{
    return Chunk("MTrk", Cat(Events));
}

// A whole file: header plus one MTrk chunk per track.
inline TBytes Smf(uint16_t Format, uint16_t Division, std::initializer_list<TBytes> Tracks)
{
    TBytes out = Header(Format, uint16_t(Tracks.size()), Division);
    for (const TBytes& t : Tracks) {
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

} // namespace velotone::test
