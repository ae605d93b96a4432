#pragma once
// TRender: the render thread and the clock of sound production.
//
// Wave-output mode: the thread keeps NumBuffers blocks queued on a TWaveOutDevice in a ring of
// 20 slots and renders a new block as soon as the oldest one has played. Callback mode: the
// host's buffer callback runs the render cycle and the thread only idles.
//
// Threads (tags in common/ThreadContracts.h): [main] creates, starts, pauses and stops; the render cycle runs
// on the render thread or on the host's callback thread [render]. They meet through single flags
// (EngineHalted, NotPlaying, LatencyChanged) and through requests the cycle picks up at its next block; the
// cycle never waits for the main thread.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/AudioDevice.h"
#include "engine/BlockPacer.h"
#include "engine/BlockTiming.h"
#include "engine/DisplayHandoff.h"
#include "engine/EngineState.h"
#include "engine/IdleRule.h"
#include "engine/ZeroedRows.h"

namespace velotone {

struct TMixer;
class TfReeverb;

// The outputs the engine may use; not owned, they must outlive the TRender.
struct TRenderDevices {
    TWaveOutDevice* WaveOut = nullptr; // wave-output mode
    TCallbackHost* CallbackHost = nullptr; // callback mode (TSettings::UseCallbackOutput)
    // Millisecond clock for the idle rule, the slow-block log line and the block wait;
    // empty: the steady clock.
    std::function<uint32_t()> Clock;
};

class TRender {
public:
    static constexpr int RingSlots = 20;
    static constexpr uint32_t SlotFrames = 4096; // stereo frames, the largest block
    static constexpr int HaltedWaitMs = 200;
    static constexpr int PauseMaxPolls = 10000;

    // [main] Builds the one render object: sets E.RenderThread, creates the mixer and reverb,
    // Start(true), then starts the thread body (at the configured priority).
    static std::unique_ptr<TRender> Create(TEngine& E, const TRenderDevices& Devices);

    // [main] Stops the thread if it still runs, waits for its body to end and closes whatever
    // is still open. E.RenderThread becomes nullptr.
    ~TRender();
    TRender(const TRender&) = delete;
    TRender& operator=(const TRender&) = delete;

    // [main] Prepares input, output and engine state and clears EngineHalted. Fresh also resets
    // the channel controllers. Only while the engine is halted (or from Create).
    void Start(bool Fresh);

    // [main] Halts the engine, closes the output and the MIDI input and mutes the reverb. Returns
    // at once when the engine is already halted.
    void Pause();

    // [main] Pause, then asks the thread body to end.
    void Stop();

    // [main] Puts the voices of Track (1..16; 0 = all) into their fast release and, when no voice
    // was sounding, clears the output ring. Carried out by the render cycle at its next block.
    void AllTrackNotesOff(int Track);

    // [main] Resets the controllers of every channel (the window's Reset command). Carried out
    // by the render cycle at its next block; while the engine is halted call the free function
    // ResetControllers(E, -1) instead.
    void ResetControllers();

    // [main] The reverb controls of the window, applied to the running reverb from the next frame
    // that reads them (Start takes them from the settings). Size 0..5, amount and width 0..100.
    void SetReverbRoomSize(int Size);
    void SetReverbAmount(int Amount);
    void SetReverbWidth(int Width);
    void SetReverbOn(bool On);
    // [main] What the reverb runs with (the window's tests read it back).
    const TfReeverb& Reverb() const;
    bool ReverbOn() const;

    // [main] Set when NumBuffers changes while playing: the thread re-primes the ring from slot 0.
    std::atomic<bool> LatencyChanged { false };

    // [main] The latest level and voice-count figures; false when nothing new arrived.
    bool TakeDisplay(TDisplaySnapshot& Snapshot) { return Display.Take(Snapshot); }
    // [main] The status text the cycle asked for since the last call (None when none).
    TStatusNotice TakeStatus() { return Display.TakeStatus(); }
    // [render] [main] The display hand-off itself (channel volume notices go through it too).
    TDisplayHandoff& DisplayHandoff() { return Display; }

