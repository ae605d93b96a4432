#pragma once
// Test doubles for the engine's devices: a wave output that records what is queued and lets the
// test decide when blocks are played, a callback host whose "driver thread" calls the render
// cycle while active, and a MIDI input that records its calls.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/AudioDevice.h"
#include "midi/MidiInputDevice.h"

namespace velotone::test {

class TFakeWaveOut final : public TWaveOutDevice {
public:
    TStatus Open(uint32_t) override
    {
        std::lock_guard lock(M);
        ++Opens;
        IsOpen = OpenResult.Ok();
        if (IsOpen) {
            IsLost = false;
            XrunCount = 0;
        }
        return OpenResult;
    }
    void Write(RFrameBlock& H) override
    {
        std::lock_guard lock(M);
        if (ThrowOnWrite)
            throw std::runtime_error("device gone");
        if (!IsOpen)
            ++BadWrites;
        if (Lengths.empty() || Lengths.back() != H.FrameCount)
            Lengths.push_back(H.FrameCount);
        H.Done = false;
        Written.push_back(H.Frames);
        if (PlaysAtOnce)
            H.Done = true; // a device whose server has gone: nothing waits
        else
            Queued.push_back(&H);
        Changed.notify_all();
    }
    void Reset() override
    {
        std::lock_guard lock(M);
        for (RFrameBlock* h : Queued)
            h->Done = true;
        Queued.clear();
        ++Resets;
    }
    void Close() override
    {
        std::lock_guard lock(M);
        IsOpen = false;
        ++Closes;
    }
    std::string Name() const override { return "fake"; }
    // The scheduling tests move the clock by hand; only the pacing tests hold the engine to it.
    bool RealTime() const override { return Paced; }
    bool Lost() const override { return IsLost.load(); }
    bool Available() override { return Present.load(); }
    uint64_t Xruns() const override { return XrunCount.load(); }

    // Marks the oldest Count queued blocks played.
    void Complete(size_t Count = 1)
    {
        std::lock_guard lock(M);
        for (size_t i = 0; i < Count && !Queued.empty(); ++i) {
            Queued.front()->Done = true;
            Queued.pop_front();
        }
    }
    // Waits (at most a generous safety limit) until Count blocks have been written in all.
    bool WaitForWrites(size_t Count)
    {
        std::unique_lock lock(M);
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Written.size() >= Count; });
    }
    std::vector<const int16_t*> WrittenData()
    {
        std::lock_guard lock(M);
        return Written;
    }
    size_t WriteCount()
    {
        std::lock_guard lock(M);
        return Written.size();
    }

    std::mutex M;
    TStatus OpenResult;
    bool ThrowOnWrite = false;
    bool Paced = false; // what RealTime answers
    bool PlaysAtOnce = false; // each block is done as soon as it is written
    std::atomic<bool> IsLost { false }; // what Lost answers; Open clears it
    std::atomic<bool> Present { true }; // what Available answers
    std::atomic<uint64_t> XrunCount { 0 };
    bool IsOpen = false;
    int Opens = 0, Resets = 0, Closes = 0, BadWrites = 0;
    std::vector<uint32_t> Lengths; // the FrameCount of the blocks written, each change once

private:
    std::condition_variable Changed;
    std::vector<const int16_t*> Written;
    std::deque<RFrameBlock*> Queued;
};

// A callback host whose driver thread calls OnBufferSwitch32 about every millisecond while active;
// SetActive(false) returns only when no call is in progress, as real drivers do.
class TFakeCallbackHost final : public TCallbackHost {
public:
    explicit TFakeCallbackHost(uint32_t Frames)
        : Frames(Frames)
        , Left(Frames)
        , Right(Frames)
    {
    }
    ~TFakeCallbackHost() override { StopDriver(); }

    std::vector<std::string> DriverList() override { return { "fake" }; }
    int DriverIndex() const override { return Index.load(); }
    bool SetDriverIndex(int I) override
    {
        if (I >= 0 && !DriverPresent.load())
            return false;
        Index = I;
        IsLost = false;
        ++DriverChanges;
        return true;
    }
    bool Lost() const override { return IsLost.load(); }
    uint64_t Xruns() const override { return XrunCount.load(); }
    uint32_t BufferSize() const override { return Frames; }
    std::vector<std::string> OutputChannelNames() override { return { "L", "R" }; }
    bool Active() const override { return IsActive.load(); }
    void SetActive(bool On) override
    {
        if (std::this_thread::get_id() != Owner)
            ++ForeignSetActive;
        std::lock_guard lock(M);
        IsActive = On;
        if (On)
            ++Activations;
    }

    // Runs a driver thread that calls the handler while active.
    void StartDriver(std::function<void()> OnDriverThread = {})
    {
        Driver = std::thread([this, first = std::move(OnDriverThread)] {
            if (first)
                first();
            while (!Quit.load()) {
                CallOnce();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void StopDriver()
    {
        Quit = true;
        if (Driver.joinable())
            Driver.join();
    }
    // One buffer request, if active. Returns true when the handler ran.
    bool CallOnce()
    {
        std::lock_guard lock(M);
        if (!IsActive.load() || !OnBufferSwitch32)
            return false;
        float* out[2] = { Left.data(), Right.data() };
        OnBufferSwitch32(out, 2, Frames);
        ++Calls;
        return true;
    }

    const uint32_t Frames;
    std::vector<float> Left, Right;
    std::atomic<int> Calls { 0 };
    int Activations = 0;
    std::atomic<int> Index { 0 };
    std::atomic<bool> DriverPresent { true }; // SetDriverIndex(0 or more) fails without it
    std::atomic<bool> IsLost { false }; // what Lost answers; SetDriverIndex clears it
    std::atomic<uint64_t> XrunCount { 0 };
    int DriverChanges = 0;
    // SetActive calls from another thread than the one that built the host (the main thread).
    std::atomic<int> ForeignSetActive { 0 };
    const std::thread::id Owner = std::this_thread::get_id();

private:
    std::mutex M;
    std::atomic<bool> IsActive { false };
    std::atomic<bool> Quit { false };
    std::thread Driver;
};

class TFakeMidiIn final : public TMidiInputDevice {
public:
    TStatus Open(int Device, TMidiInProc, void*) override
    {
        OpenedPort = Device;
        ++Opens;
        return OpenResult;
    }
    TStatus Start() override
    {
        ++Starts;
        return StartResult;
    }
    TStatus Stop() override
    {
        ++Stops;
        return {};
    }
    void Close() override
    {
        ++Closes;
        IsLost = false;
    }
    bool Lost() const override { return IsLost.load(); }

    std::atomic<bool> IsLost { false };
    TStatus OpenResult, StartResult;
    int OpenedPort = -2;
    int Opens = 0, Starts = 0, Stops = 0, Closes = 0;
};

// Polls Condition every millisecond for at most ten seconds (a safety limit, not a timing check).
template <typename TCondition> bool Eventually(TCondition Condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace velotone::test
