/*
 * Loads a Standard MIDI File, bare or wrapped in a RIFF RMID file, into one flat list of events
 * timed in milliseconds. LoadFromFile reads the whole file into memory, and both loaders pass the
 * bytes to ReadImage, which unwraps RMID and hands the MThd image to ParseSmf. ParseSmf reads the
 * header and the division, parses each MTrk chunk with ParseSmfTrack, and times every event
 * through a TSmfTempoMap in exact integer units. It then sorts the events and rounds to
 * milliseconds once. Any failure goes through Refuse, which clears all state and keeps only the
 * error text; the loaders turn that text into a TStatus with TakeErrorText.
 */
#include "midifile/MidiFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "midifile/SmfByteReader.h"
#include "midifile/SmfMessage.h"
#include "midifile/SmfTempoMap.h"
#include "midifile/SmfTrackParser.h"

namespace velotone {

namespace {

bool IsId(std::span<const uint8_t> Id, const char (&Expected)[5])
{
    // Exactly four bytes are compared, so the literal's terminating NUL is never part of the
    // match; shorter spans never match.
    return Id.size() == 4 && std::memcmp(Id.data(), Expected, 4) == 0;
}

// A chunk id as the user can read it: its letters in quotes, or hex when not printable.
std::string IdText(std::span<const uint8_t> Id)
{
    // Only bytes from 0x20 to 0x7E count as printable; any other byte switches the whole id to
    // hex.
    const bool printable = std::all_of(Id.begin(), Id.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
    if (printable) {
        return "\"" + std::string(Id.begin(), Id.end()) + "\"";
    }
    return SmfMessage("0x%02X%02X%02X%02X", Id[0], Id[1], Id[2], Id[3]);
}

// How ticks become time: a tick lasts UnitsPerTick units of 1/Denominator microseconds.
struct RTimeBase {
    bool Smpte = false;
    // Example: at 25 frames per second with 40 ticks per frame, the Denominator is 1000 and
    // UnitsPerTick is 1000000, so a tick lasts 1 ms.
    uint32_t Denominator = 0;
    uint32_t UnitsPerTick = 0; // SMPTE only; otherwise the tempo decides
};

// An event with its exact time in units and the index of the track it came from, kept until the
// sort.
struct RTimedEvent {
    uint64_t Units;
    RSmfTrackEvent Event;
    uint16_t Track;
};

} // namespace

void TMidiFile::Clear()
{
    EventList.clear();
    ErrorText.clear();
    SongLengthMs = 0.0;
    FileFormat = 0;
    Tracks = 0;
    DivisionWord = 0;
    IsLoaded = false;
}

bool TMidiFile::Refuse(std::string Text)
{
    // Clearing first means a refused load never leaves a partly filled event list beside the
    // error.
    Clear();
    ErrorText = std::move(Text);
    return false;
}

TStatus TMidiFile::LoadFromFile(const std::filesystem::path& Path)
{
    Clear();
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(Path, ec);
    if (ec) {
        return Fail(TErrorCode::Io, Path.string() + ": cannot read the file (" + ec.message() + ")");
    }
    // The whole file is read into memory; the parsers work only on this byte image.
    std::vector<uint8_t> bytes(size);
    std::ifstream in(Path, std::ios::binary);
    if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        return Fail(TErrorCode::Io, Path.string() + ": cannot read the file");
    }
    if (!ReadImage(bytes))
        return Fail(TErrorCode::BadFormat, Path.string() + ": " + TakeErrorText());
    return {};
}

TStatus TMidiFile::LoadFromMemory(std::span<const uint8_t> Bytes)
{
    if (!ReadImage(Bytes))
        return Fail(TErrorCode::BadFormat, TakeErrorText());
    return {};
}

std::string TMidiFile::TakeErrorText()
{
    std::string text = std::move(ErrorText);
    ErrorText.clear();
    return text;
}

bool TMidiFile::ReadImage(std::span<const uint8_t> Bytes)
{
    Clear();
    if (Bytes.empty()) {
        return Refuse("the file is empty");
    }
    TSmfByteReader r(Bytes);
    std::span<const uint8_t> id;
    // Anything that does not start with "RIFF" is parsed as a bare SMF from offset 0, and ParseSmf
    // rejects it if there is no MThd.
    if (!r.Take(4, id) || !IsId(id, "RIFF")) {
        return ParseSmf(Bytes, 0);
    }

    // RMID: a RIFF file whose "data" chunk holds the Standard MIDI File.
    uint32_t riffSize = 0;
    std::span<const uint8_t> form;
    if (!r.ReadU32LE(riffSize) || !r.Take(4, form) || !IsId(form, "RMID")) {
        return Refuse("not a MIDI file (a RIFF file that is not RMID)");
    }
    // With at least 8 bytes left, the id and size reads cannot fail, so their results go
    // unchecked.
    while (r.Remaining() >= 8) {
        uint32_t size = 0;
        r.Take(4, id);
        r.ReadU32LE(size);
        // The body's offset in the file is passed on as ParseSmf's base, so errors inside the data
        // chunk report file offsets.
        const size_t offset = r.Offset();
        std::span<const uint8_t> body;
        if (!r.Take(size, body)) {
            return Refuse(SmfMessage("RMID chunk %s at offset %zu claims %u bytes but only %zu remain",
                IdText(id).c_str(), offset, size, r.Remaining()));
        }
        if (IsId(id, "data")) {
            return ParseSmf(body, offset);
        }
        // For example, a 5-byte chunk is followed by one pad byte before the next chunk id.
        r.Skip(size & 1); // RIFF chunks are padded to an even length
    }
    return Refuse("RMID file without a MIDI data chunk");
}

bool TMidiFile::ParseSmf(std::span<const uint8_t> Bytes, size_t BaseOffset)
{
    TSmfByteReader r(Bytes, BaseOffset);
    std::span<const uint8_t> id;
    if (!r.Take(4, id) || !IsId(id, "MThd")) {
        return Refuse("not a MIDI file (no MThd header)");
    }
    uint32_t headerLength = 0;
    std::span<const uint8_t> headerBytes;
    // The full declared header length is consumed, so bytes beyond the first six are skipped
    // before the first track.
    if (!r.ReadU32BE(headerLength) || !r.Take(headerLength, headerBytes)) {
        return Refuse("the MThd header is cut short");
    }
    if (headerLength < 6) {
        return Refuse(SmfMessage("the MThd header is too short (%u bytes)", headerLength));
    }
    // Since headerLength is at least 6, the three 16-bit reads below always succeed.
    TSmfByteReader header(headerBytes);
    uint16_t format = 0;
    uint16_t trackCount = 0;
    uint16_t division = 0;
    header.ReadU16BE(format);
    header.ReadU16BE(trackCount);
    header.ReadU16BE(division);

    if (format > 2) {
        return Refuse(SmfMessage("unsupported MIDI file format %u", unsigned(format)));
    }
    if (trackCount == 0) {
        return Refuse("the file has no tracks");
    }
    RTimeBase base;
    if (division & 0x8000) {
        // SMPTE: the high byte is minus the frame rate, the low byte ticks per frame.
        const int framesPerSecond = -int(int8_t(division >> 8));
        const uint32_t ticksPerFrame = division & 0xFF;
        if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29
            && framesPerSecond != 30) {
            return Refuse(SmfMessage("unsupported SMPTE frame rate %d", framesPerSecond));
        }
        if (ticksPerFrame == 0) {
            return Refuse("the SMPTE division has 0 ticks per frame");
        }
        base.Smpte = true;
        // The value 29 stands for 29.97 frames per second. With 80 ticks per frame, a tick lasts
        // 1001000 / 2400, about 417.08 us.
        if (framesPerSecond == 29) {
            // 29.97 frames per second (30 drop-frame): a tick lasts 1001000 / (30 * ticksPerFrame) us.
            base.Denominator = 30 * ticksPerFrame;
            base.UnitsPerTick = 1001000;
        } else {
            base.Denominator = uint32_t(framesPerSecond) * ticksPerFrame;
            base.UnitsPerTick = 1000000;
        }
    } else {
        if (division == 0) {
            return Refuse("the division is 0 ticks per quarter note");
        }
        // For metrical time the Denominator is the number of ticks per quarter note, and the tempo
        // map supplies the units of each tick.
        base.Denominator = division;
    }

