// The loader thread: requests from threads that must not wait, carried out where waiting is fine.

#include "soundfont/SampleLoader.h"

#include "common/Log.h"
#include "common/ThreadSetup.h"
#include "soundfont/Sf2File.h"

namespace velotone {

// The thread starts only after Task and Sweep are moved in, so Run never sees them unset.
TSampleLoader::TSampleLoader(std::function<void()> aTask, std::function<void()> aSweep)
    : Task(std::move(aTask))
    , Sweep(std::move(aSweep))
{
    Thread = std::thread([this] { Run(); });
}

// Quit is set before the wake, and Run reads Wake before checking Quit, so the thread cannot sleep
// through the exit; requests still queued are not carried out.
TSampleLoader::~TSampleLoader()
{
    Quit.store(true, std::memory_order_release);
    Signal();
    Thread.join();
}

// MarkQueued keeps a sample from being queued twice. If the push fails, the mark is undone so a
// later request can try again.
bool TSampleLoader::RequestSample(TSf2Riff& Font, size_t Index) noexcept
{
    if (!Font.MarkQueued(Index))
        return true; // loaded, on its way or never loadable
    if (Submit(true, { EKind::Sample, &Font, nullptr, Index }))
        return true;
    Font.UnmarkQueued(Index);
    return false;
}

bool TSampleLoader::RequestPreset(const RPresetData& Preset) noexcept
{
    return Submit(false, { EKind::Preset, Preset.Sf2, &Preset, 0 });
}

// TaskQueued folds repeated requests into one queued entry until Carry clears it; RequestSweep
// does the same for Sweep on the prefetch queue.
bool TSampleLoader::RequestTask() noexcept
{
    if (TaskQueued.exchange(true, std::memory_order_acq_rel))
        return true;
    if (Submit(true, { EKind::Task, nullptr, nullptr, 0 }))
        return true;
    TaskQueued.store(false, std::memory_order_release);
    return false;
}

bool TSampleLoader::RequestSweep() noexcept
{
    if (SweepQueued.exchange(true, std::memory_order_acq_rel))
        return true;
    if (Submit(false, { EKind::Sweep, nullptr, nullptr, 0 }))
        return true;
    SweepQueued.store(false, std::memory_order_release);
    return false;
}

// Submitted counts only accepted requests, for WaitIdle; a failed push changes nothing.
bool TSampleLoader::Submit(bool UrgentQueue, const RRequest& Request) noexcept
{
    if (!(UrgentQueue ? Urgent.Push(Request) : Prefetch.Push(Request)))
        return false;
    Submitted.fetch_add(1, std::memory_order_acq_rel);
    Signal();
    return true;
}

// A futex wake when the thread sleeps: no lock, no allocation.
void TSampleLoader::Signal() noexcept
{
    Wake.fetch_add(1, std::memory_order_release);
    Wake.notify_one();
}

// Returns once Done differs from Seen, that is, after at least one more request has finished.
void TSampleLoader::WaitForProgress(uint32_t Seen) const noexcept
{
    Done.wait(Seen, std::memory_order_acquire);
}

// Waits for every request submitted up to this call. The signed difference keeps the test right
// when the counters wrap: target 0xFFFFFFFF and done 0 give 1.
void TSampleLoader::WaitIdle() const noexcept
{
    const uint32_t target = Submitted.load(std::memory_order_acquire);
    for (;;) {
        const uint32_t done = Done.load(std::memory_order_acquire);
        if (static_cast<int32_t>(done - target) >= 0)
            return;
        Done.wait(done, std::memory_order_acquire);
    }
}

// While held, Run takes no requests and LoadPreset stops serving urgent ones; the signal makes Run
// look at the flag again.
void TSampleLoader::Hold(bool On) noexcept
{
    Held.store(On, std::memory_order_release);
    Signal();
}

void TSampleLoader::Run() noexcept
{
    NameThisThread("velotone-loader");
    UseNormalPriority(); // whatever the thread that created the engine runs at
    for (;;) {
        // Wake is read before the checks, so a Signal that arrives after them changes Wake and the
        // wait below returns at once instead of missing it.
        const uint32_t seen = Wake.load(std::memory_order_acquire);
        if (Quit.load(std::memory_order_acquire))
            return;
        // Every urgent request runs first; one prefetch request is carried per pass before the
        // urgent queue is checked again.
        if (!Held.load(std::memory_order_acquire)) {
            if (TakeUrgent())
                continue;
            RRequest request;
            if (Prefetch.Pop(request)) {
                Carry(request);
                Finish();
                continue;
            }
        }
        Wake.wait(seen, std::memory_order_acquire);
    }
}

bool TSampleLoader::TakeUrgent() noexcept
{
    RRequest request;
    if (!Urgent.Pop(request))
        return false;
    Carry(request);
    Finish();
    return true;
}

void TSampleLoader::Carry(const RRequest& Request) noexcept
{
    try {
        switch (Request.Kind) {
        case EKind::Sample:
            Request.Font->GetRSampleDataWav(static_cast<uint16_t>(Request.Index));
            Request.Font->UnmarkQueued(Request.Index);
            break;
        case EKind::Preset:
            LoadPreset(*Request.Preset);
            break;
        case EKind::Task:
            // Cleared before Task runs, so a request made during the run queues one more run.
            TaskQueued.store(false, std::memory_order_release); // a request from now on runs it again
            if (Task)
                Task();
            break;
        case EKind::Sweep:
            SweepQueued.store(false, std::memory_order_release);
            if (Sweep)
                Sweep();
            break;
        }
    } catch (const std::exception& error) {
        LogFmt("Loader: %s", error.what());
    } catch (...) {
        Log("Loader: unknown exception");
    }
}

// Every sample the preset's instruments play; a note waiting meanwhile is served between two
// samples.
void TSampleLoader::LoadPreset(const RPresetData& Preset) noexcept
{
    TSf2Riff* font = Preset.Sf2;
    if (!font)
        return;
    for (const RPresetLayersData& layer : Preset.Layers) {
        const RInstData* inst = layer.InstDat.load();
        if (!inst)
            continue;
        for (const RInstGenList& split : inst->SplitIGENs) {
            if (!split.Gens[GenSampleID].defined)
                continue;
            // Urgent requests are served only when not held or quitting; a quit ends the preset
            // before its next sample.
            while (!Held.load(std::memory_order_acquire) && !Quit.load(std::memory_order_acquire)
                && TakeUrgent()) { }
            if (Quit.load(std::memory_order_acquire))
                return;
            font->GetRSampleDataWav(split.Gens[GenSampleID].genAmount.wAmount);
        }
    }
}

// notify_all, because callers of both WaitIdle and WaitForProgress may be waiting on Done.
void TSampleLoader::Finish() noexcept
{
    Done.fetch_add(1, std::memory_order_acq_rel);
    Done.notify_all();
}

} // namespace velotone
