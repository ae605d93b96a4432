// The pieces of the render thread that work without it: block timing, the idle rule, the
// display figures and their hand-off, callback-mode conversion, voice kills, thread priority.
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/BlockTiming.h"
#include "engine/CallbackOutput.h"
#include "engine/DisplayHandoff.h"
#include "engine/IdleRule.h"
#include "engine/ThreadPriority.h"
#include "engine/VoiceControl.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

TEST(BlockTiming, TheFiveBlockLengthsGiveTheirFramesBytesMsAndDisplayInterval)
{
    // The expected figures follow 44.1 frames per ms truncated (12 ms gives 529.2, so 529 frames,
    // which last 11.99 ms, hence BlockMs 11), 4 bytes per stereo int16 frame (529 * 4 = 2116), and
    // a display interval of 250 ms over the block length, truncated (250 / 15 = 16.6, so 16).
    struct {
        int Ms;
        uint32_t Frames, Bytes, BlockMs;
        int32_t DisplayInterval;
    } cases[] = {
        { 10, 441, 1764, 10, 25 },
        { 12, 529, 2116, 11, 20 },
        { 15, 661, 2644, 14, 16 },
        { 20, 882, 3528, 20, 12 },
        { 30, 1323, 5292, 30, 8 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Ms);
        const RBlockTiming t = BlockTimingForMs(c.Ms);
        EXPECT_EQ(t.BlockFrames, c.Frames);
        EXPECT_EQ(t.BlockBytes, c.Bytes);
        EXPECT_EQ(t.BlockMs, c.BlockMs);
        EXPECT_EQ(t.DisplayInterval, c.DisplayInterval);
    }
}

TEST(BlockTiming, CallbackBufferSizesAreKeptWithinOneToMaxBlockFrames)
{
    // The host's frame count is clamped: 0 becomes 1 and 8192 becomes 4096, while counts inside
    // the range are kept.
    struct {
        uint32_t HostFrames, Frames;
    } cases[] = { { 0, 1 }, { 1, 1 }, { 256, 256 }, { 4096, 4096 }, { 8192, 4096 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.HostFrames);
        const RBlockTiming t = BlockTimingForFrames(c.HostFrames);
        EXPECT_EQ(t.BlockFrames, c.Frames);
        EXPECT_EQ(t.BlockBytes, c.Frames * 4);
    }
    // 256 frames last 5.8 ms, so BlockMs truncates to 5 and 250 / 5.8 gives 43: in callback mode
    // the timing comes from the host's frame count.
    EXPECT_EQ(BlockTimingForFrames(256).BlockMs, 5u);
    EXPECT_EQ(BlockTimingForFrames(256).DisplayInterval, 43);
}

