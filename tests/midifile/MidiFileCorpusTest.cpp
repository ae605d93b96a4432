// Real files nobody here wrote, and our own demo song.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midifile/MidiFile.h"
#include "support/TestSupport.h"

using namespace velotone;
namespace fs = std::filesystem;

namespace {

std::vector<int> NoteOnKeys(const TMidiFile& F)
{
    std::vector<int> keys;
    for (const RMidiFileEvent& e : F.Events()) {
        if ((e.Status & 0xF0) == 0x90 && e.Data2 > 0) {
            keys.push_back(e.Data1);
        }
    }
    return keys;
}

const std::vector<int> CMajorScale = { 60, 62, 64, 65, 67, 69, 71, 72 };

} // namespace

// The deliberately broken files are refused with their reason; every other file reads.
TEST(MidiFileCorpus, EveryFileReadsExceptTheBrokenOnes)
{
    VELOTONE_REQUIRE_CORPUS();
    const fs::path root = test::CorpusDir() / "midi";
    const std::map<std::string, std::string> refused = {
        { "jazz-soft/test-empty-file.mid", "the file is empty" },
        { "jazz-soft/test-not-a-midi-file.mid", "not a MIDI file (no MThd header)" },
        { "jazz-soft/test-syx-7e-06-01-id-request.syx", "not a MIDI file (no MThd header)" },
        // A byte is missing inside the only track, so its chunk runs past the end of the file.
        { "jazz-soft/test-corrupt-file-missing-byte.mid",
            "track 1 is cut short: its chunk claims 246 bytes but only 245 remain" },
        // Cut at 64 KiB inside track 3 of 30: playing on would stop the song mid-way.
        { "edge/PiDamaged.mid",
            "track 3 is cut short: its chunk claims 1194067 bytes but only 65461 remain" },
    };
    size_t read = 0;
    std::set<std::string> seenRefused;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".mid" && ext != ".syx")) {
            continue;
        }
        const std::string name = fs::relative(entry.path(), root).generic_string();
        SCOPED_TRACE(name);
        TMidiFile f;
        const TStatus loaded = f.LoadFromFile(entry.path());
        if (auto it = refused.find(name); it != refused.end()) {
            seenRefused.insert(name);
            EXPECT_FALSE(loaded);
            EXPECT_EQ(loaded.Text(), entry.path().string() + ": " + it->second);
            EXPECT_TRUE(f.Events().empty());
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.Text();
        ++read;
        EXPECT_TRUE(std::is_sorted(f.Events().begin(), f.Events().end(),
            [](const RMidiFileEvent& A, const RMidiFileEvent& B) { return A.TimeMs < B.TimeMs; }));
        for (const RMidiFileEvent& e : f.Events()) {
            ASSERT_GE(e.Status, 0x80);
            ASSERT_LT(e.Status, 0xF0);
            ASSERT_LT(e.Data1, 0x80);
            ASSERT_LT(e.Data2, 0x80);
            ASSERT_LE(e.TimeMs, f.LengthMs());
        }
    }
    EXPECT_EQ(seenRefused.size(), refused.size());
    EXPECT_GT(read, 100u);
}

// Files that test one reading rule each: all of them must play a C major scale.
TEST(MidiFileCorpus, RuleTestFilesPlayTheirScale)
{
    VELOTONE_REQUIRE_CORPUS();
    const fs::path dir = test::CorpusDir() / "midi" / "jazz-soft";
    for (const char* name : { "test-running-status-metaevent.mid", "test-running-status-sysex.mid",
             "test-non-midi-track.mid", "test-illegal-message-all.mid", "test-illegal-message-f2-xx-xx.mid",
             "test-corrupt-file-extra-byte.mid", "test-vlq-4-byte.mid", "test-c-major-scale.mid" }) {
        SCOPED_TRACE(name);
        TMidiFile f;
        const TStatus read = f.LoadFromFile(dir / name);
        ASSERT_TRUE(read) << read.Text();
        EXPECT_EQ(NoteOnKeys(f), CMajorScale);
    }
}

