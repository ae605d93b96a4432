// Loading sample frames on demand: offsets, repeated and failed requests, files changed on disk,
// headers pointing outside the sample data or claiming more frames than the file holds, and
// several threads asking at once.

#include <atomic>
#include <functional>
#include <malloc.h>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELOTONE_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELOTONE_SANITIZED_HEAP 1
#endif
#endif
#ifdef VELOTONE_SANITIZED_HEAP
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Sf2TestUtil.h"

namespace velotone::test {
namespace {

// Bytes the program has allocated and not freed.
size_t HeapBytesInUse()
{
#ifdef VELOTONE_SANITIZED_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TSf2Builder TwoSamples()
{
    TSf2Builder b;
    b.AddSample({ .Name = "first", .Frames = TSf2Builder::Ramp(1000, 1) });
    b.AddSample({ .Name = "second", .Frames = TSf2Builder::Ramp(500, 2000) });
    int i = b.AddInstrument({ "i", { { { TSf2Gen::Sample(1) } } } });
    b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    return b;
}

TEST(Sf2SampleLoad, ReadsExactlyTheSamplesFrames)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, TwoSamples());
    RSampleData* second = sf2->GetRSampleDataPtr(1, true);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->FileOfs, 1046u);
    ASSERT_EQ(second->Wave.size(), 500u);
    const int16_t* frames = second->Wave.data();
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(frames[i], 2000 + i) << i;
    EXPECT_TRUE(sf2->AllSamples[0].Wave.empty()) << "only the sample asked for is loaded";
}

// What happens to the file on disk after it was opened, and what a later load then gives: the
// frames the file had when it was opened, or silence with one warning, never another file's
// bytes. Sample 0 was loaded before; it keeps its frames in every case.
TEST(Sf2SampleLoad, FileChangedOnDiskAfterOpening)
{
    enum class EThen { OwnFrames, Silence };
    const auto other = [](const std::filesystem::path& Path) {
        TSf2Builder b;
        b.AddSample({ .Name = "first", .Frames = TSf2Builder::Ramp(1000, -5000) });
        b.AddSample({ .Name = "second", .Frames = TSf2Builder::Ramp(500, 7000) });
        b.WriteTo(Path);
    };
    struct Case {
        const char* What;
        std::function<void(const TTempDir&, uint64_t)> Change;
        EThen Then;
    } cases[] = {
        { "deleted", [](const TTempDir& Dir, uint64_t) { std::filesystem::remove(Dir / "test.sf2"); },
            EThen::OwnFrames },
        { "another file renamed over it",
            [&](const TTempDir& Dir, uint64_t) {
                other(Dir / "new.sf2");
                std::filesystem::rename(Dir / "new.sf2", Dir / "test.sf2");
            },
            EThen::OwnFrames },
        { "another file copied over it (same size, rewritten in place)",
            [&](const TTempDir& Dir, uint64_t) { other(Dir / "test.sf2"); }, EThen::Silence },
        { "cut 100 frames into the second sample",
            [](const TTempDir& Dir, uint64_t SampleFPos) {
                std::filesystem::resize_file(Dir / "test.sf2", SampleFPos + 2 * (1046 + 100));
            },
            EThen::Silence },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        auto sf2 = OpenBuilt(dir, TwoSamples());
        ASSERT_TRUE(sf2->GetRSampleDataWav(0));
        c.Change(dir, sf2->SampleFPos);
        TRecordingMessageSink sink;
        EXPECT_TRUE(sf2->GetRSampleDataWav(0)) << "a loaded sample is not read again";
        EXPECT_EQ(sf2->AllSamples[0].Wave[999], 1000);
        EXPECT_NE(sf2->GetRSampleDataPtr(1, false), nullptr);
        EXPECT_EQ(sink.Count(), 0u) << "without GetWaveData the file is not touched";

        ASSERT_TRUE(sf2->GetRSampleDataWav(1));
        const TWave& w = sf2->AllSamples[1].Wave;
        ASSERT_EQ(w.size(), 500u);
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(w[size_t(i)], c.Then == EThen::OwnFrames ? 2000 + i : 0) << i;
        if (c.Then == EThen::Silence) {
            ASSERT_EQ(sink.Count(), 1u);
            EXPECT_EQ(sink.Messages()[0].Kind, TMsgKind::Warning);
            EXPECT_THAT(sink.Texts()[0], testing::HasSubstr(sf2->FileName));
            sf2->FreeAllSampleData();
            ASSERT_TRUE(sf2->GetRSampleDataWav(1));
            EXPECT_EQ(sink.Count(), 1u) << "reported once per file";
        } else {
            EXPECT_EQ(sink.Count(), 0u);
        }
    }
}

