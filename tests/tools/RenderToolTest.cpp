// velotone-render end to end on inputs the tests write: timing and pitch measured in the output,
// a recorded checksum, the settings file, and the file handling around the render.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "RenderFixtures.h"
#include "support/TestSupport.h"

namespace velotone::test {
namespace {

constexpr size_t AtMs(double Ms)
{
    return static_cast<size_t>(Ms * 44.1 + 0.5);
}

class RenderTool : public ::testing::Test {
protected:
    RenderTool()
    {
        SineFont().WriteTo(Dir / "sine.sf2");
        Options.SoundFontFile = (Dir / "sine.sf2").string();
        Options.SongFile = (Dir / "song.mid").string();
        Options.OutputFile = (Dir / "out.wav").string();
        Options.NoReverb = true;
        Options.BlockMs = 10;
    }

    TTempDir Dir;
    TRecordingMessageSink Messages;
    TLogCapture Log;
    TRenderOptions Options;
};

// A note held from 100 ms to 600 ms: silence before, a steady tone for 500 ms, then the
// release (200 ms here) and silence. Start and key-up fall on 10 ms block boundaries, and
// the held time comes from the two time stamps, so both edges are sharp to the frame.
TEST_F(RenderTool, HeldNoteSoundsItsLengthPlusItsRelease)
{
    constexpr int ReleaseTimecents = -2786; // 1200 * log2(0.2): 200 ms
    SineFont(ReleaseTimecents).WriteTo(Dir / "sine.sf2");
    WriteSong(Dir / "song.mid", { { 100, 0x90, 60, 127 }, { 600, 0x80, 60, 0 } });
    const RRenderResult r = RenderSong(Options);
    ASSERT_EQ(r.Exit, RenderExitOk) << ::testing::PrintToString(Messages.Texts());
    ASSERT_EQ(r.Wav.Channels, 2);
    ASSERT_EQ(r.Wav.Rate, 44100);

    EXPECT_EQ(Peak(r.Wav, 0, AtMs(100)), 0);
    EXPECT_GT(Peak(r.Wav, AtMs(100), AtMs(101)), 0) << "the note starts with its block";
    const double held = Rms(r.Wav, AtMs(110), AtMs(590));
    EXPECT_GT(held, 1000.0);
    for (double ms = 110; ms < 590; ms += 10) // steady while the key is down
        EXPECT_NEAR(Rms(r.Wav, AtMs(ms), AtMs(ms + 10)), held, held * 0.05) << ms;
    EXPECT_NEAR(Rms(r.Wav, AtMs(590), AtMs(600)), held, held * 0.05) << "still held just before key-up";
    // Released at key-up: the level falls block by block until the voice ends, which is before
    // the release time has run out (a voice stops once it is inaudible).
    size_t last = 0;
    for (size_t i = 0; i < r.Wav.Frames(); ++i)
        if (r.Wav.Left(i) != 0)
            last = i;
    EXPECT_GT(last, AtMs(640));
    EXPECT_LE(last, AtMs(600 + 200));
    double previous = held;
    for (double ms = 600; ms + 10 < static_cast<double>(last) / 44.1; ms += 10) {
        const double level = Rms(r.Wav, AtMs(ms), AtMs(ms + 10));
        EXPECT_LT(level, previous * 0.95) << ms;
        previous = level;
    }
    EXPECT_LT(Rms(r.Wav, AtMs(640), AtMs(650)), held * 0.25);
    // Without reverb the file ends one silent block after the block in which the voice ended.
    EXPECT_LE(r.Wav.Frames(), last + AtMs(20) + 1);
    EXPECT_EQ(r.Report.VoicesAtEnd, 0);
    EXPECT_EQ(r.Report.PeakVoices, 1);
    EXPECT_EQ(r.Report.SongMs, 600.0);
}

TEST_F(RenderTool, KeyAboveOrBelowTheRootShiftsThePitchByOctaves)
{
    struct RCase {
        uint8_t Key;
        double Hz;
    };
    for (const RCase c :
        { RCase { 60, 441.0 }, RCase { 72, 882.0 }, RCase { 48, 220.5 }, RCase { 84, 1764.0 } }) {
        SCOPED_TRACE(static_cast<int>(c.Key));
        WriteSong(Dir / "song.mid", { { 0, 0x90, c.Key, 100 }, { 500, 0x80, c.Key, 0 } });
        const RRenderResult r = RenderSong(Options);
        ASSERT_EQ(r.Exit, RenderExitOk);
        EXPECT_NEAR(Frequency(r.Wav, AtMs(50), AtMs(450)), c.Hz, c.Hz * 0.002);
    }
}

// Bank select, program change and note at the same instant, as a sequencer sends them to pick
// a variation: the note plays the selected bank's preset (8:4, an octave above 0:4).
TEST_F(RenderTool, BankSelectThenProgramChangeThenNotePlaysTheBanksPreset)
{
    TSf2Builder b;
    const int low = b.AddSample(
        { .Name = "low", .Frames = TSf2Builder::Sine(4400, 100), .LoopStart = 100, .LoopEnd = 4100 });
    const int high = b.AddSample(
        { .Name = "high", .Frames = TSf2Builder::Sine(4400, 50), .LoopStart = 100, .LoopEnd = 4100 });
    for (const auto& [sample, bank] : { std::pair { low, 0 }, std::pair { high, 8 } }) {
        const int i = b.AddInstrument({ "i", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(sample) } } } });
        b.AddPreset({ bank ? "Variation" : "Plain", 4, uint16_t(bank), { { { TSf2Gen::Inst(i) } } } });
    }
    b.WriteTo(Dir / "banks.sf2");
    Options.SoundFontFile = (Dir / "banks.sf2").string();
    WriteSong(Dir / "song.mid",
        { { 0, 0xB0, 0, 8 }, { 0, 0xC0, 4, 0 }, { 0, 0x90, 60, 100 }, { 500, 0x80, 60, 0 } });
    const RRenderResult r = RenderSong(Options);
    ASSERT_EQ(r.Exit, RenderExitOk) << ::testing::PrintToString(Messages.Texts());
    EXPECT_NEAR(Frequency(r.Wav, AtMs(50), AtMs(450)), 882.0, 2.0);
}

