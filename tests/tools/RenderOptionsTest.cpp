/*
 * Checks how ParseRenderOptions reads a velotone-render command line: values in any order,
 * defaults when they are absent, refusals with a message, and --help alone. Also checks how
 * TRenderSession maps an event's millisecond time to a 44.1 kHz frame and back.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "RenderOptions.h"
#include "RenderSession.h"

namespace velotone {
namespace {

TEST(RenderCommandLine, TakesSongOutputAndEveryOptionInAnyOrder)
{
    auto o = ParseRenderOptions({ "-o", "out.wav", "--block-ms", "30", "song.mid", "-f", "gm.sf2",
        "--no-reverb", "--settings", "v.ini", "--seconds", "2.5", "-v", "--threads", "1", "--frame-timing" });
    ASSERT_TRUE(o) << o.Text();
    EXPECT_EQ(o->SongFile, "song.mid");
    EXPECT_EQ(o->OutputFile, "out.wav");
    EXPECT_EQ(o->SoundFontFile, "gm.sf2");
    EXPECT_EQ(o->SettingsFile, "v.ini");
    EXPECT_TRUE(o->NoReverb);
    EXPECT_TRUE(o->Verbose);
    EXPECT_EQ(o->BlockMs, 30);
    EXPECT_EQ(o->Seconds, 2.5);
    EXPECT_EQ(o->Threads, 1);
    EXPECT_TRUE(o->FrameTiming);

    // With only song and output given, everything else keeps its default, including a 15 ms block
    // and Seconds 0.
    o = ParseRenderOptions({ "song.mid", "--output", "x.wav" });
    ASSERT_TRUE(o) << o.Text();
    EXPECT_EQ(o->BlockMs, 15);
    EXPECT_EQ(o->Seconds, 0.0);
    EXPECT_EQ(o->Threads, 0);
    EXPECT_FALSE(o->NoReverb);
    EXPECT_FALSE(o->FrameTiming);
    EXPECT_TRUE(o->SoundFontFile.empty());
    EXPECT_TRUE(o->SettingsFile.empty());
}

// --frame-timing: an event goes to the 44.1 kHz frame it falls in, and the time it is then
// played at never lies after its own (the whole-millisecond stamp may be one lower).
TEST(RenderCommandLine, FrameTimingPlacesEachEventAtTheFrameItFallsIn)
{
    const struct {
        double Ms;
        uint64_t Frame;
    } cases[] = { { 0.0, 0 }, { -1.0, 0 }, { 0.999, 44 }, { 1.01, 44 }, { 10.0, 441 }, { 700.0, 30870 },
        { 702.0, 30958 }, { 15.0 - 1e-9, 661 } };
    for (const auto& c : cases) {
        EXPECT_EQ(TRenderSession::EventFrame(c.Ms), c.Frame) << c.Ms;
        // Mapped back, the frame's time must not lie after the event's own time, which is clamped
        // at 0.
        EXPECT_LE(TRenderSession::FramesToMs(c.Frame), std::max(c.Ms, 0.0)) << c.Ms;
    }
}

TEST(RenderCommandLine, RefusesMissingBadOrUnknownArguments)
{
    // Refused even so: an explicit --seconds 0 or --threads 0, though 0 is the default for each.
    const std::vector<std::vector<std::string>> bad = {
        {},
        { "song.mid" },
        { "-o", "x.wav" },
        { "song.mid", "-o" },
        { "song.mid", "-o", "" },
        { "song.mid", "other.mid", "-o", "x.wav" },
        { "song.mid", "-o", "x.wav", "--loud" },
        { "song.mid", "-o", "x.wav", "--block-ms", "16" },
        { "song.mid", "-o", "x.wav", "--block-ms", "15ms" },
        { "song.mid", "-o", "x.wav", "--seconds", "0" },
        { "song.mid", "-o", "x.wav", "--seconds", "-1" },
        { "song.mid", "-o", "x.wav", "--seconds", "nan" },
        { "song.mid", "-o", "x.wav", "--seconds", "1e9" },
        { "song.mid", "-o", "x.wav", "--seconds", "3s" },
        { "song.mid", "-o", "x.wav", "--threads", "3" },
        { "song.mid", "-o", "x.wav", "--threads", "0" },
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto o = ParseRenderOptions(args);
        EXPECT_FALSE(o);
        // Each refusal must carry a non-empty message.
        EXPECT_FALSE(!o && o.Text().empty());
    }
}

TEST(RenderCommandLine, HelpNeedsNothingElse)
{
    // --help is accepted without the song and output that every other command line needs.
    const auto o = ParseRenderOptions({ "--help" });
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->Help);
}

} // namespace
} // namespace velotone