TEST(Sf2SampleLoad, IndicesOutsideTheTable)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, TwoSamples());
    EXPECT_EQ(sf2->GetRSampleDataPtr(2, true), nullptr);
    EXPECT_EQ(sf2->GetRSampleDataPtr(-1, true), nullptr);
    EXPECT_FALSE(sf2->GetRSampleDataWav(2));
    EXPECT_FALSE(sf2->GetRSampleDataWav(0xFFFF));
}

TEST(Sf2SampleLoad, FreeAllSampleDataReadsAgainFromDisk)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, TwoSamples());
    sf2->GetAllRSampleDataWav();
    EXPECT_FALSE(sf2->AllSamples[0].Wave.empty());
    EXPECT_FALSE(sf2->AllSamples[1].Wave.empty());
    sf2->FreeAllSampleData();
    EXPECT_TRUE(sf2->AllSamples[0].Wave.empty());
    EXPECT_EQ(sf2->AllSamples[0].Wave.size(), 0u);
    EXPECT_EQ(sf2->SampleState(1), ESampleState::NotLoaded);
    ASSERT_TRUE(sf2->GetRSampleDataWav(1));
    EXPECT_EQ(sf2->AllSamples[1].Wave[0], 2000);
    EXPECT_EQ(sf2->AllSamples[1].Wave[499], 2499);
}

// The states the note start reads, without touching the file.
TEST(Sf2SampleLoad, StatesAsTheNoteStartSeesThem)
{
    TTempDir dir;
    TSf2Builder b = TwoSamples();
    b.AddSample({ .Name = "backwards", .RawBounds = std::array<uint32_t, 4> { 50, 10, 0, 0 } });
    b.AddSample({ .Name = "empty", .RawBounds = std::array<uint32_t, 4> { 5, 5, 0, 0 } });
    auto sf2 = OpenBuilt(dir, b);
    EXPECT_EQ(sf2->SampleState(0), ESampleState::NotLoaded);
    EXPECT_EQ(sf2->SampleState(2), ESampleState::Unplayable) << "an end before its start";
    EXPECT_EQ(sf2->SampleState(3), ESampleState::Unplayable) << "no frames";
    EXPECT_EQ(sf2->SampleState(4), ESampleState::Unplayable) << "no such sample";
    EXPECT_FALSE(sf2->MarkQueued(2));
    ASSERT_TRUE(sf2->MarkQueued(0));
    EXPECT_FALSE(sf2->MarkQueued(0)) << "queued once";
    EXPECT_EQ(sf2->SampleState(0), ESampleState::Queued);
    ASSERT_TRUE(sf2->GetRSampleDataWav(0));
    sf2->UnmarkQueued(0);
    EXPECT_EQ(sf2->SampleState(0), ESampleState::Loaded);
    EXPECT_FALSE(sf2->MarkQueued(0));
}