TEST(IdleRule, FiresOnceAfterMoreThan2000msWithoutEventsWhenNothingSounds)
{
    // A step either records MIDI events at Now or reports a quiet block at Now with Voices still
    // sounding; Clears is the expected result of OnQuietBlock and is unused for event steps.
    struct TStep {
        bool Events;
        uint32_t Now;
        int Voices;
        bool Clears;
    };
    // Firing needs a gap strictly over 2000 ms since the last event and no sounding voices; it
    // happens at most once per pause, even when sounding voices used up that one chance, and only
    // new events re-arm it.
    struct {
        const char* Name;
        std::vector<TStep> Steps;
    } cases[] = {
        { "no MIDI ever", { { false, 5000, 0, false } } },
        { "exactly 2000 ms is not enough", { { true, 1000, 0, false }, { false, 3000, 0, false } } },
        { "2001 ms fires once",
            { { true, 1000, 0, false }, { false, 3001, 0, true }, { false, 9000, 0, false } } },
        { "voices sounding: nothing cleared, no retry this pause",
            { { true, 1000, 0, false }, { false, 3001, 2, false }, { false, 9000, 0, false } } },
        { "new MIDI re-arms it",
            { { true, 1000, 0, false }, { false, 3001, 0, true }, { true, 4000, 0, false },
                { false, 6001, 0, true } } },
        { "clock wrapped below the last event time: never fires",
            { { true, 0xFFFFFF00u, 0, false }, { false, 100, 0, false } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh rule for each case, so no state carries over between cases.
        TIdleRule rule;
        for (const TStep& s : c.Steps) {
            SCOPED_TRACE(s.Now);
            if (s.Events) {
                rule.OnEvents(s.Now);
                EXPECT_TRUE(rule.Recent());
            } else {
                EXPECT_EQ(rule.OnQuietBlock(s.Now, s.Voices), s.Clears);
            }
        }
    }
}

// Until four peaks have been added the missing ones count as zero: a first left peak of 32767
// gives 8191 * 100 / 32767 = 24.
TEST(PeakHistory, LevelIsTheMeanOfTheLastFourPeaksInPercentOf32767)
{
    TPeakHistory history;
    TDisplaySnapshot s;
    history.Add(32767, 0, s);
    EXPECT_EQ(s.LeftLevel, 24); // (32767 div 4) * 100 div 32767
    EXPECT_EQ(s.RightLevel, 0);
    for (int i = 0; i < 3; ++i)
        history.Add(32767, 16384, s);
    EXPECT_EQ(s.LeftLevel, 100);
    EXPECT_EQ(s.RightLevel, (16384 * 3 / 4) * 100 / 32767); // truncating at each division
    // The first left 32767 drops out: (98301 + 40000) / 4 = 34575, and 34575 * 100 / 32767 gives
    // 105.
    history.Add(40000, 0, s); // replaces the oldest: levels above 100 show clipping
    EXPECT_EQ(s.LeftLevel, ((32767 * 3 + 40000) / 4) * 100 / 32767);
    // Peaks of an overdriven mix must not overflow the sum.
    const int32_t huge = std::numeric_limits<int32_t>::max();
    for (int i = 0; i < 4; ++i)
        history.Add(huge, huge, s);
    // Four equal peaks average to the peak itself, so the level is huge * 100 / 32767, computed in
    // 64 bits; the result still fits an int32.
    EXPECT_EQ(s.LeftLevel, static_cast<int32_t>(int64_t { huge } * 100 / 32767));
    // After Clear the single zero peak is averaged with zeros, not with the earlier huge peaks.
    history.Clear();
    history.Add(0, 0, s);
    EXPECT_EQ(s.LeftLevel, 0);
}

TEST(DisplayHandoff, TakeReturnsEachPublishedUpdateOnce)
{
    // The handoff carries a snapshot stamped with a Serial, a one-shot status notice, and one
    // pending volume per channel 0 to 15, where -1 means nothing is pending.
    TDisplayHandoff handoff;
    TDisplaySnapshot s;
    EXPECT_FALSE(handoff.Take(s));
    TDisplaySnapshot published;
    published.LeftLevel = 42;
    published.RightLevel = 7;
    published.TrackVoices[9] = 3;
    published.ActiveVoices = 4;
    published.RecentMidi = true;
    handoff.Publish(published);
    ASSERT_TRUE(handoff.Take(s));
    EXPECT_EQ(s.LeftLevel, 42);
    EXPECT_EQ(s.RightLevel, 7);
    EXPECT_EQ(s.TrackVoices[9], 3);
    EXPECT_EQ(s.ActiveVoices, 4);
    EXPECT_TRUE(s.RecentMidi);
    EXPECT_EQ(s.Serial, 1u);
    // A taken update is not returned again until the next Publish.
    EXPECT_FALSE(handoff.Take(s));

    EXPECT_EQ(handoff.TakeStatus(), TStatusNotice::None);
    handoff.PostStatus(TStatusNotice::BuffersCleared);
    EXPECT_EQ(handoff.TakeStatus(), TStatusNotice::BuffersCleared);
    EXPECT_EQ(handoff.TakeStatus(), TStatusNotice::None);

    EXPECT_EQ(handoff.TakeChannelVolume(3), -1);
    handoff.PostChannelVolume(3, 100);
    handoff.PostChannelVolume(3, 0); // the latest value wins
    handoff.PostChannelVolume(16, 5); // out of range: ignored
    EXPECT_EQ(handoff.TakeChannelVolume(3), 0);
    EXPECT_EQ(handoff.TakeChannelVolume(3), -1);
}

// The writer never waits; the reader must never see a mixture of two updates.
TEST(DisplayHandoff, ConcurrentReaderSeesOnlyWholeUpdates)
{
    // Every field of update k equals k, so a torn read shows unequal fields, and a LeftLevel
    // smaller than the last one means an older update arrived after a newer one.
    TDisplayHandoff handoff;
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int k = 1; k <= 50000; ++k) {
            TDisplaySnapshot s;
            s.LeftLevel = k;
            s.RightLevel = k;
            s.TrackVoices.fill(k);
            handoff.Publish(s);
        }
        done = true;
    });
    int taken = 0;
    int last = 0;
    bool mixed = false;
    // The loop keeps reading until the writer is done and at least one update has been taken, so
    // the check still runs if the writer finishes early.
    while (!done.load() || taken == 0) {
        TDisplaySnapshot s;
        if (!handoff.Take(s))
            continue;
        ++taken;
        for (int32_t v : s.TrackVoices)
            mixed |= v != s.LeftLevel;
        mixed |= s.RightLevel != s.LeftLevel || s.LeftLevel < last;
        last = s.LeftLevel;
    }
    writer.join();
    EXPECT_FALSE(mixed);
    EXPECT_GT(taken, 0);
}

