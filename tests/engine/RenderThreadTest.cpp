// TRender's scheduling against fake devices: ring priming and order, the block wait and its
// timeout, re-priming, start and pause sequences, failures, callback mode and the idle rule.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FakeDevices.h"
#include "engine/EngineState.h"
#include "engine/SynthRender.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

// A millisecond clock the test moves by hand; it counts its readers so the test knows when
// the render thread is inside its block wait.
struct TFakeClock {
    std::atomic<uint32_t> Ms { 1000 };
    std::atomic<uint64_t> Reads { 0 };
    uint32_t Read()
    {
        Reads.fetch_add(1);
        return Ms.load();
    }
    // Returns once the clock has been read twice more: after a block was queued, the render
    // thread has then noted the start of its wait and tested the limit at least once.
    bool WaitUntilPolled()
    {
        const uint64_t from = Reads.load();
        return test::Eventually([&] { return Reads.load() >= from + 2; });
    }
};

class RenderThreadTest : public ::testing::Test {
protected:
    RenderThreadTest()
    {
        Settings.Priority = TPriorityLevel::Normal;
        Settings.NumBuffers = 3;
        Settings.SmallBufferIndex = 2; // 15 ms: BlockMs 14, wait limit 16 ms
    }

    void Create(bool FakeTime = true)
    {
        TRenderDevices devices;
        devices.WaveOut = &Device;
        devices.CallbackHost = Host.get();
        if (FakeTime)
            devices.Clock = [this] { return Clock.Read(); };
        Render = TRender::Create(E, devices);
    }

    std::vector<int> WrittenSlots()
    {
        std::vector<int> slots;
        for (const int16_t* data : Device.WrittenData()) {
            int slot = -1;
            for (int i = 0; i < TRender::RingSlots; ++i)
                if (Render->SlotData(i) == data)
                    slot = i;
            slots.push_back(slot);
        }
        return slots;
    }

    int BadWrites()
    {
        std::lock_guard lock(Device.M);
        return Device.BadWrites;
    }

    test::TLogCapture Log;
    test::TRecordingMessageSink Messages;
    TSettings Settings;
    TEngine E { Settings };
    TFakeClock Clock;
    test::TFakeWaveOut Device;
    std::unique_ptr<test::TFakeCallbackHost> Host;
    std::unique_ptr<TRender> Render; // destroyed first
};

TEST_F(RenderThreadTest, PrimesNumBuffersSlotsThenQueuesOneBlockPerPlayedBlockRoundTheRing)
{
    for (int numBuffers : { 1, 3 }) {
        SCOPED_TRACE(numBuffers);
        Render.reset();
        Device.Complete(100);
        const size_t before = Device.WriteCount();
        Settings.NumBuffers = static_cast<uint16_t>(numBuffers);
        Create();
        ASSERT_TRUE(Device.WaitForWrites(before + numBuffers));
        ASSERT_TRUE(Clock.WaitUntilPolled());
        EXPECT_EQ(Device.WriteCount(), before + numBuffers); // waiting for slot 0 to play

        for (int played = 1; played <= 22; ++played) {
            Device.Complete(1);
            ASSERT_TRUE(Device.WaitForWrites(before + numBuffers + played));
        }
        const std::vector<int> slots = WrittenSlots();
        for (size_t i = 0; i < static_cast<size_t>(numBuffers) + 22; ++i)
            ASSERT_EQ(slots[before + i], static_cast<int>(i % TRender::RingSlots)) << i;
    }
    EXPECT_EQ(BadWrites(), 0);
}

TEST_F(RenderThreadTest, ABlockThatNeverCompletesIsPassedAfterBlockMsPlus2)
{
    Settings.NumBuffers = 1;
    Create();
    ASSERT_EQ(Render->Timing().BlockMs, 14u);
    ASSERT_TRUE(Device.WaitForWrites(1));
    ASSERT_TRUE(Clock.WaitUntilPolled());

    Clock.Ms += 16; // exactly the limit: still waiting
    ASSERT_TRUE(Clock.WaitUntilPolled());
    EXPECT_EQ(Device.WriteCount(), 1u);

    Clock.Ms += 1;
    ASSERT_TRUE(Device.WaitForWrites(2));
    EXPECT_EQ(WrittenSlots(), (std::vector<int> { 0, 1 }));
}