TEST(Sf2SampleLoad, HeadersOutsideTheSampleData)
{
    TTempDir dir;
    TSf2Builder b;
    b.AddSample({ .Name = "data", .Frames = TSf2Builder::Ramp(100, 1) }); // frames 0 .. 99, guard to 145
    // Starts inside smpl, ends 100 frames past it: the part past the chunk reads as silence.
    b.AddSample({ .Name = "overhang", .RawBounds = std::array<uint32_t, 4> { 90, 246, 0, 0 } });
    // Entirely behind the chunk: all silence, never the bytes of the pdta list.
    b.AddSample({ .Name = "outside", .RawBounds = std::array<uint32_t, 4> { 1000, 1100, 0, 0 } });
    // End before start: about four billion frames; must not be allocated.
    b.AddSample({ .Name = "backwards", .RawBounds = std::array<uint32_t, 4> { 50, 10, 0, 0 } });
    // A start far beyond anything (position arithmetic must not wrap into the file).
    b.AddSample({ .Name = "far", .RawBounds = std::array<uint32_t, 4> { 0x80000000u, 0x80000010u, 0, 0 } });
    b.AddSample({ .Name = "empty", .RawBounds = std::array<uint32_t, 4> { 5, 5, 0, 0 } });
    TRecordingMessageSink sink;
    auto sf2 = OpenBuilt(dir, b);
    ASSERT_EQ(sf2->AllSamples.size(), 6u);

    ASSERT_TRUE(sf2->GetRSampleDataWav(1));
    const TWave& over = sf2->AllSamples[1].Wave;
    ASSERT_EQ(over.size(), 156u);
    EXPECT_EQ(over[0], 91);
    EXPECT_EQ(over[9], 100);
    EXPECT_EQ(over[10], 0); // guard frames inside the chunk
    EXPECT_EQ(over[155], 0);

    ASSERT_TRUE(sf2->GetRSampleDataWav(2));
    for (size_t i = 0; i < 100; ++i)
        ASSERT_EQ(sf2->AllSamples[2].Wave[i], 0);

    EXPECT_EQ(sf2->AllSamples[3].NumSamples, static_cast<uint32_t>(10 - 50));
    EXPECT_FALSE(sf2->GetRSampleDataWav(3));
    EXPECT_TRUE(sf2->AllSamples[3].Wave.empty());
    ASSERT_TRUE(sf2->GetRSampleDataWav(4));
    EXPECT_EQ(sf2->AllSamples[4].Wave[0], 0);
    EXPECT_FALSE(sf2->GetRSampleDataWav(5));
    EXPECT_EQ(sink.Count(), 0u) << "unloadable samples stay unloaded silently";
}