TEST(CallbackOutput, ConvertsWithDivisor32767AndFillsMissingFramesWithSilence)
{
    // Three interleaved left/right frames.
    const int16_t block[] = { -32768, 32767, 0, -1, 16384, 1 };
    std::vector<float> left(5, 9.0f), right(5, 9.0f), third(5, 9.0f);
    float* out[3] = { left.data(), right.data(), third.data() };
    // Each sample is divided by 32767, so -32768 maps just below -1.0, and 5 frames are asked of a
    // 3-frame block.
    ConvertBlockToFloat(block, 3, out, 3, 5);
    EXPECT_EQ(left[0], static_cast<float>(-32768.0 / 32767.0));
    EXPECT_LT(left[0], -1.0f);
    EXPECT_EQ(right[0], 1.0f);
    EXPECT_EQ(left[1], 0.0f);
    EXPECT_EQ(right[1], static_cast<float>(-1.0 / 32767.0));
    EXPECT_EQ(left[2], static_cast<float>(16384.0 / 32767.0));
    // The host asked for more frames than a block holds: the rest is silence, not stale data.
    EXPECT_EQ(left[3], 0.0f);
    EXPECT_EQ(right[4], 0.0f);
    // Only the first two channels are written.
    EXPECT_EQ(third, std::vector<float>(5, 9.0f));

    std::vector<float> mono(2, 9.0f);
    float* one[1] = { mono.data() };
    ConvertBlockToFloat(block, 3, one, 1, 2);
    EXPECT_EQ(mono[1], 0.0f);
    // SilenceFloat zero-fills 5 frames in each of the first 2 channels.
    SilenceFloat(out, 2, 5);
    EXPECT_EQ(left, std::vector<float>(5, 0.0f));
}

// Place resets a slot to a key-down voice on Channel, with track Channel + 1, a release of
// ReleaseLen samples at rate 7 and span 30, and the mod envelope at level 0.505.
class VoiceKillTest : public ::testing::Test {
protected:
    TSettings Settings;
    TEngine E { Settings };

