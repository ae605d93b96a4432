// The second rendering thread, the claiming of channel groups and the cut into groups.
#include "engine/RenderWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <utility>

#include "common/Log.h"
#include "common/ThreadSetup.h"
#include "engine/ThreadPriority.h"

namespace velotone {

namespace {

// The steady clock reads without a system call (vDSO).
using TClock = std::chrono::steady_clock;
// The worker spins this many times on the block number before it sleeps on it: waking a sleeping
// thread costs tens of microseconds (more on a virtual machine), as much as a block's share.
constexpr int WorkerSpinChecks = 200;
// When blocks come faster than this (a render as fast as the machine allows), the worker spins
// up to this long instead: it would otherwise sleep between almost every two blocks and wake
// only after the cycle has claimed most of the next one. Blocks of a live period come
// milliseconds apart, and there it does not spin longer.
constexpr std::chrono::microseconds WorkerSpinFor { 300 };
// The cycle spins this long on a group the worker is rendering before it starts yielding the
// processor: with ordinary scheduling the worker may have been put aside meanwhile.
constexpr std::chrono::microseconds YieldAfter { 50 };
// A wait for the worker longer than this, and longer than the cycle's own rendering, counts as
// the worker being late.
constexpr std::chrono::microseconds LateWorker { 200 };

// After a late worker the cycle renders alone for this many blocks, doubled on each further wait.
constexpr int MinPenaltyBlocks = 8;
constexpr int MaxPenaltyBlocks = 2048;
// Blocks in a row in which the worker claimed no group that count as one late worker.
constexpr int AbsentWorkerBlocks = 8;
// The pause halves after this many blocks in a row without a late worker.
constexpr int ForgiveAfterBlocks = 256;

constexpr uint64_t NextMask = 0xff;

inline void CpuPause() noexcept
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

void TRenderWorker::Render(
    TEngine& E, TMixer& M, const RChannelGroups& Groups, TVoiceScratch& Own, const TVoiceKernels& K) noexcept
{
    if (SkipBlocks > 0) {
        // The worker kept the cycle waiting lately: this block is rendered here alone.
        --SkipBlocks;
        uint32_t all = 0;
        for (int g = 0; g < Groups.Count; ++g)
            all |= Groups.Masks[g];
        RenderVoices(E, M, Own, all, K);
        return;
    }
    JobEngine = &E;
    JobMixer = &M;
    JobKernels = &K;
    JobGroups = Groups;
    Finished.store(0, std::memory_order_relaxed);
    ++Block;
    const auto count = static_cast<uint64_t>(Groups.Count);
    Claim.store((uint64_t(Block) << 32) | (count << 8), std::memory_order_release);
    Posted.fetch_add(1, std::memory_order_release);
    Posted.notify_one(); // wakes the worker when it sleeps; never waits

    const TClock::time_point start = TClock::now();
    int own = 0;
    while (ClaimAndRender(Own))
        ++own;
    // Every group is claimed now; those the worker holds are being rendered.
    const TClock::time_point ownDone = TClock::now();
    TClock::time_point now = ownDone;
    for (int spin = 1; Finished.load(std::memory_order_acquire) != Groups.Count; ++spin) {
        CpuPause();
        if (spin % 64 == 0) {
            now = TClock::now();
            if (now - ownDone > YieldAfter)
                sched_yield();
        }
    }
    // A worker that kept the cycle waiting longer than the cycle's own share took was put aside by
    // the scheduler (other processes keep the processors busy), and so was one that came too late
    // for any group in several blocks running (it only takes processor time from the cycle): the
    // cycle renders alone for a while, longer after each such wait, and the pause shrinks again
    // while the worker keeps up.
    BlocksWithoutWorker = own == Groups.Count ? BlocksWithoutWorker + 1 : 0;
    if (now - ownDone > std::max<TClock::duration>(ownDone - start, LateWorker)
        || BlocksWithoutWorker >= AbsentWorkerBlocks) {
        BlocksWithoutWorker = 0;
        Penalty = std::clamp(Penalty * 2, MinPenaltyBlocks, MaxPenaltyBlocks);
        SkipBlocks = Penalty;
        PunctualBlocks = 0;
    } else if (++PunctualBlocks >= ForgiveAfterBlocks) {
        Penalty /= 2;
        PunctualBlocks = 0;
    }
}

// Claims the next group of the current block and renders it; false when none is left. The
// block number in Claim keeps a thread that read an earlier block from claiming in this one.
bool TRenderWorker::ClaimAndRender(TVoiceScratch& S) noexcept
{
    uint64_t claim = Claim.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t next = claim & NextMask;
        if (next >= ((claim >> 8) & NextMask))
            return false;
        if (Claim.compare_exchange_weak(
                claim, claim + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            RenderVoices(*JobEngine, *JobMixer, S, JobGroups.Masks[next], *JobKernels);
            Finished.fetch_add(1, std::memory_order_release);
            return true;
        }
    }
}

void TRenderWorker::FollowSchedule(int Policy, int Priority) noexcept
{
    WantedSchedule.store((int64_t(Policy) << 32) | uint32_t(Priority), std::memory_order_relaxed);
    // Woken now, not at the first block it could help with.
    Posted.fetch_add(1, std::memory_order_release);
    Posted.notify_one();
}

void TRenderWorker::ApplyWantedSchedule() noexcept
{
    const int64_t wanted = WantedSchedule.load(std::memory_order_relaxed);
    if (wanted < 0 || wanted == AppliedSchedule)
        return;
    AppliedSchedule = wanted;
    const auto policy = static_cast<int>(wanted >> 32);
    sched_param param {};
    param.sched_priority = static_cast<int>(wanted & 0xffffffff);
    if (const int error = pthread_setschedparam(pthread_self(), policy, &param); error != 0)
        LogRtFmt("Render worker: scheduling %d at priority %d refused (%s)", policy, param.sched_priority,
            std::strerror(error));
}

void TRenderWorker::Run() noexcept
{
    NameThisThread("velotone-worker");
    ApplyThreadPriority(Level);
    uint32_t seen = 0;
    TClock::time_point lastPost {};
    // The last two blocks came less than WorkerSpinFor apart and the worker had a group of the
    // last one: spinning pays. A worker that came too late for any (the processors are busy with
    // other work) sleeps instead, leaving its time to the render cycle.
    bool spinLong = false;
    for (;;) {
        uint32_t posted = Posted.load(std::memory_order_acquire);
        const TClock::time_point idleSince = TClock::now();
        for (int spin = 1; posted == seen; ++spin) {
            CpuPause();
            posted = Posted.load(std::memory_order_acquire);
            if (spinLong ? spin % 64 == 0 && TClock::now() - idleSince > WorkerSpinFor
                         : spin >= WorkerSpinChecks)
                break;
        }
        while (posted == seen) {
            Posted.wait(seen, std::memory_order_acquire);
            posted = Posted.load(std::memory_order_acquire);
        }
        seen = posted;
        const TClock::time_point now = TClock::now();
        const bool backToBack = now - lastPost < WorkerSpinFor;
        lastPost = now;
        if (Quit.load(std::memory_order_acquire))
            return;
        ApplyWantedSchedule();
        if (Held.load(std::memory_order_relaxed))
            continue;
        bool claimed = false;
        while (ClaimAndRender(*Scratch)) {
            Rendered.fetch_add(1, std::memory_order_relaxed);
            claimed = true;
        }
        spinLong = backToBack && claimed;
    }
}

RChannelGroups ChannelGroups(const int (&Load)[NumChannels]) noexcept
{
    // Heaviest channels first, each to the group with the least so far.
    int order[NumChannels];
    int sounding = 0;
    for (int c = 0; c < NumChannels; ++c) {
        if (Load[c] > 0)
            order[sounding++] = c;
    }
    for (int a = 1; a < sounding; ++a) {
        for (int b = a; b > 0 && Load[order[b]] > Load[order[b - 1]]; --b) {
            const int t = order[b];
            order[b] = order[b - 1];
            order[b - 1] = t;
        }
    }
    RChannelGroups groups;
    groups.Count = sounding < MaxChannelGroups ? sounding : MaxChannelGroups;
    int load[MaxChannelGroups] {};
    for (int i = 0; i < sounding; ++i) {
        int least = 0;
        for (int g = 1; g < groups.Count; ++g)
            if (load[g] < load[least])
                least = g;
        load[least] += Load[order[i]];
        groups.Masks[least] |= 1u << order[i];
    }
    // The heaviest group is claimed first, so what is left for a late worker is small.
    for (int a = 1; a < groups.Count; ++a) {
        for (int b = a; b > 0 && load[b] > load[b - 1]; --b) {
            std::swap(load[b], load[b - 1]);
            std::swap(groups.Masks[b], groups.Masks[b - 1]);
        }
    }
    return groups;
}

} // namespace velotone