    // Tracks. Unknown chunks are skipped by their length; reading stops once the announced
    // number of tracks has been read, so trailing bytes and extra chunks are ignored.
    std::vector<RSmfTrack> tracks;
    // The loop stops at the announced track count or when fewer than 8 bytes remain; too few
    // tracks is refused below.
    while (tracks.size() < trackCount && r.Remaining() >= 8) {
        uint32_t length = 0;
        r.Take(4, id);
        r.ReadU32BE(length);
        const size_t offset = r.Offset();
        std::span<const uint8_t> body;
        const bool isTrack = IsId(id, "MTrk");
        if (!r.Take(length, body)) {
            if (isTrack) {
                return Refuse(
                    SmfMessage("track %zu is cut short: its chunk claims %u bytes but only %zu remain",
                        tracks.size() + 1, length, r.Remaining()));
            }
            return Refuse(SmfMessage("chunk %s at offset %zu claims %u bytes but only %zu remain",
                IdText(id).c_str(), offset, length, r.Remaining()));
        }
        // The body of a non-track chunk has already been consumed by Take, so continuing skips it.
        if (!isTrack) {
            continue;
        }
        tracks.emplace_back();
        // Track numbers in messages count from 1.
        if (auto parsed = ParseSmfTrack(body, offset, int(tracks.size()), tracks.back()); !parsed) {
            return Refuse(parsed.Text());
        }
    }
    if (tracks.size() < trackCount) {
        return Refuse(SmfMessage("the header announces %u tracks but the file holds only %zu",
            unsigned(trackCount), tracks.size()));
    }

