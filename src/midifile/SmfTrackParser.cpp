/*
 * Walks one MTrk chunk event by event with a bounded cursor, adding each delta to a 64-bit running
 * tick. Channel messages, with running status expanded, go into Out.Events and usable tempos go
 * into Out.Tempos. Every failure writes a "track N: " text into the shared Error string, which
 * ParseSmfTrack turns into a BadFormat status. Out is filled as parsing goes, so a failed track
 * leaves partial contents.
 */
#include "midifile/SmfTrackParser.h"

#include "midifile/SmfByteReader.h"
#include "midifile/SmfMessage.h"

namespace velotone {

namespace {

constexpr uint8_t MetaEndOfTrack = 0x2F;
constexpr uint8_t MetaSetTempo = 0x51;

// Data bytes that follow a channel status: program change and channel pressure take one.
int ChannelDataCount(uint8_t Status)
{
    const uint8_t kind = Status & 0xF0;
    // The high nibble selects the message kind, so the channel in the low nibble does not matter,
    // and 0xC5 counts as a program change taking one byte.
    return (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
}

// System common and real-time bytes have no place in a file, yet some files carry them;
// they are skipped with the data bytes they take on the wire.
int SystemDataCount(uint8_t Status)
{
    // 0xF1 and 0xF3 take one data byte and 0xF2 takes two. Every other byte here, including the
    // real-time ones from 0xF8 up, takes none.
    switch (Status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

class TTrackParser {
public:
    TTrackParser(std::span<const uint8_t> Chunk, size_t ChunkOffset, int TrackNumber, RSmfTrack& Out,
        std::string& Error)
        : R(Chunk, ChunkOffset)
        , Track(TrackNumber)
        , Out(Out)
        , Error(Error)
    {
    }

    bool Run()
    {
        // A delta is at most 0x0FFFFFFF, so a 64-bit total cannot wrap in any chunk that fits in
        // memory.
        uint64_t tick = 0;
        while (!R.AtEnd()) {
            uint32_t delta = 0;
            if (!ReadVarLen(delta)) {
                return false;
            }
            tick += delta;
            // This is set before the event is read. A chunk that ends without an end-of-track
            // event therefore ends at its last event's tick.
            Out.EndTick = tick;
            bool endOfTrack = false;
            if (!ReadEvent(tick, endOfTrack)) {
                return false;
            }
            if (endOfTrack) {
                break; // bytes after the end of track belong to nothing
            }
        }
        return true;
    }

private:
    bool Fail(const std::string& Text)
    {
        Error = SmfMessage("track %d: ", Track) + Text;
        return false;
    }

    bool CutShort(size_t EventOffset)
    {
        return Fail(SmfMessage("the event at offset %zu runs past the end of the track", EventOffset));
    }

    bool ReadVarLen(uint32_t& Value)
    {
        const size_t at = R.Offset();
        // A failed read leaves the cursor in place, so the offset taken first still points at the
        // start of the number.
        switch (R.ReadVarLen(Value)) {
        case TSmfByteReader::TVarLen::Ok:
            return true;
        case TSmfByteReader::TVarLen::Truncated:
            return CutShort(at);
        case TSmfByteReader::TVarLen::TooLong:
            break;
        }
        return Fail(SmfMessage("variable-length number longer than 4 bytes at offset %zu", at));
    }

    bool ReadEvent(uint64_t Tick, bool& EndOfTrack)
    {
        const size_t at = R.Offset();
        uint8_t first = 0;
        if (!R.ReadByte(first)) {
            return CutShort(at);
        }
        if (first == 0xFF) {
            return ReadMeta(Tick, at, EndOfTrack);
        }
        if (first == 0xF0 || first == 0xF7) {
            // Both forms carry a length followed by a body, and neither changes the running
            // status.
            return SkipSized(at); // system exclusive, or an escaped packet
        }
        // This covers the system common and real-time bytes. It skips their data bytes without
        // touching the running status.
        if (first >= 0xF0) {
            if (!R.Skip(size_t(SystemDataCount(first)))) {
                return CutShort(at);
            }
            return true;
        }
        uint8_t status = first;
        uint8_t data[2] = { 0, 0 };
        int dataIndex = 0;
        // A byte below 0x80 is the first data byte of a message whose status is omitted. For
        // example, after 0x90 the bytes 3C 64 form another note-on.
        if (first < 0x80) {
            // Running status. Meta and system exclusive events leave it in place: files
            // rely on that, although the file standard says they cancel it.
            if (RunningStatus == 0) {
                return Fail(SmfMessage("running status with no previous status at offset %zu", at));
            }
            status = RunningStatus;
            data[dataIndex++] = first;
        }
        // Only channel statuses are stored here, so RunningStatus is always 0 or a byte from 0x80
        // to 0xEF.
        RunningStatus = status;
        const int count = ChannelDataCount(status);
        // When running status already supplied the first data byte, the loop starts at index 1. A
        // one-byte message such as 0xC0 then reads nothing more.
        for (; dataIndex < count; ++dataIndex) {
            const size_t dataAt = R.Offset();
            if (!R.ReadByte(data[dataIndex])) {
                return CutShort(at);
            }
            if (data[dataIndex] >= 0x80) {
                return Fail(SmfMessage(
                    "data byte 0x%02X with its high bit set at offset %zu", data[dataIndex], dataAt));
            }
        }
        // Data2 stays 0 for the one-byte messages because the array starts zeroed.
        Out.Events.push_back({ Tick, status, data[0], data[1] });
        return true;
    }

    bool ReadMeta(uint64_t Tick, size_t At, bool& EndOfTrack)
    {
        uint8_t type = 0;
        if (!R.ReadByte(type)) {
            return CutShort(At);
        }
        uint32_t length = 0;
        if (!ReadVarLen(length)) {
            return false;
        }
        std::span<const uint8_t> body;
        // Take checks the claimed length against what remains, so a length of up to 0x0FFFFFFF
        // cannot run past the chunk.
        if (!R.Take(length, body)) {
            return CutShort(At);
        }
        if (type == MetaEndOfTrack) {
            EndOfTrack = true;
        } else if (type == MetaSetTempo && body.size() >= 3) {
            // The value is 24 bits, big-endian. For example, 07 A1 20 gives 500000 microseconds
            // per quarter note.
            const uint32_t micros = (uint32_t(body[0]) << 16) | (uint32_t(body[1]) << 8) | body[2];
            if (micros > 0) { // a tempo of zero would stop time; keep the previous one
                Out.Tempos.push_back({ Tick, micros });
            }
        }
        return true;
    }

    bool SkipSized(size_t At)
    {
        uint32_t length = 0;
        if (!ReadVarLen(length)) {
            return false;
        }
        if (!R.Skip(length)) {
            return CutShort(At);
        }
        return true;
    }

    TSmfByteReader R;
    int Track;
    RSmfTrack& Out;
    std::string& Error;
    uint8_t RunningStatus = 0;
};

} // namespace

TStatus ParseSmfTrack(std::span<const uint8_t> Chunk, size_t ChunkOffset, int TrackNumber, RSmfTrack& Out)
{
    std::string error;
    // Run fills the error text through Fail before it returns false.
    if (!TTrackParser(Chunk, ChunkOffset, TrackNumber, Out, error).Run())
        return Fail(TErrorCode::BadFormat, error);
    return {};
}

} // namespace velotone