// A device whose server went away marks every block done at once. The render thread still
// renders no faster than the wall clock allows: after the primed blocks and a burst of
// NumBuffers + 1 it renders about 1.25 blocks per block time (15 ms blocks here).
TEST_F(RenderThreadTest, ADeviceThatDoesNotWaitCannotMakeTheThreadSpin)
{
    Device.Paced = true;
    Device.PlaysAtOnce = true;
    Create();
    ASSERT_TRUE(Device.WaitForWrites(3 + 4));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Clock.WaitUntilPolled());
    EXPECT_EQ(Device.WriteCount(), 7u) << "the clock stands still: nothing beyond the burst";

    struct {
        uint32_t AdvanceMs;
        size_t Writes;
    } steps[] = {
        { 12, 8 }, // 12 ms x 1.25 / 14.99 ms: one block
        { 5, 8 }, // 0.0 + 0.42 + ... not yet a whole block
        { 10, 9 }, // 17 ms since the last one: one more
        { 1000, 13 }, // a long pause refills only the burst of 4
    };
    for (const auto& step : steps) {
        Clock.Ms += step.AdvanceMs;
        ASSERT_TRUE(Device.WaitForWrites(step.Writes));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(Clock.WaitUntilPolled());
        EXPECT_EQ(Device.WriteCount(), step.Writes) << "after " << step.AdvanceMs << " ms more";
    }
}

TEST_F(RenderThreadTest, LatencyChangeReprimesNumBuffersBlocksFromSlot0)
{
    Settings.NumBuffers = 2;
    Create();
    ASSERT_TRUE(Device.WaitForWrites(2));
    Device.Complete(1);
    ASSERT_TRUE(Device.WaitForWrites(3));
    ASSERT_TRUE(Clock.WaitUntilPolled()); // waiting for slot 1

    Settings.NumBuffers = 4;
    Render->LatencyChanged = true;
    Device.Complete(1);
    ASSERT_TRUE(Device.WaitForWrites(8));
    EXPECT_EQ(WrittenSlots(), (std::vector<int> { 0, 1, 2, 3, 0, 1, 2, 3 }));
    EXPECT_TRUE(test::Eventually([&] { return !Render->LatencyChanged.load(); }));
}

TEST_F(RenderThreadTest, PauseClosesTheOutputOnceAndStartReprimesFromSlot0)
{
    Create();
    ASSERT_TRUE(Device.WaitForWrites(3));
    Device.Complete(2);
    ASSERT_TRUE(Device.WaitForWrites(5));

    Render->Pause();
    EXPECT_TRUE(E.EngineHalted.load());
    EXPECT_EQ(Device.Resets, 1);
    EXPECT_EQ(Device.Closes, 1);
    Render->Pause(); // already halted: returns at once
    EXPECT_EQ(Device.Closes, 1);
    EXPECT_EQ(Log.CountOf(">> Pause"), 1u);
    EXPECT_EQ(Log.CountOf("NotPlaying i="), 1u);

    const size_t before = Device.WriteCount();
    Render->Start(false);
    EXPECT_FALSE(E.EngineHalted.load());
    EXPECT_EQ(Device.Opens, 2);
    ASSERT_TRUE(Device.WaitForWrites(before + 3));
    const std::vector<int> slots = WrittenSlots();
    EXPECT_EQ(std::vector<int>(slots.begin() + static_cast<long>(before), slots.end()),
        (std::vector<int> { 0, 1, 2 }));
    EXPECT_EQ(BadWrites(), 0); // nothing was queued on the closed device
}

TEST_F(RenderThreadTest, FailingOpenShowsTheErrorAndLeavesTheEngineHalted)
{
    Device.OpenResult = Fail(TErrorCode::Busy, "busy");
    Create();
    ASSERT_EQ(Messages.Count(), 1u);
    EXPECT_EQ(Messages.Messages()[0].Kind, TMsgKind::Error);
    EXPECT_EQ(Messages.Texts()[0],
        "Cannot open the audio output: the device is busy: another program uses it (error 7).");
    EXPECT_TRUE(Log.Contains("waveOutOpen error 7"));
    EXPECT_TRUE(E.EngineHalted.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Device.WriteCount(), 0u);

    Render->Pause(); // halted by the failure: nothing to close
    EXPECT_EQ(Device.Resets, 0);

    Device.OpenResult = TStatus();
    Render->Start(false);
    EXPECT_FALSE(E.EngineHalted.load());
    EXPECT_TRUE(Device.WaitForWrites(3));
    EXPECT_EQ(Messages.Count(), 1u);
    EXPECT_EQ(Log.CountOf("<<TRender.Start"), 1u); // the failed Start ended early
}