// A small song over a small SoundFont: three programs, a drum kit, controllers, pitch bend,
// sustain pedal and the reverb at its defaults, reduced to one checksum of the samples.
//
// How the checksum was made: this test was run on x86-64 Linux (GCC, glibc libm) and the
// value it printed was recorded. The same value came out of Debug, ASan+UBSan, TSan and
// Release builds. When an intended change to the engine moves it, listen to the file (keep
// it with a breakpoint, or render the same inputs with velotone-render), then record the
// new value with the reason in the commit message.
TEST_F(RenderTool, FixtureSongGivesTheRecordedChecksum)
{
    constexpr uint64_t GoldenChecksum = 0x6500a9e54bbc890eull;
    TSf2Builder b;
    const int sine = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    std::vector<int16_t> square(4000);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 40) % 2 ? 9000 : -9000;
    const int sq = b.AddSample({ .Name = "square", .Frames = square, .LoopStart = 80, .LoopEnd = 3920 });
    std::vector<int16_t> click(3000);
    uint32_t seed = 7;
    for (size_t i = 0; i < click.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        click[i]
            = static_cast<int16_t>(static_cast<int>(seed >> 17) * static_cast<int>(3000 - i) / 3000 - 8192);
    }
    const int drum = b.AddSample({ .Name = "click", .Frames = click });
    const int iSine = b.AddInstrument(
        { "sine", { { { TSf2Gen::Set(54, 1), TSf2Gen::Set(38, -3986), TSf2Gen::Sample(sine) } } } });
    // 8 initialFilterFc, 9 initialFilterQ, 36 holdVolEnv... a filtered square with a decay.
    const int iSquare = b.AddInstrument({ "square",
        { { { TSf2Gen::Set(8, 8000), TSf2Gen::Set(9, 100), TSf2Gen::Set(36, -3000), TSf2Gen::Set(37, 300),
            TSf2Gen::Set(54, 1), TSf2Gen::Sample(sq) } } } });
    const int iDrum = b.AddInstrument({ "click", { { { TSf2Gen::Sample(drum) } } } });
    b.AddPreset({ "Sine", 0, 0, { { { TSf2Gen::Inst(iSine) } } } });
    b.AddPreset({ "Square", 1, 0, { { { TSf2Gen::Inst(iSquare) } } } });
    b.AddPreset({ "Kit", 0, 128, { { { TSf2Gen::Inst(iDrum) } } } });
    b.WriteTo(Dir / "golden.sf2");

    WriteSong(Dir / "song.mid",
        {
            { 0, 0xC1, 1, 0 },
            { 0, 0xB1, 10, 20 }, // square, panned left
            { 0, 0x90, 60, 100 },
            { 0, 0x90, 64, 90 },
            { 0, 0x90, 67, 80 }, // sine chord
            { 0, 0x99, 36, 127 },
            { 250, 0x99, 38, 90 },
            { 500, 0x99, 36, 110 }, // clicks
            { 120, 0x91, 72, 100 },
            { 200, 0xE1, 0x00, 0x50 },
            { 300, 0xE1, 0x00, 0x30 },
            { 380, 0x81, 72, 0 },
            { 300, 0xB0, 64, 127 }, // pedal down
            { 400, 0x80, 60, 0 },
            { 400, 0x80, 64, 0 },
            { 400, 0x80, 67, 0 }, // held by the pedal
            { 450, 0xB0, 7, 60 },
            { 700, 0xB0, 64, 0 }, // volume down, pedal up
            { 720, 0x91, 55, 127 },
            { 900, 0x81, 55, 0 },
        },
        1000);
    Options.SoundFontFile = (Dir / "golden.sf2").string();
    Options.NoReverb = false;
    Options.BlockMs = 15;
    const RRenderResult r = RenderSong(Options);
    ASSERT_EQ(r.Exit, RenderExitOk) << ::testing::PrintToString(Messages.Texts());
    EXPECT_GT(Peak(r.Wav, 0, r.Wav.Frames()), 3000);
    EXPECT_EQ(Checksum(r.Wav), GoldenChecksum)
        << std::hex << "0x" << Checksum(r.Wav) << std::dec << " over " << r.Wav.Frames() << " frames";
    // The same inputs give the same file.
    EXPECT_EQ(Checksum(RenderSong(Options).Wav), Checksum(r.Wav));
}

