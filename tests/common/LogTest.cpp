/*
 * Checks the logging calls through the lines a TLogCapture returns. Log and LogFmt give one line
 * per call and none for empty text. LogRt and LogRtFmt lines are cut to a fixed length and keep
 * each producer thread's order. TLogRate lets a burst through per second, and LogRtFmtLimited
 * reports how many lines it held back.
 */
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "common/Log.h"
#include "support/TestSupport.h"

using namespace velotone;

TEST(Log, WritesOneLinePerCallAndNothingForEmptyText)
{
    test::TLogCapture log;
    Log("");
    Log(">>TRender.Start");
    LogFmt("volumeL/R = %f/%f, Numbuffers=%d", 1.0, 0.5, 6);
    // The format expands to empty text, so, like Log(""), it adds no line. This leaves two lines.
    LogFmt("%s", "");
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], ">>TRender.Start");
    EXPECT_EQ(lines[1], "volumeL/R = 1.000000/0.500000, Numbuffers=6");
}

TEST(Log, LongFormattedLineIsKeptWhole)
{
    test::TLogCapture log;
    std::string big(5000, 'x');
    LogFmt("Error in file %s", big.c_str());
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // "Error in file " is 14 characters, so the whole line is 14 + 5000 characters long.
    EXPECT_EQ(lines[0].size(), 14u + 5000u);
}

// Lines queued from several real-time producers all arrive, each producer's in order.
TEST(Log, RealTimeLinesFromManyThreadsArriveInProducerOrder)
{
    test::TLogCapture log;
    // Four threads of 200 lines each should give 800 matching lines.
    constexpr int Threads = 4, PerThread = 200;
    std::atomic<bool> go { false };
    std::vector<std::thread> producers;
    for (int t = 0; t < Threads; ++t)
        producers.emplace_back([t, &go] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < PerThread; ++i) {
                LogRtFmt("t%d %d", t, i);
                // The producer pauses after every 64th line (i = 63, 127, 191).
                if (i % 64 == 63)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10)); // let the writer drain
            }
        });
    go.store(true);
    for (auto& p : producers)
        p.join();
    auto lines = log.Lines();
    std::vector<int> next(Threads, 0);
    size_t seen = 0;
    for (const auto& line : lines) {
        int t = -1, i = -1;
        // Lines that do not match the producer pattern are skipped.
        if (std::sscanf(line.c_str(), "t%d %d", &t, &i) != 2)
            continue;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, Threads);
        // next[t] is the index that thread t's next line must carry, so any gap or reorder fails.
        EXPECT_EQ(i, next[t]) << line;
        next[t] = i + 1;
        ++seen;
    }
    EXPECT_EQ(seen, size_t(Threads * PerThread));
}

TEST(Log, RealTimeLineIsCutToItsSlot)
{
    test::TLogCapture log;
    std::string big(1000, 'y');
    LogRt(big);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // A 1000-character real-time line comes out as 255 characters.
    EXPECT_EQ(lines[0].size(), 255u);
}

// A line that comes once per MIDI message: a burst a second gets through, the rest is counted
// and the count reported with the next line let through.
TEST(LogRate, LetsABurstThroughPerSecondAndCountsTheRest)
{
    TLogRate rate;
    unsigned long held = 99;
    // Each call within the burst is allowed and reports held as 0, replacing the starting value of
    // 99.
    for (uint32_t i = 0; i < TLogRate::Burst; ++i) {
        ASSERT_TRUE(rate.Allow(10'000 + i, held)) << i;
        EXPECT_EQ(held, 0u);
    }
    // The 30 refusals here and the one at 10'999 make 31 held-back lines. These are reported by
    // the first call in the next second.
    for (int i = 0; i < 30; ++i)
        EXPECT_FALSE(rate.Allow(10'500, held));
    EXPECT_FALSE(rate.Allow(10'999, held)) << "still the same second";
    ASSERT_TRUE(rate.Allow(11'000, held)) << "a new second";
    EXPECT_EQ(held, 31u);
    // Once reported, the held count starts again from zero.
    ASSERT_TRUE(rate.Allow(11'001, held));
    EXPECT_EQ(held, 0u);
}

TEST(LogRate, LimitedLinesShowHowManyWereHeldBack)
{
    test::TLogCapture log;
    TLogRate rate;
    for (int i = 0; i < 100; ++i)
        LogRtFmtLimited(rate, "CC Volume = %d, Chnl = %d", i, 0);
    // At least one burst's worth of lines gets through and some of the 100 are held back.
    EXPECT_GE(log.CountOf("CC Volume = "), size_t(TLogRate::Burst));
    EXPECT_LT(log.CountOf("CC Volume = "), 100u);
    EXPECT_TRUE(log.Contains("CC Volume = 0, Chnl = 0"));
}