TEST_F(RenderThreadTest, StartTakesBlockLengthGainsAndPercussionBankAndClearsVoices)
{
    Settings.SmallBufferIndex = 1; // 12 ms
    Settings.LVolLevel = 50;
    E.ChVolume[3].Value = 0.3f;
    Create();
    EXPECT_EQ(Render->Timing().BlockFrames, 529u);
    EXPECT_EQ(Render->Timing().BlockMs, 11u);
    ASSERT_TRUE(Device.WaitForWrites(1));
    EXPECT_EQ(Device.Lengths, std::vector<uint32_t> { 529u }); // every block 529 frames
    EXPECT_TRUE(Log.Contains("volumeL/R = 0.500000/1.000000, Numbuffers=3"));
    EXPECT_EQ(E.ChVolume[3].Value, 1.0f); // fresh start
    EXPECT_EQ(E.ChVolume[3].Target, 127);
    EXPECT_EQ(E.ChPan[3].Target, 64);

    struct {
        int SmallBufferIndex;
        uint8_t BankBefore, BankAfter;
    } cases[] = { { 4, 0, 128 }, { 0, 129, 129 }, { 2, 127, 128 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SmallBufferIndex);
        Render->Pause();
        Settings.SmallBufferIndex = c.SmallBufferIndex;
        E.ChannelTable[PercussionChannel].Bank = c.BankBefore;
        E.ChVolume[3].Value = 0.3f;
        E.Voices[17].Active = true;
        Render->Start(false);
        const RBlockTiming expected = BlockTimingForMs(SmallBufferMs[c.SmallBufferIndex]);
        EXPECT_EQ(Render->Timing().BlockFrames, expected.BlockFrames);
        EXPECT_EQ(E.ChannelTable[PercussionChannel].Bank, c.BankAfter);
        EXPECT_EQ(E.ChVolume[3].Value, 0.3f); // not fresh: controllers stay
        EXPECT_FALSE(E.Voices[17].Active);
    }
}

TEST_F(RenderThreadTest, MidiInputOpensAtStartAndPauseClosesItOnlyForAConfiguredPort)
{
    test::TFakeMidiIn midi;
    E.MidiInDevice = &midi;
    Settings.MidiInputPort = 2;
    Create();
    EXPECT_EQ(midi.OpenedPort, 2);
    EXPECT_EQ(midi.Starts, 1);
    Render->Pause();
    EXPECT_EQ(midi.Stops, 1);
    EXPECT_EQ(midi.Closes, 1);
    EXPECT_EQ(E.MidiInHandle, nullptr);

    // Port -1 (none configured): Pause leaves the input alone; the next Start closes it
    // before opening again, so it is never open twice.
    Settings.MidiInputPort = -1;
    Render->Start(false);
    Render->Pause();
    EXPECT_EQ(midi.Closes, 1);
    Render->Start(false);
    EXPECT_EQ(midi.Closes, 2);
    EXPECT_EQ(midi.Opens, 3);

    midi.OpenResult = Fail(TErrorCode::Busy, "busy");
    Render->Pause();
    Render->Start(false);
    EXPECT_TRUE(Log.Contains("midiInOpen error: device already allocated"));
    EXPECT_EQ(E.MidiInHandle, nullptr);
    EXPECT_FALSE(E.EngineHalted.load()); // the engine plays without input

    // Other failures log our own error number.
    midi.OpenResult = Fail(TErrorCode::NotFound, "gone");
    Render->Pause();
    Render->Start(false);
    EXPECT_TRUE(Log.Contains("midiInOpen error: 2"));
    EXPECT_EQ(E.MidiInHandle, nullptr);
    midi.OpenResult = TStatus();
    midi.StartResult = Fail(TErrorCode::NoDevice, "server gone");
    Render->Pause();
    Render->Start(false);
    EXPECT_TRUE(Log.Contains("Could NOT start MidiIn port: midiInStart error: 8"));
    EXPECT_EQ(E.MidiInHandle, nullptr); // closed again
    EXPECT_FALSE(E.EngineHalted.load());
}

