// Releasing the samples of presets nothing uses: after the idle time, through the render
// cycle's acknowledgement, never under a voice or a note that plays them.
#include <atomic>
#include <random>
#include <thread>

#include "EngineFixture.h"
#include "FakeDevices.h"
#include "audio/file/WaveFileDevice.h"
#include "engine/DefaultSoundFont.h"
#include "engine/SynthRender.h"

using namespace velotone;
using namespace velotone::test;

namespace {

// Five looped samples: preset 0:0 plays s0 (every channel starts on it and keeps it), 0:1 plays
// s1 and s2, 0:2 plays s2 and s3 (s2 is shared), 0:3 plays s4.
TSf2Builder FivePresets()
{
    TSf2Builder b;
    for (int s = 0; s < 5; ++s)
        b.AddSample({ .Name = "s" + std::to_string(s),
            .Frames = TSf2Builder::Sine(4410 + 10 * s, 100),
            .LoopStart = 100,
            .LoopEnd = 4100 });
    const auto looped = [](int Sample) {
        return TSf2Zone { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(Sample) } };
    };
    const std::vector<std::vector<int>> presets { { 0 }, { 1, 2 }, { 2, 3 }, { 4 } };
    for (size_t p = 0; p < presets.size(); ++p) {
        std::vector<TSf2Zone> zones;
        for (const int s : presets[p])
            zones.push_back(looped(s));
        const int inst = b.AddInstrument({ "i" + std::to_string(p), zones });
        b.AddPreset(
            { "p" + std::to_string(p), static_cast<uint16_t>(p), 0, { { { TSf2Gen::Inst(inst) } } } });
    }
    return b;
}

class TReleaseFixture : public TEngineFixture {
public:
    TReleaseFixture()
        : TEngineFixture(FivePresets())
    {
        E->Release.SetClock([this] { return Ms.load(); });
    }

    // A program change on Channel, its prefetch finished.
    void Program(uint8_t Channel, uint8_t Program)
    {
        SendAndDrain(0xC0 | Channel, Program, 0);
        E->Loader.WaitIdle();
    }
    void Sweep()
    {
        ASSERT_TRUE(E->Loader.RequestSweep());
        E->Loader.WaitIdle();
    }
    // A sweep that posts, the render cycle's acknowledgement, the sweep that frees.
    void ReleaseRound()
    {
        Sweep();
        E->Release.Acknowledge(*E);
        Sweep();
    }
    ESampleState State(size_t S) const { return Font->SampleState(S); }
    const int16_t* Frames(size_t S) const { return Font->AllSamples[S].Wave.data(); }

    std::atomic<int64_t> Ms { 0 };
};

TEST(SampleRelease, FreesOnlyWhatNoPresetInUsePlaysOnceIdleLongEnough)
{
    TReleaseFixture f;
    f.Program(0, 1);
    f.Program(0, 2); // preset 0:1 leaves use; s2 stays with 0:2
    for (size_t s = 0; s < 4; ++s)
        ASSERT_EQ(f.State(s), ESampleState::Loaded) << s;
    const size_t held = f.Font->SampleBytesHeld();

    f.ReleaseRound(); // notes when s1 went out of use
    f.Ms = ReleaseAfterMs - 1;
    f.ReleaseRound();
    EXPECT_EQ(f.State(1), ESampleState::Loaded) << "not idle long enough yet";

    f.Ms = ReleaseAfterMs;
    f.Sweep();
    EXPECT_EQ(f.State(1), ESampleState::Loaded)
        << "posted, not withdrawn before the render cycle acknowledges";
    f.Sweep();
    EXPECT_EQ(f.State(1), ESampleState::Loaded) << "no acknowledgement, nothing done";
    f.E->Release.Acknowledge(*f.E);
    EXPECT_EQ(f.State(1), ESampleState::NotLoaded) << "withdrawn from note starts";
    f.Sweep();
    EXPECT_EQ(f.E->Release.Freed(), 1u);
    EXPECT_EQ(f.State(1), ESampleState::NotLoaded);
    for (size_t s : { 0, 2, 3 })
        EXPECT_EQ(f.State(s), ESampleState::Loaded) << s;
    EXPECT_EQ(f.Font->SampleBytesHeld(), held - 2 * (4420 + WaveGuardFrames));

    f.Program(0, 1); // back: prefetched as before
    EXPECT_EQ(f.State(1), ESampleState::Loaded);
}

TEST(SampleRelease, ASoundingVoiceKeepsItsFramesUntilItEnds)
{
    TReleaseFixture f;
    f.Program(3, 3);
    f.SendAndDrain(0x93, 60, 100);
    RVoice* v = f.Voice(3, 60);
    ASSERT_NE(v, nullptr);
    const int16_t* frames = f.Frames(4);
    ASSERT_EQ(v->Wave, frames);
    f.Program(3, 0); // the note rings on with its old preset

    f.ReleaseRound();
    f.Ms = ReleaseAfterMs;
    f.ReleaseRound();
    EXPECT_EQ(f.State(4), ESampleState::Loaded);
    EXPECT_EQ(f.Frames(4), frames);
    EXPECT_EQ(f.E->Release.Freed(), 0u);

    v->Active = false; // the voice ended
    f.Ms = 2 * ReleaseAfterMs - 1;
    f.ReleaseRound();
    EXPECT_EQ(f.State(4), ESampleState::Loaded) << "the idle time starts again after the voice";
    f.Ms = 2 * ReleaseAfterMs;
    f.ReleaseRound();
    EXPECT_EQ(f.State(4), ESampleState::NotLoaded);
    EXPECT_EQ(f.E->Release.Freed(), 1u);
}

