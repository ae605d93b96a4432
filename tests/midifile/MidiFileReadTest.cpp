// Files that read: each case builds a small file and lists every message it must yield,
// with its time, in order, and the song length.

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SmfBuilder.h"
#include "midifile/MidiFile.h"
#include "support/TestSupport.h"

using namespace velotone;
using namespace velotone::test;

namespace {

struct RExpected {
    double TimeMs;
    uint8_t Status, Data1, Data2;
    uint16_t Track;
    bool operator==(const RExpected&) const = default;
};

std::ostream& operator<<(std::ostream& Os, const RExpected& E)
{
    return Os << "{" << E.TimeMs << " ms, " << std::hex << int(E.Status) << " " << int(E.Data1) << " "
              << int(E.Data2) << std::dec << ", track " << E.Track << "}";
}

struct RReadCase {
    std::string Name;
    TBytes File;
    std::vector<RExpected> Events;
    double LengthMs;
};

std::vector<RExpected> Got(const TMidiFile& F)
{
    std::vector<RExpected> out;
    for (const RMidiFileEvent& e : F.Events()) {
        out.push_back({ e.TimeMs, e.Status, e.Data1, e.Data2, e.Track });
    }
    return out;
}

// A file with the bytes of every event of one track given as a single blob.
TBytes Format0(uint16_t Division, const TBytes& Events)
{
    return Cat({ Header(0, 1, Division), Chunk("MTrk", Events) });
}

std::vector<RReadCase> ReadCases()
{
    std::vector<RReadCase> cases;

    // 96 ticks per quarter at the default 120 bpm: a tick is 500/96 ms.
    cases.push_back({ "Format0ChannelMessagesOfTwoAndThreeBytes",
        Smf(0, 96,
            { Track({ Ev(0, { 0xC0, 0x05 }), Ev(0, { 0x90, 60, 100 }), Ev(96, { 0x80, 60, 64 }),
                Ev(0, { 0xD1, 0x33 }), Ev(48, { 0xE2, 0x00, 0x40 }), Ev(48, { 0xB3, 7, 90 }),
                Ev(0, { 0xA4, 61, 20 }), EndOfTrack(96) }) }),
        { { 0, 0xC0, 5, 0, 0 }, { 0, 0x90, 60, 100, 0 }, { 500, 0x80, 60, 64, 0 }, { 500, 0xD1, 0x33, 0, 0 },
            { 750, 0xE2, 0, 0x40, 0 }, { 1000, 0xB3, 7, 90, 0 }, { 1000, 0xA4, 61, 20, 0 } },
        1500 });

    cases.push_back({ "RunningStatusIsWrittenOutAsFullStatusBytes",
        Smf(0, 96,
            { Track({ Ev(0, { 0x91, 60, 100 }), Ev(0, { 64, 90 }), Ev(96, { 60, 0 }), Ev(0, { 64, 0 }),
                Ev(0, { 0xC2, 7 }), Ev(0, { 8 }), EndOfTrack() }) }),
        { { 0, 0x91, 60, 100, 0 }, { 0, 0x91, 64, 90, 0 }, { 500, 0x91, 60, 0, 0 }, { 500, 0x91, 64, 0, 0 },
            { 500, 0xC2, 7, 0, 0 }, { 500, 0xC2, 8, 0, 0 } },
        500 });

    // Text, sequencer-specific and SMPTE-offset metas, a system exclusive message and an
    // escaped F7 packet carry no messages; their time still counts, and running status
    // carries across them as files expect.
    cases.push_back({ "MetaAndSystemExclusiveEventsAreSkippedButTheirDeltasCount",
        Smf(0, 96,
            { Track({ Ev(0, { 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g' }), Ev(0, { 0x90, 60, 100 }),
                Ev(24, { 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7 }), Ev(24, { 62, 100 }),
                Ev(24, { 0xF7, 0x02, 0xF3, 0x01 }), Ev(0, { 0xFF, 0x54, 0x05, 0x60, 0, 0, 0, 0 }),
                Ev(24, { 0xFF, 0x7F, 0x00 }), Ev(0, { 60, 0 }), EndOfTrack() }) }),
        { { 0, 0x90, 60, 100, 0 }, { 250, 0x90, 62, 100, 0 }, { 500, 0x90, 60, 0, 0 } }, 500 });

    // 128 ticks per quarter: 128 ticks are 500 ms, so every delta below lands on an exact time.
    cases.push_back({ "DeltaTimesOfOneToFourBytes",
        Smf(0, 128,
            { Track({ Ev(0x7F, { 0x90, 1, 1 }), Ev(0x80 - 0x7F, { 0x90, 2, 2 }), Ev(0x3F80, { 0x90, 3, 3 }),
                Ev(0x1FC000, { 0x90, 4, 4 }), Ev(0x0FFFFFFF - 0x200000, { 0x90, 5, 5 }), EndOfTrack() }) }),
        { { 0x7F * 500.0 / 128, 0x90, 1, 1, 0 }, { 500, 0x90, 2, 2, 0 },
            { 0x4000 * 500.0 / 128, 0x90, 3, 3, 0 }, { 0x200000 * 500.0 / 128, 0x90, 4, 4, 0 },
            { 0x0FFFFFFF * 500.0 / 128, 0x90, 5, 5, 0 } },
        0x0FFFFFFF * 500.0 / 128 });

    // The tempo changes sit in the conductor track and in the drum track; both govern the
    // melody track: 120 bpm, then 240 bpm from tick 96, then 60 bpm from tick 192.
    cases.push_back({ "Format1TempoChangesOfAnyTrackTimeEveryTrack",
        Smf(1, 96,
            { Track({ Tempo(0, 500000), Tempo(96, 250000), EndOfTrack() }),
                Track({ Ev(0, { 0x90, 60, 1 }), Ev(96, { 0x90, 61, 1 }), Ev(96, { 0x90, 62, 1 }),
                    Ev(96, { 0x90, 63, 1 }), EndOfTrack() }),
                Track({ Tempo(192, 1000000), Ev(48, { 0x99, 36, 1 }), EndOfTrack(48) }) }),
        { { 0, 0x90, 60, 1, 1 }, { 500, 0x90, 61, 1, 1 }, { 750, 0x90, 62, 1, 1 }, { 1250, 0x99, 36, 1, 2 },
            { 1750, 0x90, 63, 1, 1 } },
        1750 });

    cases.push_back({ "SimultaneousEventsKeepTrackOrderThenFileOrder",
        Smf(1, 96,
            { Track({ Ev(96, { 0xB0, 7, 1 }), Ev(0, { 0xB0, 7, 2 }), EndOfTrack() }),
                Track({ Ev(0, { 0xB1, 7, 3 }), Ev(96, { 0xB1, 7, 4 }), Ev(0, { 0xB1, 7, 5 }), EndOfTrack() }),
                Track({ Ev(96, { 0xB2, 7, 6 }), EndOfTrack() }) }),
        { { 0, 0xB1, 7, 3, 1 }, { 500, 0xB0, 7, 1, 0 }, { 500, 0xB0, 7, 2, 0 }, { 500, 0xB1, 7, 4, 1 },
            { 500, 0xB1, 7, 5, 1 }, { 500, 0xB2, 7, 6, 2 } },
        500 });

    cases.push_back({ "Format0WithSeveralTracksIsMergedLikeFormat1",
        Smf(0, 96, { Track({ Ev(96, { 0x90, 60, 1 }), EndOfTrack() }), Track({ Ev(48, { 0x91, 61, 1 }) }) }),
        { { 250, 0x91, 61, 1, 1 }, { 500, 0x90, 60, 1, 0 } }, 500 });

    // Format 2: the second sequence starts where the first one ends (at its end-of-track),
    // and each keeps its own tempo.
    cases.push_back({ "Format2PlaysTracksOneAfterAnother",
        Smf(2, 96,
            { Track({ Tempo(0, 250000), Ev(0, { 0x90, 60, 1 }), Ev(96, { 0x80, 60, 0 }), EndOfTrack(96) }),
                Track({ Ev(0, { 0x90, 62, 1 }), Ev(96, { 0x80, 62, 0 }), EndOfTrack() }) }),
        { { 0, 0x90, 60, 1, 0 }, { 250, 0x80, 60, 0, 0 }, { 500, 0x90, 62, 1, 1 }, { 1000, 0x80, 62, 0, 1 } },
        1000 });

    // SMPTE: 25 frames of 40 ticks make a tick one millisecond; tempo changes do not apply.
    cases.push_back({ "SmpteDivisionCountsRealTimeAndIgnoresTempo",
        Smf(1, 0xE728,
            { Track({ Tempo(0, 100000), Ev(1, { 0x90, 60, 1 }), Ev(999, { 0x80, 60, 0 }), EndOfTrack() }) }),
        { { 1, 0x90, 60, 1, 0 }, { 1000, 0x80, 60, 0, 0 } }, 1000 });
    // 29.97 frames per second (the -29 code) with 100 ticks per frame.
    cases.push_back({ "SmpteDropFrameRunsAt29Point97FramesPerSecond",
        Smf(0, 0xE364, { Track({ Ev(2997, { 0x90, 60, 1 }) }) }),
        { { 2997.0 * 1001000 / 3000000, 0x90, 60, 1, 0 } }, 2997.0 * 1001000 / 3000000 });

    // A chunk of unknown type before the track is skipped by its length; a track may end
    // without an end-of-track event; bytes after the last track are ignored.
    cases.push_back({ "UnknownChunksMissingEndOfTrackAndTrailingBytesAreTolerated",
        Cat({ Header(0, 1, 96), Chunk("Junk", { 'n', 'o', 't', ' ', 'M', 'T', 'r', 'k' }),
            Chunk("MTrk", Ev(96, { 0x90, 60, 1 })), TBytes { 0x2A } }),
        { { 500, 0x90, 60, 1, 0 } }, 500 });

    // System common and real-time bytes do not belong in a file but appear in some; they are
    // skipped with the data bytes they have on the wire.
    cases.push_back({ "SystemCommonBytesInsideATrackAreSkipped",
        Format0(96,
            Cat({ Ev(0, { 0xF1, 0x7F }), Ev(0, { 0xF2, 0x7F, 0x7F }), Ev(0, { 0xF3, 0x01 }), Ev(0, { 0xF6 }),
                Ev(0, { 0xF8 }), Ev(0, { 0xFE }), Ev(96, { 0x90, 60, 1 }), EndOfTrack() })),
        { { 500, 0x90, 60, 1, 0 } }, 500 });

    // A RIFF RMID wrapper with another chunk (odd length, padded) before the data chunk.
    const TBytes smf = Smf(0, 96, { Track({ Ev(96, { 0x90, 60, 1 }), EndOfTrack() }) });
    const TBytes riffBody = Cat({ TBytes { 'R', 'M', 'I', 'D', 'I', 'N', 'F', 'O' }, Le32(3),
        TBytes { 1, 2, 3, 0 }, TBytes { 'd', 'a', 't', 'a' }, Le32(uint32_t(smf.size())), smf });
    cases.push_back({ "RiffRmidWrapperIsUnwrapped",
        Cat({ TBytes { 'R', 'I', 'F', 'F' }, Le32(uint32_t(riffBody.size())), riffBody }),
        { { 500, 0x90, 60, 1, 0 } }, 500 });

    return cases;
}

} // namespace

TEST(MidiFileRead, EveryCaseYieldsItsMessagesAtExactTimes)
{
    for (const RReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.Name);
        TMidiFile f;
        const TStatus read = f.LoadFromMemory(c.File);
        ASSERT_TRUE(read) << read.Text();
        EXPECT_TRUE(f.Loaded());
        EXPECT_EQ(Got(f), c.Events);
        EXPECT_EQ(f.LengthMs(), c.LengthMs);
    }
}

TEST(MidiFileRead, HeaderFactsAreReported)
{
    TMidiFile f;
    ASSERT_TRUE(f.LoadFromMemory(Smf(1, 480, { Track({ EndOfTrack() }), Track({ EndOfTrack() }) })));
    EXPECT_EQ(f.Format(), 1);
    EXPECT_EQ(f.TrackCount(), 2);
    EXPECT_EQ(f.Division(), 480);
    EXPECT_TRUE(f.Events().empty());
    EXPECT_EQ(f.LengthMs(), 0.0);
}

TEST(MidiFileRead, OnlyTheAnnouncedNumberOfTracksIsRead)
{
    TBytes file
        = Cat({ Header(1, 1, 96), Track({ Ev(0, { 0x90, 60, 1 }) }), Track({ Ev(0, { 0x91, 60, 1 }) }) });
    TMidiFile f;
    const TStatus read = f.LoadFromMemory(file);
    ASSERT_TRUE(read) << read.Text();
    ASSERT_EQ(f.Events().size(), 1u);
    EXPECT_EQ(f.Events()[0].Status, 0x90);
}

TEST(MidiFileRead, ATempoOfZeroIsIgnored)
{
    TMidiFile f;
    ASSERT_TRUE(f.LoadFromMemory(Smf(0, 96, { Track({ Tempo(0, 0), Ev(96, { 0x90, 60, 1 }) }) })));
    ASSERT_EQ(f.Events().size(), 1u);
    EXPECT_EQ(f.Events()[0].TimeMs, 500.0);
}

TEST(MidiFileRead, LoadingFromAFileGivesTheSameResultAndNamesTheFileInErrors)
{
    TTempDir dir;
    const auto good = dir / "good.mid";
    const TBytes bytes = Smf(0, 96, { Track({ Ev(96, { 0x90, 60, 1 }), EndOfTrack() }) });
    {
        std::FILE* out = std::fopen(good.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    TMidiFile f;
    const TStatus read = f.LoadFromFile(good);
    ASSERT_TRUE(read) << read.Text();
    ASSERT_EQ(f.Events().size(), 1u);

    const TStatus missing = f.LoadFromFile(dir / "missing.mid");
    EXPECT_EQ(missing.Code(), TErrorCode::Io);
    EXPECT_EQ(missing.Text().rfind((dir / "missing.mid").string() + ": cannot read the file (", 0), 0u)
        << missing.Text();
    EXPECT_TRUE(f.Events().empty());

    const auto text = dir / "text.mid";
    {
        std::FILE* out = std::fopen(text.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("not a midi file", out);
        std::fclose(out);
    }
    const TStatus refused = f.LoadFromFile(text);
    EXPECT_EQ(refused.Code(), TErrorCode::BadFormat);
    EXPECT_EQ(refused.Text(), text.string() + ": not a MIDI file (no MThd header)");
}