TEST_F(RenderThreadTest, AnExceptionFromTheCycleEndsTheThreadNotTheProcess)
{
    Device.ThrowOnWrite = true;
    Create();
    ASSERT_TRUE(test::Eventually([&] { return !Render->ThreadRunning(); }));
    EXPECT_TRUE(Log.Contains("Render thread ended by an exception: device gone"));
    EXPECT_TRUE(Render->NotPlaying());
    Render->Pause(); // does not poll for a cycle that will never finish
    EXPECT_TRUE(Log.Contains("NotPlaying i=1"));
    Render.reset();
}

TEST_F(RenderThreadTest, IdleRuleClearsOnceAfter2000msWithoutMidi)
{
    Settings.NumBuffers = 1;
    Create();
    ASSERT_TRUE(Device.WaitForWrites(1));
    RMidiEvent volume; // consumed by the first drain (a note-on would wait for a preset)
    volume.Status = 0xB0;
    volume.Data1 = 7;
    volume.Data2 = 100;
    ASSERT_TRUE(E.MidiQueue.Append(volume));
    Device.Complete(1);
    ASSERT_TRUE(Device.WaitForWrites(2)); // this block dispatched the event at 1000 ms
    ASSERT_TRUE(Clock.WaitUntilPolled());
    EXPECT_EQ(Render->TakeStatus(), TStatusNotice::None);

    Clock.Ms += 2001; // the wait times out and the next block is quiet
    ASSERT_TRUE(Device.WaitForWrites(3));
    ASSERT_TRUE(Clock.WaitUntilPolled());
    EXPECT_EQ(Render->TakeStatus(), TStatusNotice::BuffersCleared);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Clock.WaitUntilPolled());
        Clock.Ms += 17;
        ASSERT_TRUE(Device.WaitForWrites(4 + i));
    }
    EXPECT_EQ(Render->TakeStatus(), TStatusNotice::None);
    EXPECT_EQ(Log.CountOf("Clearing buffers"), 1u);
    EXPECT_FALSE(Log.Contains("Ooops"));
}

TEST_F(RenderThreadTest, DisplayFiguresArePublishedEveryDisplayInterval)
{
    Settings.ShowActivity = true;
    Settings.NumBuffers = 1;
    Create(false);
    TDisplaySnapshot snapshot;
    ASSERT_TRUE(test::Eventually([&] {
        Device.Complete(1);
        return Render->TakeDisplay(snapshot);
    }));
    EXPECT_EQ(snapshot.LeftLevel, 0);
    EXPECT_EQ(snapshot.TrackVoices, (std::array<int32_t, NumChannels> {}));
}

TEST_F(RenderThreadTest, CallbackModeRendersInTheHostCallbackAndIsSilentWhileHalted)
{
    Host = std::make_unique<test::TFakeCallbackHost>(256);
    Settings.UseCallbackOutput = true;
    Host->StartDriver();
    Create(false);
    EXPECT_EQ(Render->Timing().BlockFrames, 256u);
    ASSERT_TRUE(test::Eventually([&] { return Host->Calls.load() > 5; }));
    EXPECT_EQ(Device.Opens, 0); // no wave output in this mode

    Render->Pause();
    EXPECT_FALSE(Host->Active());
    Host->StopDriver();

    // No render object: the host's buffers are left as they are.
    std::fill(Host->Left.begin(), Host->Left.end(), 7.0f);
    Host->SetActive(true);
    E.RenderThread = nullptr;
    ASSERT_TRUE(Host->CallOnce());
    EXPECT_EQ(Host->Left, std::vector<float>(256, 7.0f));
    // Halted: silence rather than the last block again.
    E.RenderThread = Render.get();
    ASSERT_TRUE(Host->CallOnce());
    EXPECT_EQ(Host->Left, std::vector<float>(256, 0.0f));
    Host->SetActive(false);

    Render->Start(false);
    EXPECT_TRUE(test::Eventually([&] { return Host->Active(); }));
    Render.reset();
    EXPECT_FALSE(Host->Active());
}

