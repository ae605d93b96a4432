// The installed plugin against velotone-render: at 44.1 kHz the same song gives the same samples
// for every host block length, with and without an override table, fixture and corpus songs; a
// state saved and restored into a fresh instance plays the same; at 48 kHz the level and
// spectrum agree and the reported latency is where the sound comes out.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>

#include <gtest/gtest.h>

#include "RenderFixtures.h"
#include "lv2/Lv2Playback.h"
#include "lv2/SignalMeasures.h"
#include "support/TestSupport.h"

namespace velotone::test {
namespace {

namespace fs = std::filesystem;

// Small (6 MB) and quick to load; Debian's timgm6mb-soundfont.
const char* const GmSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const uint32_t HostBlocks[] = { 64, 1000, 4096 };

// Under the sanitizers every instance is slow to start (it opens the system's 140 MB General MIDI
// SoundFont before its state is restored), so the corpus part plays one song, with and without
// the override table, for a shorter while.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

#define VELOTONE_REQUIRE_PLUGIN()                                                                            \
    do {                                                                                                     \
        if (!TLv2World::Get().Plugin())                                                                      \
            GTEST_SKIP() << TLv2World::Get().Problem() << " (the lv2_install_bundle test installs it)";      \
    } while (0)

struct RSongCase {
    std::string Name;
    fs::path Song;
    fs::path Font;
    fs::path Overrides; // empty: none
    double Seconds;
};

// The suite's own inputs, written once: two SoundFonts, an override table and a song.
class TFixtureFiles {
public:
    TFixtureFiles()
    {
        // The default font: a looped sine with a short release; program 0 and 1.
        TSf2Builder font;
        const int sine = font.AddSample(
            { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
        const int high = font.AddSample(
            { .Name = "high", .Frames = TSf2Builder::Sine(4400, 50), .LoopStart = 100, .LoopEnd = 4100 });
        // 54 sampleModes (1: loop), 38 releaseVolEnv (-2400: 0.25 s), 34 attackVolEnv.
        const int sineInst = font.AddInstrument(
            { "sine", { { { TSf2Gen::Set(54, 1), TSf2Gen::Set(38, -2400), TSf2Gen::Sample(sine) } } } });
        const int highInst = font.AddInstrument({ "high",
            { { { TSf2Gen::Set(54, 1), TSf2Gen::Set(38, -1200), TSf2Gen::Set(34, -3600),
                TSf2Gen::Sample(high) } } } });
        font.AddPreset({ "Sine", 0, 0, { { { TSf2Gen::Inst(sineInst) } } } });
        font.AddPreset({ "High", 0, 1, { { { TSf2Gen::Inst(highInst) } } } });
        font.WriteTo(Dir / "font.sf2");
        // The override font: the same tone with a longer release.
        SineFont(-600).WriteTo(Dir / "other.sf2");
        std::ofstream(Dir / "overrides.ini")
            << "[Bank 0 Override]\n1=" << (Dir / "other.sf2").string() << "|Sine|000:000|-6\n";

        // Notes on two channels at times that fall inside and across the engine's blocks,
        // a program change, a bend, pan, volume, the sustain pedal and overlapping keys.
        WriteSong(Dir / "song.mid",
            {
                { 0, 0x90, 60, 100 },
                { 7, 0xC1, 1, 0 },
                { 15, 0x91, 67, 90 },
                { 120, 0xB0, 10, 20 },
                { 250, 0x80, 60, 0 },
                { 333, 0xE1, 0x00, 0x50 },
                { 400, 0x90, 64, 70 },
                { 401, 0xB1, 7, 60 },
                { 500, 0xB0, 64, 127 },
                { 600, 0x80, 64, 0 },
                { 661, 0x90, 72, 127 },
                { 700, 0x91, 67, 80 },
                { 702, 0x81, 67, 0 },
                { 900, 0xB0, 64, 0 },
                { 1000, 0x80, 72, 0 },
                { 1200, 0x81, 67, 0 },
                { 1323, 0x90, 48, 110 },
                { 1500, 0x80, 48, 0 },
            },
            2000);
    }
    fs::path operator/(const std::string& Name) const { return Dir / Name; }

private:
    TTempDir Dir;
};

const TFixtureFiles& Fixtures()
{
    static const TFixtureFiles files;
    return files;
}

TMidiFile LoadSong(const fs::path& Path)
{
    TMidiFile song;
    EXPECT_TRUE(song.LoadFromFile(Path)) << Path;
    return song;
}

// velotone-render of the case with its events at their sample frames, BlockFrames per block.
RWav RenderCase(const RSongCase& Case, uint32_t BlockFrames)
{
    TTempDir dir;
    TRenderOptions options;
    options.SongFile = Case.Song.string();
    options.SoundFontFile = Case.Font.string();
    options.SettingsFile = Case.Overrides.string();
    options.OutputFile = (dir / "out.wav").string();
    options.Seconds = Case.Seconds;
    options.FrameTiming = true;
    options.BlockMs = 0;
    for (int ms = 1; ms <= 100; ++ms)
        if (static_cast<uint32_t>(ms) * 441u / 10u == BlockFrames)
            options.BlockMs = ms;
    EXPECT_NE(options.BlockMs, 0) << "no block length in ms gives " << BlockFrames << " frames";
    TRecordingMessageSink messages;
    TLogCapture log;
    const RRenderResult r = RenderSong(options);
    EXPECT_EQ(r.Exit, RenderExitOk) << ::testing::PrintToString(messages.Texts());
    return r.Wav;
}

// Sets the case's SoundFont and override table on a first instance through patch:Set, waits for
// the worker, and saves its state into Dir: the session a host would reload.
void SaveCaseState(const RSongCase& Case, const fs::path& Dir, double Rate = 44100.0)
{
    TLv2Instance plugin({ .Rate = Rate, .MaxBlock = 4096, .Worker = TWorkerMode::Thread });
    ASSERT_TRUE(plugin.Ok()) << plugin.Problem();
    plugin.SetPath(SoundFontParameter, Case.Font.string());
    plugin.SetPath(OverridesParameter, Case.Overrides.string());
    std::vector<float> left, right;
    plugin.Run(256, {}, left, right);
    plugin.WaitForWorker();
    plugin.Run(256, {}, left, right); // delivers the worker's replies
    ASSERT_TRUE(plugin.SaveState(Dir.string()));
}

// A fresh instance with the state of Dir, played in blocks of HostBlock.
RPlayed PlayCase(const RSongCase& Case, const fs::path& StateDir, uint32_t HostBlock, TWorkerMode Worker,
    double Rate = 44100.0)
{
    TLv2Instance plugin({ .Rate = Rate, .MaxBlock = 4096, .Worker = Worker });
    EXPECT_TRUE(plugin.Ok()) << plugin.Problem();
    if (!plugin.Ok())
        return {};
    EXPECT_TRUE(plugin.RestoreState(StateDir.string()));
    const TMidiFile song = LoadSong(Case.Song);
    return PlaySong(plugin, SongFrames(song, Rate), static_cast<uint64_t>(Case.Seconds * Rate), HostBlock);
}

// Every host block length against one render; the render's block is the plugin's latency.
// Sets Checksum to the render's.
void ExpectSameAsRender(const RSongCase& Case, uint64_t& Checksum)
{
    Checksum = 0;
    SCOPED_TRACE(Case.Name);
    TTempDir state;
    SaveCaseState(Case, state.Path());
    std::map<uint32_t, RWav> renders; // by engine block
    for (const uint32_t block : HostBlocks) {
        SCOPED_TRACE("host block " + std::to_string(block));
        const RPlayed played = PlayCase(Case, state.Path(), block, TWorkerMode::Inline);
        ASSERT_GT(played.Latency, 0u) << "the plugin reports no latency";
        EXPECT_TRUE(played.LatencySteady);
        if (!renders.count(played.Latency))
            renders[played.Latency] = RenderCase(Case, played.Latency);
        const RWav& render = renders[played.Latency];
        ASSERT_EQ(render.Frames(), static_cast<size_t>(Case.Seconds * 44100));
        const RSampleCompare c = CompareWithRender(played, render);
        EXPECT_EQ(c.Frames, render.Frames());
        EXPECT_EQ(c.Differing, 0u) << c.Describe();
        EXPECT_EQ(c.OffGrid, 0u) << c.Describe();
        EXPECT_GT(Rms(render, 0, render.Frames()), 30.0) << "the render is silent: nothing was compared";
        ::testing::Test::RecordProperty(Case.Name + "_" + std::to_string(block), c.Describe());
    }
    if (!renders.empty())
        Checksum = test::Checksum(renders.begin()->second);
}

TEST(Lv2SameSound, FixtureSongIsBitIdenticalForEveryHostBlock)
{
    VELOTONE_REQUIRE_PLUGIN();
    const TFixtureFiles& f = Fixtures();
    uint64_t plain = 0, overridden = 0;
    ExpectSameAsRender({ "fixture", f / "song.mid", f / "font.sf2", {}, 2.0 }, plain);
    ExpectSameAsRender(
        { "fixture-overrides", f / "song.mid", f / "font.sf2", f / "overrides.ini", 2.0 }, overridden);
    EXPECT_NE(plain, overridden) << "the override table changed nothing";
}

TEST(Lv2SameSound, CorpusSongsAreBitIdenticalForEveryHostBlock)
{
    VELOTONE_REQUIRE_PLUGIN();
    VELOTONE_REQUIRE_CORPUS();
    if (!fs::exists(GmSoundFont))
        GTEST_SKIP() << GmSoundFont << " not installed (Debian package timgm6mb-soundfont)";
    const fs::path midi = CorpusDir() / "midi";
    const fs::path piano = CorpusDir() / "sf2" / "florestan-subset.sf2";
    // Program 1 (the bright piano of city_blues's channel 1) from another SoundFont, 3 dB down.
    TTempDir dir;
    const fs::path overrides = dir / "overrides.ini";
    std::ofstream(overrides) << "[Bank 0 Override]\n1=" << piano.string() << "|Piano|000:000|-3\n";
    const double seconds = Sanitized ? 2.0 : 4.0;
    const RSongCase cases[] = {
        { "city_blues", midi / "openmsx/city_blues_redfarn.mid", GmSoundFont, {},
            seconds }, // drums, bends, pans
        { "city_blues-overrides", midi / "openmsx/city_blues_redfarn.mid", GmSoundFont, overrides, seconds },
        { "multichannel_chords", midi / "jazz-soft/test-multichannel-chords-0.mid", GmSoundFont, {}, 3.0 },
        { "d_bunny", midi / "freedoom/d_bunny.mid", GmSoundFont, {}, 3.0 }, // many voices at once
    };
    std::map<std::string, uint64_t> checksums;
    for (const RSongCase& c : std::span(cases, Sanitized ? 2 : std::size(cases))) {
        if (!fs::exists(c.Song) || (!c.Overrides.empty() && !fs::exists(piano))) {
            ADD_FAILURE() << "missing from the corpus: " << c.Song << " or " << piano;
            continue;
        }
        ExpectSameAsRender(c, checksums[c.Name]);
    }
    EXPECT_NE(checksums["city_blues"], checksums["city_blues-overrides"])
        << "the override table changed nothing";
}

// A state saved after patch:Set, restored into a fresh instance whose worker is a thread of the
// host: the same samples as the render, so the SoundFont and the table came back.
TEST(Lv2SameSound, RestoredStateOnAThreadedWorkerPlaysTheSame)
{
    VELOTONE_REQUIRE_PLUGIN();
    const TFixtureFiles& f = Fixtures();
    const RSongCase c { "fixture-overrides", f / "song.mid", f / "font.sf2", f / "overrides.ini", 2.0 };
    TTempDir first, second;
    SaveCaseState(c, first.Path());
    // Saved again from an instance that only restored it: the state survives a round trip.
    {
        TLv2Instance plugin({ .Worker = TWorkerMode::Thread });
        ASSERT_TRUE(plugin.Ok()) << plugin.Problem();
        ASSERT_TRUE(plugin.RestoreState(first.Path().string()));
        ASSERT_TRUE(plugin.SaveState(second.Path().string()));
    }
    const RPlayed played = PlayCase(c, second.Path(), 1000, TWorkerMode::Thread);
    ASSERT_GT(played.Latency, 0u);
    const RWav render = RenderCase(c, played.Latency);
    const RSampleCompare cmp = CompareWithRender(played, render);
    EXPECT_EQ(cmp.Differing, 0u) << cmp.Describe();
    EXPECT_EQ(cmp.Frames, render.Frames());
}

// At 48 kHz the plugin resamples: not the same samples, but the same music at the same level
// and spectrum, and the sound comes out the reported latency after the event.
TEST(Lv2SameSound, At48kHzLevelSpectrumAndLatencyAgree)
{
    VELOTONE_REQUIRE_PLUGIN();
    const TFixtureFiles& f = Fixtures();
    const RSongCase c { "fixture-48k", f / "song.mid", f / "font.sf2", {}, 2.0 };
    TTempDir state;
    SaveCaseState(c, state.Path(), 48000.0);
    TLv2Instance plugin({ .Rate = 48000.0, .MaxBlock = 4096, .Worker = TWorkerMode::Inline });
    ASSERT_TRUE(plugin.Ok()) << plugin.Problem();
    ASSERT_TRUE(plugin.RestoreState(state.Path().string()));
    const TMidiFile song = LoadSong(c.Song);
    // Played without taking the latency off: the onset shows where the sound really is.
    std::vector<RTimedMidi> events = SongFrames(song, 48000.0);
    const RPlayed raw = PlaySong(plugin, events, 2 * 48000, 1000);
    const uint32_t reported = raw.Latency;
    ASSERT_GT(reported, 0u);
    EXPECT_TRUE(raw.LatencySteady);

    const RWav render = RenderCase(c, 661);
    ASSERT_GT(render.Frames(), 0u);
    std::vector<float> renderLeft(render.Frames());
    for (size_t i = 0; i < render.Frames(); ++i)
        renderLeft[i] = static_cast<float>(render.Left(i)) / 32767.0f;

    // Latency: the first note starts at frame 0 of the render; the plugin's output, taken
    // without compensation, must start where the reported latency says (within 0.25 ms: the
    // resampler's filter rings a few frames ahead of its centre).
    TLv2Instance fresh({ .Rate = 48000.0, .MaxBlock = 4096, .Worker = TWorkerMode::Inline });
    ASSERT_TRUE(fresh.RestoreState(state.Path().string()));
    std::vector<float> left, right;
    std::vector<RLv2Midi> block;
    size_t next = 0;
    for (uint64_t at = 0; at < 48000; at += 1000) {
        block.clear();
        for (; next < events.size() && events[next].Frame < at + 1000; ++next) {
            RLv2Midi m = events[next].Message;
            m.Frame = static_cast<uint32_t>(events[next].Frame - at);
            block.push_back(m);
        }
        fresh.Run(1000, block, left, right);
    }
    const double renderOnset = OnsetFrame(renderLeft, 0.01) * 48000.0 / 44100.0;
    const double pluginOnset = OnsetFrame(left, 0.01);
    EXPECT_NEAR(pluginOnset - renderOnset, static_cast<double>(reported), 12.0)
        << "reported latency " << reported << " frames at 48 kHz";
    RecordProperty("latency_48k",
        "reported " + std::to_string(reported) + " frames, sound after "
            + std::to_string(pluginOnset - renderOnset) + " frames");

    // Level within 0.5 dB, and each third-octave band within 30 dB of the loudest within 1 dB.
    const double renderLevel = RmsDb(renderLeft);
    const double pluginLevel = RmsDb(raw.Left);
    EXPECT_NEAR(pluginLevel, renderLevel, 0.5);
    const std::vector<double> a = ThirdOctaveBandsDb(renderLeft, 44100.0);
    const std::vector<double> b = ThirdOctaveBandsDb(raw.Left, 48000.0);
    ASSERT_EQ(a.size(), b.size());
    const double loudest = *std::max_element(a.begin(), a.end());
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] < loudest - 30.0)
            continue;
        EXPECT_NEAR(b[i], a[i], 1.0) << "band " << i << " (" << ThirdOctaveCentreHz(i) << " Hz)";
        worst = std::max(worst, std::fabs(b[i] - a[i]));
    }
    RecordProperty("level_48k",
        "render " + std::to_string(renderLevel) + " dB, plugin " + std::to_string(pluginLevel)
            + " dB, largest band difference " + std::to_string(worst) + " dB");
}

} // namespace
} // namespace velotone::test