    RVoice& Place(int Slot, int Channel, uint32_t ReleaseLen = 5000)
    {
        RVoice& v = E.Voices[Slot];
        // The slot is reset first, so a kill from an earlier loop case leaves nothing behind.
        v = RVoice {};
        v.Channel = static_cast<uint8_t>(Channel);
        v.Track = static_cast<uint8_t>(Channel + 1);
        v.State = VoiceKeyDown;
        v.Frame.VolEnv.ReleaseLen = ReleaseLen;
        v.Frame.VolEnv.ReleaseRate = 7;
        v.Frame.VolEnv.ReleaseSpan = 30;
        v.Frame.VolEnv.Index = 123;
        v.Frame.VolEnv.StepCount = 4;
        v.Frame.ModEnv.Level = 0.505f;
        v.Frame.ModEnv.Index = 0;
        v.Active = true;
        return v;
    }
};

TEST_F(VoiceKillTest, KillVoiceShortensLongReleasesTo660SamplesAndKeepsShortOnes)
{
    RVoice& longRelease = Place(0, 0, 5000);
    // A release longer than 660 samples is cut to 660, with rate 2 and span 0; the volume
    // envelope's index and step count are kept.
    KillVoice(E, longRelease);
    EXPECT_EQ(longRelease.State, VoiceFastRelease);
    EXPECT_EQ(longRelease.Frame.VolEnv.ReleaseLen, 660u);
    EXPECT_EQ(longRelease.Frame.VolEnv.ReleaseRate, 2u);
    EXPECT_EQ(longRelease.Frame.VolEnv.ReleaseSpan, 0);
    EXPECT_EQ(longRelease.Frame.ModEnv.Index, 50); // first step at or below the level 0.505
    EXPECT_EQ(longRelease.Frame.VolEnv.Index, 123u);
    EXPECT_EQ(longRelease.Frame.VolEnv.StepCount, 4);

    // A release of exactly 660 keeps its rate and its mod index, yet the voice still moves to fast
    // release.
    RVoice& shortRelease = Place(1, 0, 660);
    KillVoice(E, shortRelease);
    EXPECT_EQ(shortRelease.State, VoiceFastRelease);
    EXPECT_EQ(shortRelease.Frame.VolEnv.ReleaseLen, 660u);
    EXPECT_EQ(shortRelease.Frame.VolEnv.ReleaseRate, 7u);
    EXPECT_EQ(shortRelease.Frame.ModEnv.Index, 0);

    // An inactive voice keeps its state.
    RVoice& idle = Place(2, 0);
    idle.Active = false;
    KillVoice(E, idle);
    EXPECT_EQ(idle.State, VoiceKeyDown);
}

TEST_F(VoiceKillTest, TrackMaskSelectsTheVoicesOfOneTrackOrAll)
{
    struct {
        uint32_t Mask;
        // Bit n of the mask selects track n, where the track is channel + 1; bit 0 selects every
        // voice.
        std::vector<bool> Killed; // voices on channels 0, 9, 9, 15
    } cases[] = {
        { 1u << 10, { false, true, true, false } }, // track 10 = channel 9
        { 1u << 16, { false, false, false, true } },
        { 1u, { true, true, true, true } }, // track 0: all
        { (1u << 1) | (1u << 16), { true, false, false, true } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Mask);
        // All four voices are placed again for each case, so earlier kills do not decide the
        // result.
        Place(0, 0);
        Place(7, 9);
        Place(300, 9);
        Place(500, 15);
        KillTrackVoices(E, c.Mask);
        const int slots[] = { 0, 7, 300, 500 };
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(E.Voices[slots[i]].State == VoiceFastRelease, c.Killed[i]) << "slot " << slots[i];
    }
}

TEST(ThreadPriority, NormalLeavesTheThreadAloneAndRefusalsAreLoggedNotFatal)
{
    test::TLogCapture log;
    bool normal = false, realtime = false;
    // A separate thread takes the priority change, so the test thread keeps its own scheduling.
    std::thread([&] {
        normal = ApplyThreadPriority(TPriorityLevel::Normal);
        realtime = ApplyThreadPriority(TPriorityLevel::Realtime);
    }).join();
    EXPECT_TRUE(normal);
    // Without an rtprio limit the system refuses; the refusal is a log line, nothing else.
    EXPECT_EQ(!realtime, log.Contains("Realtime thread priority refused"));
}

} // namespace
} // namespace velotone