// Run under ThreadSanitizer: the main thread starts and pauses while the render thread
// queues blocks, a MIDI thread appends events and the main thread mutes tracks and polls.
TEST_F(RenderThreadTest, StartPauseStopManyTimesWithMidiAndDisplayTraffic)
{
    Settings.SmallBufferIndex = 0;
    Settings.ShowActivity = true;
    Create(false);
    std::atomic<bool> quit { false };
    std::thread midi([&] {
        RMidiEvent cc;
        cc.Status = 0xB0;
        cc.Data1 = 7;
        while (!quit.load()) {
            E.MidiQueue.Append(cc);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    TDisplaySnapshot snapshot;
    for (int round = 0; round < 25; ++round) {
        const size_t before = Device.WriteCount();
        ASSERT_TRUE(Device.WaitForWrites(before + 1));
        Device.Complete(round % 3);
        Render->AllTrackNotesOff(round % 17);
        Render->TakeDisplay(snapshot);
        if (round % 5 == 4) {
            Settings.NumBuffers = static_cast<uint16_t>(1 + round % 7);
            Render->LatencyChanged = true;
        }
        Render->Pause();
        Render->Start(round % 2 == 0);
    }
    quit = true;
    midi.join();
    Render->Stop();
    EXPECT_TRUE(test::Eventually([&] { return !Render->ThreadRunning(); }));
    Render.reset();
    EXPECT_EQ(BadWrites(), 0);
    EXPECT_EQ(E.RenderThread.load(), nullptr);
}

TEST_F(RenderThreadTest, CallbackModeStartPauseManyTimes)
{
    Host = std::make_unique<test::TFakeCallbackHost>(128);
    Settings.UseCallbackOutput = true;
    Host->StartDriver();
    Create(false);
    for (int round = 0; round < 25; ++round) {
        const int calls = Host->Calls.load();
        ASSERT_TRUE(test::Eventually([&] { return Host->Calls.load() > calls; }));
        Render->AllTrackNotesOff(0);
        Render->Pause();
        Render->Start(round % 2 == 1);
    }
    Render.reset();
    Host->StopDriver();
}

// Run under ThreadSanitizer: Start, Pause and Start again within a millisecond, while the host
// calls the cycle. The host is switched only by the main thread, so it is active as soon as
// each Start returns and inactive as soon as each Pause returns.
TEST_F(RenderThreadTest, CallbackModeQuickStartPauseStartLeavesTheHostActive)
{
    Host = std::make_unique<test::TFakeCallbackHost>(128);
    Settings.UseCallbackOutput = true;
    Settings.RenderThreads = 2;
    Host->StartDriver();
    Create(false);
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(Host->Active()) << "round " << round;
        Render->Pause();
        ASSERT_FALSE(Host->Active()) << "round " << round;
        Render->Start(round % 2 == 0);
    }
    ASSERT_TRUE(test::Eventually([&] { return Host->Calls.load() > 0; }));
    EXPECT_TRUE(Host->Active());
    Render.reset();
    EXPECT_FALSE(Host->Active());
    Host->StopDriver();
    EXPECT_EQ(Host->ForeignSetActive.load(), 0);
}

// The scheduling policy of this process's thread named Name; -1 when there is none.
int PolicyOfThread(const std::string& Name)
{
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == Name)
            return sched_getscheduler(std::stoi(task.path().filename().string()));
    }
    return -1;
}

// The worker renders beside the host's callback thread, so it takes that thread's scheduling
// (a real-time one under JACK). SCHED_BATCH stands in here: any process may choose it.
TEST_F(RenderThreadTest, TheRenderWorkerTakesTheSchedulingOfTheCallbackThread)
{
    Host = std::make_unique<test::TFakeCallbackHost>(128);
    Settings.UseCallbackOutput = true;
    Settings.RenderThreads = 2;
    Host->StartDriver([] {
        sched_param param {};
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &param), 0);
    });
    Create(false);
    ASSERT_TRUE(test::Eventually([&] { return Host->Calls.load() > 2; }));
    EXPECT_TRUE(test::Eventually([&] { return PolicyOfThread("velotone-worker") == SCHED_BATCH; }));
    EXPECT_EQ(PolicyOfThread("velotone-render"), SCHED_OTHER); // the render thread idles meanwhile
    Render.reset();
    Host->StopDriver();
}

TEST_F(RenderThreadTest, CreateAndDestroyRepeatedly)
{
    for (int i = 0; i < 10; ++i) {
        Create(false);
        ASSERT_TRUE(Device.WaitForWrites(Device.WriteCount() + 1));
        Render.reset();
        EXPECT_FALSE(Device.IsOpen);
    }
}

} // namespace
} // namespace velotone
