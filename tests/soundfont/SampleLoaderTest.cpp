// The loader thread: requests taken from any thread, carried out in the background, each
// sample read once, and waiting for it where waiting is allowed.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Sf2TestUtil.h"
#include "soundfont/SampleLoader.h"

namespace velotone::test {
namespace {

// Eight samples; preset 0:0 plays samples 0..3 (one per key range), preset 0:1 plays 4..7.
TSf2Builder EightSamples()
{
    // Each sample holds 300 frames of a ramp starting at s*1000, which the loader tests check at
    // frame 0 and frame 299. The four zones split the keys into 0-29, 30-59, 60-89 and 90-119.
    TSf2Builder b;
    for (int s = 0; s < 8; ++s)
        b.AddSample({ .Name = "s" + std::to_string(s), .Frames = TSf2Builder::Ramp(300, int16_t(s * 1000)) });
    for (int p = 0; p < 2; ++p) {
        std::vector<TSf2Zone> zones;
        for (int s = 0; s < 4; ++s)
            zones.push_back(
                { { TSf2Gen::KeyRange(uint8_t(s * 30), uint8_t(s * 30 + 29)), TSf2Gen::Sample(p * 4 + s) } });
        const int inst = b.AddInstrument({ "i" + std::to_string(p), zones });
        b.AddPreset({ "p" + std::to_string(p), uint16_t(p), 0, { { { TSf2Gen::Inst(inst) } } } });
    }
    return b;
}

// While held, requests queue but nothing is read, and a repeated request returns true without
// queuing again. The preset request covers samples 0..3. Finished counts requests, not samples, so
// two requests give 2 even though five samples load.
TEST(SampleLoader, LoadsWhatIsAskedAndOnlyThat)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, EightSamples());
    TSampleLoader loader;
    loader.Hold(true);
    EXPECT_TRUE(loader.RequestSample(*sf2, 5));
    EXPECT_TRUE(loader.RequestSample(*sf2, 5)) << "asked before: nothing more to queue";
    EXPECT_EQ(sf2->SampleState(5), ESampleState::Queued);
    RPresetData* p0 = nullptr;
    ASSERT_TRUE(sf2->GetRPresetData(0, 0, false, false, p0, false));
    EXPECT_TRUE(loader.RequestPreset(*p0));
    // The counter is taken while the loader is held, so the difference counts only the two
    // requests above.
    const uint32_t before = loader.Finished();
    EXPECT_TRUE(sf2->AllSamples[0].Wave.empty()) << "held: nothing is read";

    loader.Hold(false);
    loader.WaitIdle();
    EXPECT_EQ(loader.Finished() - before, 2u) << "one sample request and one preset request";
    for (size_t s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        const bool asked = s < 4 || s == 5;
        ASSERT_EQ(sf2->SampleState(s), asked ? ESampleState::Loaded : ESampleState::NotLoaded);
        if (asked) {
            EXPECT_EQ(sf2->AllSamples[s].Wave[299], int16_t(s * 1000 + 299));
        }
    }
    EXPECT_TRUE(loader.RequestSample(*sf2, 5)) << "loaded: needs no request";
    // An index past the eight samples is treated like a loaded one: it returns true and adds no
    // work.
    EXPECT_TRUE(loader.RequestSample(*sf2, 99)) << "no such sample: needs no request";
    EXPECT_EQ(loader.Finished() - before, 2u);
}

// Fifty task requests made while the loader is held collapse into one run. A later request runs
// the task again.
TEST(SampleLoader, TaskRunsOnceForRequestsMadeBeforeItStarts)
{
    std::atomic<int> runs { 0 };
    TSampleLoader loader([&] { runs.fetch_add(1); });
    loader.Hold(true);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(loader.RequestTask());
    loader.Hold(false);
    loader.WaitIdle();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_TRUE(loader.RequestTask());
    loader.WaitIdle();
    EXPECT_EQ(runs.load(), 2);
}

// Requests from several threads at once while the loader works: every sample asked for ends
// loaded and complete. (ThreadSanitizer checks the hand-over.)
TEST(SampleLoader, ManyThreadsAskAtOnce)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, EightSamples());
    TSampleLoader loader;
    std::vector<std::thread> threads;
    std::atomic<bool> go { false };
    // The threads spin on go so that they start together. Each retries while RequestSample returns
    // false. Across 50 rounds, (t + round) % 8 makes every thread ask for all eight samples.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < 50; ++round)
                while (!loader.RequestSample(*sf2, size_t((t + round) % 8)))
                    std::this_thread::yield();
        });
    go = true;
    for (std::thread& th : threads)
        th.join();
    loader.WaitIdle();
    for (size_t s = 0; s < 8; ++s) {
        ASSERT_EQ(sf2->SampleState(s), ESampleState::Loaded) << s;
        EXPECT_EQ(sf2->AllSamples[s].Wave[0], int16_t(s * 1000));
    }
}

// The loader thread is found by the name it gives itself in /proc, and its scheduling policy must
// be 0.
TEST(SampleLoader, ThreadIsNamedAndRunsAtNormalPriority)
{
    TSampleLoader loader([] {});
    ASSERT_TRUE(loader.RequestTask()); // done only once the thread has named itself
    loader.WaitIdle();
    int found = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "velotone-loader")
            continue;
        ++found;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // Field 41 (policy) counted after the command's closing parenthesis: 0 is SCHED_OTHER.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        // Counting starts at 3 because the substring begins after the pid and the command. When
        // the loop ends, field holds field 41.
        for (int i = 3; i <= 41 && fields >> field; ++i) { }
        EXPECT_EQ(field, "0");
    }
    EXPECT_GE(found, 1);
}

} // namespace
} // namespace velotone::test