// Sample headers that claim far more frames than the file holds (each up to half the file, the
// most a playable sample may claim): loading every sample holds at most about twice the sample
// data, whatever the headers say, and the claimed frames beyond the data read as silence.
TEST(Sf2SampleLoad, HostileHeadersHoldNoMoreThanTheFileHas)
{
    constexpr int Headers = 400;
    struct Case {
        const char* What;
        std::function<std::array<uint32_t, 2>(uint32_t Header, uint32_t Claim)> Bounds;
    } cases[] = {
        { "every header claims the data and far beyond it",
            [](uint32_t, uint32_t Claim) {
                return std::array<uint32_t, 2> { 0, Claim };
            } },
        { "headers start a frame apart, each claiming far beyond the data",
            [](uint32_t H, uint32_t Claim) {
                return std::array<uint32_t, 2> { H % 140, H % 140 + Claim };
            } },
        { "headers overlap in the data only",
            [](uint32_t H, uint32_t) {
                return std::array<uint32_t, 2> { H % 70, H % 70 + 70 };
            } },
        { "headers start behind the data",
            [](uint32_t H, uint32_t Claim) {
                return std::array<uint32_t, 2> { 300000 + H, 300000 + H + Claim };
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        // 100 frames of data (the builder writes 46 zero frames after them and after each
        // header); the file's size is known only once the headers are in, so they claim a little
        // under half of it.
        const auto build = [&](uint32_t Claim) {
            TSf2Builder b;
            b.AddSample({ .Name = "data", .Frames = TSf2Builder::Ramp(100, 1) });
            for (uint32_t h = 0; h < Headers; ++h) {
                const auto [start, end] = c.Bounds(h, Claim);
                b.AddSample({ .Name = "h", .RawBounds = std::array<uint32_t, 4> { start, end, start, end } });
            }
            return b.Build();
        };
        const size_t fileBytes = build(0).size();
        const auto claim = static_cast<uint32_t>(fileBytes / 2 - 1200);
        const TBytes file = build(claim);
        ASSERT_EQ(file.size(), fileBytes);
        WriteBytes(dir / "hostile.sf2", file);
        auto sf2 = TSf2Riff::Open((dir / "hostile.sf2").string(), false).Value();
        ASSERT_EQ(sf2->AllSamples.size(), size_t { Headers + 1 });

        const size_t before = HeapBytesInUse();
        sf2->GetAllRSampleDataWav();
        const size_t grown = HeapBytesInUse() - before;
        // At most twice the sample data and a guard frame per sample, plus what it takes to find
        // shared frames again.
        EXPECT_LE(sf2->SampleBytesHeld(), 2 * sf2->SampleChunkSize + 2 * (Headers + 1));
        EXPECT_LE(grown, fileBytes) << "a file of " << fileBytes << " bytes";

        for (uint32_t h = 0; h < Headers; ++h) {
            const TWave& w = sf2->AllSamples[h + 1].Wave;
            ASSERT_FALSE(w.empty()) << h;
            const auto [start, end] = c.Bounds(h, claim);
            ASSERT_EQ(w.size(), end - start) << h;
            ASSERT_LE(w.held(), w.size()) << h;
            EXPECT_EQ(w[0], start < 100 ? int16_t(1 + start) : 0) << h;
            if (end > sf2->SampleChunkSize / 2) {
                EXPECT_EQ(w[w.size() - 1], 0) << h << ": a frame the file does not hold";
            }
        }
    }
}

// Four samples: "a" (a ramp from 1), "a again" (the same frames), "part of a" (frames 20 to 59
// of them) and "b" (a ramp from 500).
std::unique_ptr<TSf2Riff> OpenSharedFramesFont(const TTempDir& Dir)
{
    TSf2Builder b;
    b.AddSample({ .Name = "a", .Frames = TSf2Builder::Ramp(100, 1) });
    b.AddSample({ .Name = "a again", .RawBounds = std::array<uint32_t, 4> { 0, 100, 10, 90 } });
    b.AddSample({ .Name = "part of a", .RawBounds = std::array<uint32_t, 4> { 20, 60, 20, 60 } });
    b.AddSample({ .Name = "b", .Frames = TSf2Builder::Ramp(100, 500) });
    return OpenBuilt(Dir, b);
}

// Headers naming the same frames, or a part of another sample's frames, share them.
TEST(Sf2SampleLoad, HeadersNamingTheSameFramesShareThem)
{
    TTempDir dir;
    auto sf2 = OpenSharedFramesFont(dir);
    sf2->GetAllRSampleDataWav();
    const auto frames = [&](size_t S) { return sf2->AllSamples[S].Wave.data(); };
    EXPECT_EQ(frames(1), frames(0));
    EXPECT_EQ(frames(2), frames(0) + 20);
    EXPECT_EQ(sf2->AllSamples[2].Wave[0], 21);
    EXPECT_NE(frames(3), frames(0));
    EXPECT_EQ(sf2->AllSamples[3].Wave[99], 599);
    EXPECT_EQ(sf2->SampleBytesHeld(), 2 * (100 + 1 + 100 + 1)) << "each sample's frames and a guard, once";

    sf2->FreeAllSampleData();
    EXPECT_EQ(sf2->SampleBytesHeld(), 0u);
    ASSERT_TRUE(sf2->GetRSampleDataWav(2));
    EXPECT_EQ(sf2->AllSamples[2].Wave[39], 60) << "read again on its own";
}

// A withdrawn sample reads as not loaded; freeing it lets its buffer go only with the last
// sample that shares it, and a load asked for before the free gives the same frames back.
TEST(Sf2SampleLoad, WithdrawnFramesAreFreedWithTheirLastUser)
{
    TTempDir dir;
    auto sf2 = OpenSharedFramesFont(dir);
    sf2->GetAllRSampleDataWav();
    const size_t full = sf2->SampleBytesHeld();
    const auto nobody = [](const int16_t*) { return false; };
    const auto release = [&](size_t S) {
        EXPECT_TRUE(sf2->HoldsFrames(S));
        sf2->WithdrawSample(S);
        EXPECT_EQ(sf2->SampleState(S), ESampleState::NotLoaded);
        return sf2->FreeWithdrawn(S, nobody);
    };

    const int16_t* b3 = sf2->AllSamples[3].Wave.data();
    sf2->WithdrawSample(3);
    ASSERT_TRUE(sf2->GetRSampleDataWav(3)) << "asked for again before the free";
    EXPECT_EQ(sf2->AllSamples[3].Wave.data(), b3) << "the same frames, not a second read";
    EXPECT_EQ(sf2->SampleBytesHeld(), full);
    EXPECT_FALSE(sf2->FreeWithdrawn(3, nobody)) << "given back: nothing to free";

    sf2->WithdrawSample(3);
    EXPECT_FALSE(sf2->FreeWithdrawn(3, [&](const int16_t* F) { return F == b3; })) << "a reader holds it";
    EXPECT_EQ(sf2->AllSamples[3].Wave.data(), b3);

    EXPECT_TRUE(release(0));
    EXPECT_TRUE(release(2));
    EXPECT_EQ(sf2->SampleBytesHeld(), full) << "sample 1 still uses the buffer";
    EXPECT_EQ(sf2->AllSamples[1].Wave[99], 100);
    EXPECT_TRUE(release(1));
    EXPECT_EQ(sf2->SampleBytesHeld(), full - 2 * (100 + 1));
    EXPECT_TRUE(release(3));
    EXPECT_EQ(sf2->SampleBytesHeld(), 0u);

    ASSERT_TRUE(sf2->GetRSampleDataWav(2));
    EXPECT_EQ(sf2->AllSamples[2].Wave[39], 60) << "read again after the free";
    EXPECT_EQ(sf2->SampleBytesHeld(), 2 * (40 + 1));
}

TEST(Sf2SampleLoad, PreloadLoadsTheSamplesInstrumentsUse)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, TwoSamples(), "pre.sf2", false, true);
    EXPECT_TRUE(sf2->AllSamples[0].Wave.empty()) << "no instrument uses sample 0";
    EXPECT_FALSE(sf2->AllSamples[1].Wave.empty());
    RInstData* inst = sf2->GetRInstData(0, true);
    ASSERT_NE(inst, nullptr);
}

