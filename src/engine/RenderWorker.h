#pragma once
// TRenderWorker: a second rendering thread. While the render cycle renders the voices of some
// channels, the worker renders those of the others into their own channel buffers; channels
// are independent until the mix and each channel's voices are still summed in slot order, so
// the split changes no sample. The two threads meet through two counters (a job posted, a job
// done) that they wait on; no lock. [render] posts and waits; the worker thread runs the job.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/Settings.h"
#include "engine/RenderVoices.h"

namespace velotone {

class TRenderWorker {
public:
    // [main] Starts the thread at the given priority.
    explicit TRenderWorker(TPriorityLevel Priority);
    // [main] Ends the thread; no job may be running.
    ~TRenderWorker();
    TRenderWorker(const TRenderWorker&) = delete;
    TRenderWorker& operator=(const TRenderWorker&) = delete;

    // [render] Hands over the voices of the channels in ChannelMask, then returns at once.
    void Begin(TEngine& E, TMixer& M, uint32_t ChannelMask, const TVoiceKernels& K) noexcept;
    // [render] Waits until the job handed over by Begin is done.
    void Finish() noexcept;
    // The priority the thread runs at.
    TPriorityLevel Priority() const noexcept { return Level; }

private:
    void Run() noexcept;

    // The job, written by Begin before Posted moves on (release) and read by the worker after
    // it has seen the new count (acquire).
    TEngine* JobEngine = nullptr;
    TMixer* JobMixer = nullptr;
    uint32_t JobChannels = 0;
    const TVoiceKernels* JobKernels = nullptr;

    std::atomic<uint32_t> Posted { 0 };
    std::atomic<uint32_t> Done { 0 };
    std::atomic<bool> Quit { false };
    const TPriorityLevel Level;
    std::unique_ptr<TVoiceScratch> Scratch;
    std::thread Thread;
};

// The channels the worker should take so that both threads have about the same number of
// sample streams: Load[c] streams on channel c (a stereo voice counts two).
uint32_t WorkerChannels(const int (&Load)[NumChannels]) noexcept;

} // namespace velotone
