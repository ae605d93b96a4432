// Files that are refused: each broken input gives its message, never a crash, and never
// leaves a partial song behind.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SmfBuilder.h"
#include "midifile/MidiFile.h"

using namespace velotone;
using namespace velotone::test;

namespace {

// Name is shown by SCOPED_TRACE, File is the whole input handed to LoadFromMemory, and Message
// must equal the status text exactly.
struct RErrorCase {
    std::string Name;
    TBytes File;
    std::string Message;
};

// Copies the characters without a terminating zero, so Text("MT") is two bytes, shorter than a
// four-byte chunk id.
TBytes Text(std::string_view S)
{
    return TBytes(S.begin(), S.end());
}

// Header (14 bytes) and one MTrk chunk: the first event byte lies at offset 22.
TBytes OneTrack(const TBytes& Events)
{
    return Cat({ Header(0, 1, 96), Chunk("MTrk", Events) });
}

// The RIFF size is the exact body length, so each RMID case fails on its inner chunks and not on
// the outer one.
TBytes Riff(const TBytes& Body)
{
    return Cat({ Text("RIFF"), Le32(uint32_t(Body.size())), Body });
}

std::vector<RErrorCase> ErrorCases()
{
    // Offsets count from the start of the file: a chunk's offset is where its body begins (14
    // header bytes plus 8 for XFIH give 22; 12 bytes of RIFF, size and "RMID" plus 8 for "data"
    // give 20), and in DataByteWithHighBit the delta sits at 22, status 0x90 at 23, 0x3C at 24, so
    // the bad 0x90 is at 25.
    std::vector<RErrorCase> cases = {
        { "Empty", {}, "the file is empty" },
        { "PlainText", Text("not a midi file"), "not a MIDI file (no MThd header)" },
        { "ShorterThanAChunkId", Text("MT"), "not a MIDI file (no MThd header)" },
        { "RiffWave", Riff(Cat({ Text("WAVEfmt "), Le32(0) })),
            "not a MIDI file (a RIFF file that is not RMID)" },
        { "RmidWithoutData", Riff(Cat({ Text("RMIDLIST"), Le32(2), TBytes { 1, 2 } })),
            "RMID file without a MIDI data chunk" },
        { "RmidDataPastTheEnd", Riff(Cat({ Text("RMIDdata"), Le32(100), TBytes { 1 } })),
            "RMID chunk \"data\" at offset 20 claims 100 bytes but only 1 remain" },
        { "RmidDataNotMidi", Riff(Cat({ Text("RMIDdata"), Le32(4), Text("junk") })),
            "not a MIDI file (no MThd header)" },
        { "HeaderCutShort", Cat({ Text("MThd"), Be32(6), TBytes { 0, 0 } }), "the MThd header is cut short" },
        { "HeaderTooShort", Cat({ Text("MThd"), Be32(4), TBytes { 0, 0, 0, 1 } }),
            "the MThd header is too short (4 bytes)" },
        { "Format3", Cat({ Header(3, 1, 96), Track({ EndOfTrack() }) }), "unsupported MIDI file format 3" },
        { "NoTracks", Header(1, 0, 96), "the file has no tracks" },
        { "DivisionZero", Cat({ Header(0, 1, 0), Track({ EndOfTrack() }) }),
            "the division is 0 ticks per quarter note" },
        { "SmpteRate23", Cat({ Header(0, 1, 0xE928), Track({ EndOfTrack() }) }),
            "unsupported SMPTE frame rate 23" },
        { "SmpteNoTicks", Cat({ Header(0, 1, 0xE700), Track({ EndOfTrack() }) }),
            "the SMPTE division has 0 ticks per frame" },
        { "TrackChunkPastTheEnd",
            Cat({ Header(0, 1, 96), Text("MTrk"), Be32(100), TBytes { 0, 0x90, 60, 1 } }),
            "track 1 is cut short: its chunk claims 100 bytes but only 4 remain" },
        { "UnknownChunkPastTheEnd", Cat({ Header(0, 1, 96), Text("XFIH"), Be32(50), TBytes { 1, 2 } }),
            "chunk \"XFIH\" at offset 22 claims 50 bytes but only 2 remain" },
        { "UnprintableChunkPastTheEnd", Cat({ Header(0, 1, 96), TBytes { 0, 1, 2, 3 }, Be32(50) }),
            "chunk 0x00010203 at offset 22 claims 50 bytes but only 0 remain" },
        { "FewerTracksThanAnnounced", Cat({ Header(1, 3, 96), Track({ EndOfTrack() }), TBytes { 'M', 'T' } }),
            "the header announces 3 tracks but the file holds only 1" },
        { "AbsurdTrackCount", Cat({ Header(1, 65535, 96), Track({ EndOfTrack() }) }),
            "the header announces 65535 tracks but the file holds only 1" },
        { "VarLenOfFiveBytes", OneTrack({ 0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1 }),
            "track 1: variable-length number longer than 4 bytes at offset 22" },
        { "VarLenCutShort", OneTrack({ 0x00, 0x90, 60, 1, 0x81 }),
            "track 1: the event at offset 26 runs past the end of the track" },
        { "ChannelMessageCutShort", OneTrack({ 0x00, 0x90, 60 }),
            "track 1: the event at offset 23 runs past the end of the track" },
        { "MetaLengthPastTheTrack", OneTrack({ 0x00, 0xFF, 0x01, 0x10, 'a' }),
            "track 1: the event at offset 23 runs past the end of the track" },
        { "MetaWithoutType", OneTrack({ 0x00, 0xFF }),
            "track 1: the event at offset 23 runs past the end of the track" },
        { "SysexLengthPastTheTrack", OneTrack({ 0x00, 0xF0, 0x05, 1, 2 }),
            "track 1: the event at offset 23 runs past the end of the track" },
        { "SystemCommonCutShort", OneTrack({ 0x00, 0xF2, 1 }),
            "track 1: the event at offset 23 runs past the end of the track" },
        { "DeltaWithoutEvent", OneTrack({ 0x00, 0x90, 60, 1, 0x10 }),
            "track 1: the event at offset 27 runs past the end of the track" },
        { "RunningStatusWithNoStatus", OneTrack({ 0x00, 0x3C, 0x40 }),
            "track 1: running status with no previous status at offset 23" },
        { "DataByteWithHighBit", OneTrack({ 0x00, 0x90, 0x3C, 0x90 }),
            "track 1: data byte 0x90 with its high bit set at offset 25" },
        // Track 1 is 8 bytes long, so track 2's events start at offset 38.
        { "SecondTrackBroken",
            Cat({ Header(1, 2, 96), Track({ Ev(0, { 0x90, 60, 1 }), EndOfTrack() }),
                Chunk("MTrk", { 0x00, 0x3C }) }),
            "track 2: running status with no previous status at offset 39" },
    };

    // A slow tempo and the longest deltas: 4200 of them overflow a 64-bit count of time units.
    TBytes events = Tempo(0, 0xFFFFFF);
    // Worked numbers: 4200 deltas of 268435455 ticks come to about 1.13e12 ticks, and times the
    // tempo value 16777215 that is about 1.9e19, past 2^64 (about 1.8e19).
    for (int i = 0; i < 4200; ++i) {
        // 0x0FFFFFFF is the largest delta four variable-length bytes hold; the empty text meta
        // event FF 01 00 carries time and no sound.
        const TBytes e = Ev(0x0FFFFFFF, { 0xFF, 0x01, 0x00 });
        events.insert(events.end(), e.begin(), e.end());
    }
    // Appended after the list because its track is built in the loop above.
    cases.push_back({ "SongTooLongToTime", OneTrack(events), "the song is too long to be timed" });
    return cases;
}

} // namespace