// Many threads ask for the same unloaded samples at once, through every entry point; each
// must see either nothing or the complete frames, and each sample is filled once.
TEST(Sf2SampleLoad, ConcurrentRequestsSeeCompleteFrames)
{
    TTempDir dir;
    TSf2Builder b;
    for (int s = 0; s < 16; ++s)
        b.AddSample({ .Name = "s" + std::to_string(s), .Frames = TSf2Builder::Ramp(4000, int16_t(s * 100)) });
    std::vector<TSf2Zone> zones;
    for (int s = 0; s < 16; ++s)
        zones.push_back({ { TSf2Gen::KeyRange(uint8_t(s), uint8_t(s)), TSf2Gen::Sample(s) } });
    int inst = b.AddInstrument({ "i", zones });
    b.AddPreset({ "p", 0, 0, { { { TSf2Gen::Inst(inst) } } } });
    b.AddPreset({ "q", 1, 0, { { { TSf2Gen::Inst(inst) } } } });
    auto sf2 = OpenBuilt(dir, b);

    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> go { false };
        std::atomic<int> bad { 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                while (!go.load())
                    std::this_thread::yield();
                for (int s = 0; s < 16; ++s) {
                    int idx = (s + t * 5) % 16;
                    const int16_t* frames = nullptr;
                    if (t % 3 == 0) {
                        RSampleData* d = sf2->GetRSampleDataPtr(idx, true);
                        frames = d->Wave.data();
                    } else if (t % 3 == 1) {
                        RPresetData* pd = nullptr;
                        sf2->GetRPresetData(0, uint16_t(t % 2), true, true, pd, false);
                        pd->Volume = 0.5f; // what the engine's override lookup does
                        frames = sf2->AllSamples[static_cast<size_t>(idx)].Wave.data();
                    } else {
                        sf2->GetRSampleDataWav(uint16_t(idx));
                        frames = sf2->AllSamples[static_cast<size_t>(idx)].Wave.data();
                    }
                    if (!frames || frames[0] != idx * 100 || frames[3999] != idx * 100 + 3999)
                        bad.fetch_add(1);
                }
            });
        go = true;
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(bad.load(), 0);
        sf2->FreeAllSampleData(); // all threads have stopped
    }
}

} // namespace
} // namespace velotone::test