// A program change between the post and the free: the note finds the same frames, given back
// without a read, and they are not freed.
TEST(SampleRelease, APresetBackInUseBeforeTheFreeKeepsItsFrames)
{
    for (const bool waitForLoader : { true, false }) {
        SCOPED_TRACE(waitForLoader);
        TReleaseFixture f;
        f.E->WaitForLoader = waitForLoader;
        f.Program(1, 3);
        f.Program(1, 0);
        const int16_t* frames = f.Frames(4);
        const size_t held = f.Font->SampleBytesHeld();
        f.ReleaseRound();
        f.Ms = ReleaseAfterMs;
        f.Sweep();
        f.E->Release.Acknowledge(*f.E);
        ASSERT_EQ(f.State(4), ESampleState::NotLoaded);

        f.Program(1, 3);
        f.SendAndDrain(0x91, 60, 100);
        f.E->Loader.WaitIdle();
        f.Drain(); // live, the note waited a block for the frames to come back
        const RVoice* v = f.Voice(1, 60);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Wave, frames);
        f.Sweep();
        EXPECT_EQ(f.State(4), ESampleState::Loaded);
        EXPECT_EQ(f.Frames(4), frames);
        EXPECT_EQ(f.Font->SampleBytesHeld(), held);
        EXPECT_EQ(f.E->Release.Freed(), 0u);
    }
}

// A release posted or withdrawn when the default SoundFont is replaced is dropped with the old
// file: the render cycle's next acknowledgement touches nothing of it (ASan watches).
TEST(SampleRelease, ReplacingTheDefaultSoundFontDropsAPendingRelease)
{
    for (const bool acknowledged : { false, true }) {
        SCOPED_TRACE(acknowledged);
        TReleaseFixture f;
        f.Program(0, 3);
        f.Program(0, 0);
        f.ReleaseRound();
        f.Ms = ReleaseAfterMs;
        f.Sweep(); // posts sample 4
        if (acknowledged)
            f.E->Release.Acknowledge(*f.E);
        f.Settings.DefaultSoundFont = (f.Dir / "default.sf2").string();
        FivePresets().WriteTo(f.Dir / "other.sf2");
        ASSERT_EQ(ReplaceDefaultSoundFont(f.E.get(), f.Font, f.Settings, (f.Dir / "other.sf2").string()),
            TDefaultFontChange::Replaced);
        f.E->Release.Acknowledge(*f.E);
        f.Sweep();
        EXPECT_EQ(f.E->Release.Freed(), 0u);
        f.SendAndDrain(0x90, 60, 100);
        const RVoice* v = f.Voice(0, 60);
        ASSERT_NE(v, nullptr) << "the new file plays";
        EXPECT_EQ(v->Wave, f.Frames(0));
    }
}

// The real render cycle while program changes and notes hammer the presets and every sweep
// finds every unused sample idle long enough: no voice reads a freed buffer (ASan), no race
// (TSan), and releases do happen.
TEST(SampleRelease, ProgramChangesWhileRenderingAndReleasingStayClean)
{
    TLogCapture log;
    TTempDir dir;
    FivePresets().WriteTo(dir / "default.sf2");
    auto font = TSf2Riff::Open((dir / "default.sf2").string(), true).Value();
    TSettings settings;
    settings.Priority = TPriorityLevel::Normal;
    TEngine engine(settings);
    engine.DefaultSf2 = font.get();
    std::atomic<int64_t> ms { 0 };
    engine.Release.SetClock([&] { return ms.fetch_add(ReleaseAfterMs); }); // every sweep: idle long enough
    TWaveFileDevice file((dir / "out.wav").string(), TFilePacing::AsFastAsPossible);
    TRenderDevices devices;
    devices.WaveOut = &file;
    auto render = TRender::Create(engine, devices);
    ASSERT_FALSE(engine.EngineHalted.load());

    auto send = [&](uint8_t Status, uint8_t D1, uint8_t D2) {
        MidiInProc(&engine, RMidiInputEvent { Status, D1, D2, 0 });
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 2000; ++i) {
        const uint8_t c = rng() % 4;
        const uint8_t key = 40 + rng() % 40;
        switch (rng() % 4) {
        case 0:
            send(0xC0 | c, rng() % 4, 0);
            break;
        case 1:
            send(0xB0 | c, 120, 0); // all sound off: voices end while their preset may be posted
            break;
        default:
            send(0x90 | c, key, 100);
            send(0x80 | c, key, 0);
            break;
        }
        if (i % 20 == 19) {
            // More than a second of audio between bursts, so sweeps run between them.
            const uint64_t target = file.FramesWritten() + 50000;
            for (int wait = 0; wait < 25000 && file.FramesWritten() < target; ++wait)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    for (uint8_t c = 0; c < 4; ++c)
        send(0xB0 | c, 123, 0);
    render->Stop();
    render.reset();
    EXPECT_GT(engine.Release.Freed(), 0u);
    EXPECT_EQ(engine.MidiQueue.Dropped.load(), 0u);
}

} // namespace
