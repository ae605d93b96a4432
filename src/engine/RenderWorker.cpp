// The second rendering thread and the split of the channels between the two.
#include "engine/RenderWorker.h"

#include "engine/ThreadPriority.h"

namespace velotone {

namespace {

// Spins this many times on a job's counter before sleeping on it: a block's voices take from
// tens of microseconds to milliseconds, and waking a sleeping thread costs tens of microseconds.
constexpr int SpinChecks = 200;

inline void Pause() noexcept
{
    __builtin_ia32_pause();
}

} // namespace

TRenderWorker::TRenderWorker(TPriorityLevel Priority)
    : Level(Priority)
    , Scratch(std::make_unique<TVoiceScratch>())
{
    Thread = std::thread([this] { Run(); });
}

TRenderWorker::~TRenderWorker()
{
    Quit.store(true, std::memory_order_release);
    Posted.fetch_add(1, std::memory_order_release);
    Posted.notify_one();
    Thread.join();
}

void TRenderWorker::Begin(TEngine& E, TMixer& M, uint32_t ChannelMask, const TVoiceKernels& K) noexcept
{
    JobEngine = &E;
    JobMixer = &M;
    JobChannels = ChannelMask;
    JobKernels = &K;
    Posted.fetch_add(1, std::memory_order_release);
    Posted.notify_one();
}

void TRenderWorker::Finish() noexcept
{
    const uint32_t posted = Posted.load(std::memory_order_relaxed);
    for (int spin = 0; spin < SpinChecks; ++spin) {
        if (Done.load(std::memory_order_acquire) == posted)
            return;
        Pause();
    }
    for (uint32_t done = Done.load(std::memory_order_acquire); done != posted;
         done = Done.load(std::memory_order_acquire))
        Done.wait(done, std::memory_order_acquire);
}

void TRenderWorker::Run() noexcept
{
    ApplyThreadPriority(Level);
    uint32_t seen = 0;
    for (;;) {
        uint32_t posted = Posted.load(std::memory_order_acquire);
        for (int spin = 0; posted == seen && spin < SpinChecks; ++spin) {
            Pause();
            posted = Posted.load(std::memory_order_acquire);
        }
        while (posted == seen) {
            Posted.wait(seen, std::memory_order_acquire);
            posted = Posted.load(std::memory_order_acquire);
        }
        seen = posted;
        if (Quit.load(std::memory_order_acquire))
            return;
        RenderVoices(*JobEngine, *JobMixer, *Scratch, JobChannels, *JobKernels);
        Done.store(seen, std::memory_order_release);
        Done.notify_one();
    }
}

uint32_t WorkerChannels(const int (&Load)[NumChannels]) noexcept
{
    // Heaviest channels first, each to the thread with less so far.
    int order[NumChannels];
    for (int c = 0; c < NumChannels; ++c)
        order[c] = c;
    for (int a = 1; a < NumChannels; ++a) {
        for (int b = a; b > 0 && Load[order[b]] > Load[order[b - 1]]; --b) {
            const int t = order[b];
            order[b] = order[b - 1];
            order[b - 1] = t;
        }
    }
    int own = 0;
    int worker = 0;
    uint32_t mask = 0;
    for (const int c : order) {
        if (Load[c] == 0)
            break;
        if (worker < own) {
            worker += Load[c];
            mask |= 1u << c;
        } else {
            own += Load[c];
        }
    }
    return mask;
}

} // namespace velotone
