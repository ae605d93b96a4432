// Real songs nobody here wrote, played with a real General MIDI SoundFont: every output value
// is a sample, no voice outlives the song, and the level is that of music. Long songs are cut
// with a limit so the whole binary stays quick under the sanitizers.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "RenderFixtures.h"
#include "support/TestSupport.h"

namespace velotone::test {
namespace {

namespace fs = std::filesystem;

// Small (6 MB) and quick to load; Debian's timgm6mb-soundfont.
const char* const GmSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct RCorpusSong {
    const char* File; // under midi/
    double Seconds; // limit; 0 = to the end
    bool Reverb;
    int MinPeak = 1000; // about -30 dBFS
};

const RCorpusSong Songs[] = {
    { "jazz-soft/test-c-major-scale.mid", 0, true }, // the reverb tail rings out
    { "jazz-soft/test-control-40-damper.mid", 0, false }, // sustain pedal
    { "jazz-soft/test-multichannel-chords-0.mid", 0, false },
    { "jazz-soft/test-rpn-00-00-pitch-bend-range.mid", 6, false },
    { "jazz-soft/test-all-gm-sounds.mid", 6, true }, // a program change before every note
    { "piano/mond_1.mid", 8, true, 100 }, // pianissimo, dense pedal
    { "openmsx/city_blues_redfarn.mid", 8, true }, // drums, bends, pans
    { "freedoom/d_bunny.mid", 8, false }, // many voices at once
};

TEST(RenderCorpus, SongsGiveCleanOutputAtAMusicalLevel)
{
    VELOTONE_REQUIRE_CORPUS();
    if (!fs::exists(GmSoundFont))
        GTEST_SKIP() << GmSoundFont << " not installed (Debian package timgm6mb-soundfont)";
    TTempDir dir;
    TLogCapture log;
    TRecordingMessageSink messages;
    for (const RCorpusSong& song : Songs) {
        SCOPED_TRACE(song.File);
        const fs::path path = CorpusDir() / "midi" / song.File;
        if (!fs::exists(path)) {
            ADD_FAILURE() << "missing from the corpus: " << path;
            continue;
        }
        TRenderOptions options;
        options.SongFile = path.string();
        options.SoundFontFile = GmSoundFont;
        options.OutputFile = (dir / "out.wav").string();
        options.Seconds = song.Seconds;
        options.NoReverb = !song.Reverb;
        messages.Clear();
        const RRenderResult r = RenderSong(options);
        ASSERT_EQ(r.Exit, RenderExitOk) << ::testing::PrintToString(messages.Texts());
        EXPECT_EQ(messages.Count(), 0u) << ::testing::PrintToString(messages.Texts());
        EXPECT_FALSE(r.Report.CutVoices);
        if (song.Seconds == 0) {
            EXPECT_EQ(r.Report.VoicesAtEnd, 0);
            EXPECT_GE(r.Report.AudioMs, r.Report.SongMs);
            // Once the song is over only the decay is left: at most the voices' releases and
            // the reverb tail.
            EXPECT_LT(r.Report.AudioMs, r.Report.SongMs + 6000.0);
        } else {
            EXPECT_EQ(r.Wav.Frames(), static_cast<size_t>(song.Seconds * 44100));
        }
        const size_t frames = r.Wav.Frames();
        ASSERT_GT(frames, 0u);
        const int peak = std::max(Peak(r.Wav, 0, frames), 0);
        const double rms = Rms(r.Wav, 0, frames);
        EXPECT_GT(peak, song.MinPeak);
        EXPECT_GT(rms, 30.0);
        EXPECT_LT(rms, 12000.0);
        size_t clipped = 0;
        for (int16_t s : r.Wav.Samples)
            clipped += (s == 32767 || s == -32768) ? 1 : 0;
        EXPECT_LT(static_cast<double>(clipped), 0.001 * static_cast<double>(r.Wav.Samples.size()));
        RecordProperty(fs::path(song.File).stem().string(),
            "peak " + std::to_string(peak) + " rms " + std::to_string(static_cast<int>(rms)) + " voices "
                + std::to_string(r.Report.PeakVoices));
    }
}

} // namespace
} // namespace velotone::test