TEST(MidiFileCorpus, Format2TracksPlayOneAfterAnother)
{
    VELOTONE_REQUIRE_CORPUS();
    TMidiFile f;
    const TStatus read
        = f.LoadFromFile(test::CorpusDir() / "midi" / "jazz-soft" / "test-2-tracks-type-2.mid");
    ASSERT_TRUE(read) << read.Text();
    EXPECT_EQ(f.Format(), 2);
    double lastOfFirst = 0.0;
    double firstOfSecond = f.LengthMs();
    for (const RMidiFileEvent& e : f.Events()) {
        if (e.Track == 0) {
            lastOfFirst = std::max(lastOfFirst, e.TimeMs);
        } else {
            firstOfSecond = std::min(firstOfSecond, e.TimeMs);
        }
    }
    EXPECT_LT(lastOfFirst, firstOfSecond);
    EXPECT_EQ(NoteOnKeys(f).size(), 16u);
}

TEST(MidiFileCorpus, TracksWithoutEndOfTrackAndOnlySystemExclusiveRead)
{
    VELOTONE_REQUIRE_CORPUS();
    TMidiFile f;
    const TStatus read = f.LoadFromFile(test::CorpusDir() / "midi" / "edge" / "SysExTest.mid");
    ASSERT_TRUE(read) << read.Text();
    EXPECT_EQ(f.TrackCount(), 3);
    EXPECT_TRUE(f.Events().empty());
}

// The demo song in examples/ (written by examples/make_demo.py) shows off the engine: it must
// keep drums on channel 10, a pitch bend, the sustain pedal, volume, pan, several programs and
// a tempo change.
TEST(DemoSong, ReadsAndHoldsWhatItShowsOff)
{
    TMidiFile f;
    const TStatus read = f.LoadFromFile(test::SourceDir() / "examples" / "demo.mid");
    ASSERT_TRUE(read) << read.Text();
    EXPECT_GE(f.LengthMs(), 30000.0);
    EXPECT_LE(f.LengthMs(), 45000.0);

    std::set<int> drumKeys;
    std::set<std::pair<int, int>> programs; // channel, program
    bool bendUp = false, bendDown = false, pedalDown = false, pedalUp = false, volume = false, pan = false;
    std::vector<double> hatTimes;
    for (const RMidiFileEvent& e : f.Events()) {
        const int channel = e.Status & 0x0F;
        switch (e.Status & 0xF0) {
        case 0x90:
            if (channel == 9 && e.Data2 > 0) {
                drumKeys.insert(e.Data1);
                if (e.Data1 == 42) {
                    hatTimes.push_back(e.TimeMs);
                }
            }
            break;
        case 0xC0:
            programs.insert({ channel, e.Data1 });
            break;
        case 0xE0: {
            const int bend = e.Data2 * 128 + e.Data1 - 8192;
            bendUp |= bend > 0;
            bendDown |= bend < 0;
            break;
        }
        case 0xB0:
            pedalDown |= e.Data1 == 64 && e.Data2 >= 64;
            pedalUp |= e.Data1 == 64 && e.Data2 < 64;
            volume |= e.Data1 == 7;
            pan |= e.Data1 == 10 && e.Data2 != 64;
            break;
        default:
            break;
        }
    }
    for (int key : { 36, 38, 42, 49 }) {
        EXPECT_TRUE(drumKeys.count(key)) << "drum key " << key;
    }
    EXPECT_GE(programs.size(), 4u);
    EXPECT_TRUE(bendUp || bendDown);
    EXPECT_TRUE(pedalDown && pedalUp);
    EXPECT_TRUE(volume);
    EXPECT_TRUE(pan);

    // Neighbouring eighth-note hats (under 400 ms apart at any tempo of the song) move
    // closer or further apart when the tempo changes.
    std::set<long> spacings;
    for (size_t i = 1; i < hatTimes.size(); ++i) {
        const double spacing = hatTimes[i] - hatTimes[i - 1];
        if (spacing < 400.0) {
            spacings.insert(std::lround(spacing));
        }
    }
    EXPECT_GE(spacings.size(), 2u);
}