    auto mapFor = [&base](std::vector<RSmfTempoChange> Tempos) {
        // SMPTE timing ignores tempo events entirely; each tick has the same fixed length.
        return base.Smpte ? TSmfTempoMap::Fixed(base.UnitsPerTick)
                          : TSmfTempoMap::FromTempoChanges(std::move(Tempos));
    };
    const char* tooLong = "the song is too long to be timed";

    // The reserve covers every event, so the push_back calls below never reallocate.
    std::vector<RTimedEvent> timed;
    size_t eventCount = 0;
    for (const RSmfTrack& t : tracks) {
        eventCount += t.Events.size();
    }
    timed.reserve(eventCount);
    uint64_t endUnits = 0;

    // Example: if track 0 ends at 2 s, an event at tick 0 of track 1 is placed at 2 s. Each
    // addition is checked for overflow, and an overflow refuses the file.
    if (format == 2) {
        // Independent sequences, played one after another, each with its own tempo.
        uint64_t trackStart = 0;
        for (size_t i = 0; i < tracks.size(); ++i) {
            const TSmfTempoMap map = mapFor(tracks[i].Tempos);
            for (const RSmfTrackEvent& e : tracks[i].Events) {
                uint64_t units = 0;
                if (!map.UnitsAt(e.Tick, units) || __builtin_add_overflow(units, trackStart, &units)) {
                    return Refuse(tooLong);
                }
                timed.push_back({ units, e, uint16_t(i) });
            }
            uint64_t trackLength = 0;
            if (!map.UnitsAt(tracks[i].EndTick, trackLength)
                || __builtin_add_overflow(trackStart, trackLength, &trackStart)) {
                return Refuse(tooLong);
            }
        }
        endUnits = trackStart;
    } else {
        // One tempo map for all tracks, made of the tempo changes found in any of them.
        std::vector<RSmfTempoChange> tempos;
        for (const RSmfTrack& t : tracks) {
            tempos.insert(tempos.end(), t.Tempos.begin(), t.Tempos.end());
        }
        const TSmfTempoMap map = mapFor(std::move(tempos));
        for (size_t i = 0; i < tracks.size(); ++i) {
            for (const RSmfTrackEvent& e : tracks[i].Events) {
                uint64_t units = 0;
                if (!map.UnitsAt(e.Tick, units)) {
                    return Refuse(tooLong);
                }
                timed.push_back({ units, e, uint16_t(i) });
            }
            uint64_t trackEnd = 0;
            if (!map.UnitsAt(tracks[i].EndTick, trackEnd)) {
                return Refuse(tooLong);
            }
            endUnits = std::max(endUnits, trackEnd);
        }
    }
    // Tracks were appended in order and each is in file order, so a stable sort by time
    // keeps simultaneous events in track order, then file order.
    std::stable_sort(timed.begin(), timed.end(),
        [](const RTimedEvent& A, const RTimedEvent& B) { return A.Units < B.Units; });

    // One rounding from exact units to milliseconds.
    const double unitsPerMs = double(base.Denominator) * 1000.0;
    EventList.reserve(timed.size());
    for (const RTimedEvent& t : timed) {
        EventList.push_back(
            { double(t.Units) / unitsPerMs, t.Event.Status, t.Event.Data1, t.Event.Data2, t.Track });
    }
    // The length runs to the latest end of track, which can be later than the last event.
    SongLengthMs = double(endUnits) / unitsPerMs;
    FileFormat = format;
    Tracks = int(tracks.size());
    DivisionWord = division;
    IsLoaded = true;
    return true;
}

} // namespace velotone