// A settings file supplies the reverb controls and the override table: its reverb switch
// turns the reverb off as --no-reverb does, and a bank 0 override plays program 0 from
// another file (here a sine an octave higher).
TEST_F(RenderTool, SettingsFileGivesTheReverbAndTheOverrideTable)
{
    TSf2Builder high;
    const int s = high.AddSample(
        { .Name = "high", .Frames = TSf2Builder::Sine(4400, 50), .LoopStart = 100, .LoopEnd = 4100 });
    const int i = high.AddInstrument({ "high", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    high.AddPreset({ "High", 5, 0, { { { TSf2Gen::Inst(i) } } } });
    high.WriteTo(Dir / "high.sf2");
    WriteSong(Dir / "song.mid", { { 0, 0x90, 60, 100 }, { 500, 0x80, 60, 0 } });

    Options.NoReverb = false;
    const RRenderResult wet = RenderSong(Options);
    Options.NoReverb = true;
    const RRenderResult dry = RenderSong(Options);
    ASSERT_EQ(wet.Exit, RenderExitOk);
    ASSERT_EQ(dry.Exit, RenderExitOk);
    ASSERT_NE(Checksum(wet.Wav), Checksum(dry.Wav));
    EXPECT_NEAR(Frequency(dry.Wav, AtMs(50), AtMs(450)), 441.0, 1.0);

    Options.NoReverb = false;
    Options.SettingsFile = (Dir / "velotone.ini").string();
    std::ofstream(Options.SettingsFile) << "[Reveeerb]\nState=0\n";
    const RRenderResult offByFile = RenderSong(Options);
    ASSERT_EQ(offByFile.Exit, RenderExitOk);
    EXPECT_EQ(Checksum(offByFile.Wav), Checksum(dry.Wav));

    std::ofstream(Options.SettingsFile)
        << "[Reveeerb]\nState=0\n[Bank 0 Override]\n0=" << (Dir / "high.sf2").string() << "|High|000:005|0\n";
    const RRenderResult overridden = RenderSong(Options);
    ASSERT_EQ(overridden.Exit, RenderExitOk) << ::testing::PrintToString(Messages.Texts());
    EXPECT_NEAR(Frequency(overridden.Wav, AtMs(50), AtMs(450)), 882.0, 2.0);
}

// With no -f the settings file's "Default SoundFont" is played.
TEST_F(RenderTool, SettingsFileNamesTheDefaultSoundFont)
{
    WriteSong(Dir / "song.mid", { { 0, 0x90, 72, 100 }, { 300, 0x80, 72, 0 } });
    Options.SoundFontFile.clear();
    Options.SettingsFile = (Dir / "velotone.ini").string();
    std::ofstream(Options.SettingsFile)
        << "[Files]\nDefault SoundFont=" << (Dir / "sine.sf2").string() << "\n";
    const RRenderResult r = RenderSong(Options);
    ASSERT_EQ(r.Exit, RenderExitOk) << ::testing::PrintToString(Messages.Texts());
    EXPECT_EQ(r.Report.SoundFont, (Dir / "sine.sf2").string());
    EXPECT_NEAR(Frequency(r.Wav, AtMs(50), AtMs(250)), 882.0, 2.0);
}

TEST_F(RenderTool, LimitCutsTheAudio)
{
    WriteSong(Dir / "song.mid", { { 0, 0x90, 60, 100 }, { 3000, 0x80, 60, 0 } });
    Options.Seconds = 0.25;
    const RRenderResult cut = RenderSong(Options);
    ASSERT_EQ(cut.Exit, RenderExitOk);
    EXPECT_EQ(cut.Wav.Frames(), AtMs(250));
    EXPECT_TRUE(cut.Report.CutByLimit);
    EXPECT_EQ(cut.Report.VoicesAtEnd, 1);
    EXPECT_FALSE(std::filesystem::exists(Options.OutputFile + ".part"));
}

} // namespace
} // namespace velotone::test