    // [any] True while no render cycle is in progress.
    bool NotPlaying() const { return NotPlayingFlag.load(); }
    // [any] True until the thread body has ended (termination or an exception).
    bool ThreadRunning() const { return !ThreadEnded.load(); }
    // [main] The block figures set by the last Start.
    RBlockTiming Timing() const { return BlockTiming; }
    // [main] Start of ring slot Index (tests compare device buffers with it).
    const int16_t* SlotData(int Index) const { return WaveBuffers[Index]; }

    // [audio] Callback mode: one block as the engine's own 16-bit frames, Frames interleaved
    // stereo frames (zero past the block), for a host that writes them as they are. The same
    // cycle as the float buffer the callback host asks for; silence while halted.
    void OnHostBlock16(int16_t* Out, uint32_t Frames) noexcept;

private:
    TRender(TEngine& E, const TRenderDevices& Devices);

    void Execute() noexcept; // the thread body
    void ExecuteLoop();
    bool WaitWhileHalted(); // false when termination was requested meanwhile
    void Resume(int& Oldest, int& Newest);
    void Prime(int& Oldest, int& Newest);
    void RenderAndQueue(int Slot);
    bool WaitForSlot(int Slot, uint32_t SeenStarts);
    bool WaitForPace(uint32_t SeenStarts);
    void RenderCycle();
    void ApplyMainRequests() noexcept;
    void ShareScheduleWithWorker() noexcept;
    void ApplyRequestedPriority() noexcept;
    void ClearRing() noexcept;
    void PublishDisplay() noexcept;
    void OnHostBuffer(float* const* Out, int Channels, uint32_t Frames) noexcept;
    bool HostCycle() noexcept;
    bool BeginCycle() noexcept;
    bool OpenOutput();
    void CloseOutput();
    void CloseLeftovers();
    uint32_t Now() const { return Clock(); }

    TEngine& E;
    TWaveOutDevice* WaveOut;
    TCallbackHost* Host;
    std::function<uint32_t()> Clock;
    // The thread priority the settings asked for at the last Start; the render thread applies it
    // when it differs from the one it runs at.
    std::atomic<TPriorityLevel> RequestedPriority;
    TPriorityLevel AppliedPriority = TPriorityLevel::Normal; // [render]

    std::unique_ptr<TMixer> Mixer; // render-thread buffers, reverb, display countdown

    // The ring's blocks; a slot takes memory once a block is written into it.
    TZeroedRows<int16_t, SlotFrames * RFrameBlock::Channels> WaveBuffers { RingSlots };
    std::array<RFrameBlock, RingSlots> Blocks {};
    int16_t* CurrentBlock = WaveBuffers[0]; // [render] where the next block is written

    RBlockTiming BlockTiming; // set by Start; [render] reads it only inside a cycle
    std::atomic<uint32_t> WaitLimitMs { BlockTiming.BlockMs + 2 }; // the wait for a queued block
    std::atomic<uint32_t> PacedFrames { BlockTiming.BlockFrames }; // the block the pacer counts
    std::atomic<bool> CallbackMode { false }; // the output mode taken at Start
    std::atomic<bool> OutputOpen { false }; // the wave device is open and its blocks prepared
    std::atomic<bool> PacedOutput { true }; // the wave device plays at the audio rate

    std::atomic<bool> NotPlayingFlag { true };
    std::atomic<bool> Terminated { false };
    std::atomic<bool> ThreadEnded { false };
    std::atomic<bool> WorkerScheduled { false }; // the worker follows the cycle's scheduling
    std::atomic<bool> CallbackFailed { false }; // an exception escaped a callback-mode cycle
    std::atomic<uint32_t> PendingKills { 0 }; // AllTrackNotesOff requests, bit per track
    std::atomic<bool> PendingReset { false }; // ResetControllers request
    std::atomic<uint32_t> Starts { 0 }; // successful Starts so far: the thread re-primes on each

    uint32_t FramesSinceSweep = 0; // [render] frames rendered since the last sweep request
    TBlockPacer Pacer; // [render]
    TIdleRule Idle; // [render]; Pause forgets it while no cycle runs
    TPeakHistory PeakHistory; // [render]; Start clears it while halted
    TDisplayHandoff Display;

    std::mutex WakeMutex; // only for the halted wait, never held by a cycle
    std::condition_variable Wake;
    std::thread Thread;
};

} // namespace velotone