TEST(MidiFileErrors, EachBrokenFileIsRefusedWithItsMessageAndLeavesNothing)
{
    // A one-track file with a single note at tick 96 that reads, loaded before each broken input.
    const TBytes good = Smf(0, 96, { Track({ Ev(96, { 0x90, 60, 1 }), EndOfTrack() }) });
    for (const RErrorCase& c : ErrorCases()) {
        SCOPED_TRACE(c.Name);
        TMidiFile f;
        ASSERT_TRUE(f.LoadFromMemory(good)); // a previous song must not survive the failure
        const TStatus read = f.LoadFromMemory(c.File);
        EXPECT_FALSE(read);
        // Every case, whatever its cause, gives BadFormat; only the text tells them apart.
        EXPECT_EQ(read.Code(), TErrorCode::BadFormat);
        EXPECT_EQ(read.Text(), c.Message);
        // All four checks together show the earlier song is gone: no flag, events, length or track
        // count remain.
        EXPECT_FALSE(f.Loaded());
        EXPECT_TRUE(f.Events().empty());
        EXPECT_EQ(f.LengthMs(), 0.0);
        EXPECT_EQ(f.TrackCount(), 0);
    }
}

// Every proper prefix of a valid file is a truncated file: none may crash and each is
// refused, whether the cut falls in the header, a chunk header, an event or between tracks.
TEST(MidiFileErrors, EveryTruncationOfAValidFileIsRefused)
{
    // Built so cuts land in every kind of field: a tempo and a text meta event, an end of track
    // with delta 96, a three-byte delta (0x4000), a running-status note with no status byte, a
    // system exclusive message and a second track.
    const TBytes file = Smf(1, 96,
        { Track({ Tempo(0, 400000), Ev(0, { 0xFF, 0x03, 0x02, 'h', 'i' }), EndOfTrack(96) }),
            Track({ Ev(0, { 0xC0, 1 }), Ev(0x4000, { 0x90, 60, 100 }), Ev(0, { 62, 100 }),
                Ev(0, { 0xF0, 0x03, 1, 2, 0xF7 }), Ev(96, { 0x80, 60, 0 }), EndOfTrack() }) });
    TMidiFile whole;
    // The whole file must read first, so each refusal below comes from the cut alone.
    const TStatus read = whole.LoadFromMemory(file);
    ASSERT_TRUE(read) << read.Text();
    // n starts at 0, so the empty input is included, and stops one byte short of the whole file.
    for (size_t n = 0; n < file.size(); ++n) {
        SCOPED_TRACE(n);
        TMidiFile f;
        const TStatus cut = f.LoadFromMemory(std::span(file.data(), n));
        EXPECT_FALSE(cut);
        // Each refusal must come with a reason, whichever part was cut.
        EXPECT_FALSE(cut.Text().empty());
        EXPECT_TRUE(f.Events().empty());
    }
}
