#include "engine/SynthRender.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <sched.h>
#include <string>

#include "common/Log.h"
#include "common/ThreadSetup.h"
#include "common/UserMessages.h"
#include "engine/CallbackOutput.h"
#include "engine/Controllers.h"
#include "engine/MidiIn.h"
#include "engine/Mixer.h"
#include "engine/ThreadPriority.h"
#include "engine/VoiceControl.h"
#include "midi/MidiInputDevice.h"

namespace velotone {
namespace {

uint32_t SteadyMilliseconds()
{
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(int Ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// What the user is told when the audio output does not open (the log keeps the error number).
std::string WaveOpenErrorText(TErrorCode Error)
{
    std::string why;
    switch (Error) {
    case TErrorCode::NoDevice:
    case TErrorCode::NotFound:
        why = "there is no such device, or no sound server (PulseAudio, ALSA, JACK) answers";
        break;
    case TErrorCode::Busy:
        why = "the device is busy: another program uses it";
        break;
    case TErrorCode::Unsupported:
        why = "the device does not play 44100 Hz 16-bit stereo";
        break;
    default:
        why = "the sound system refused to open it";
        break;
    }
    return "Cannot open the audio output: " + why + " (error " + std::to_string(static_cast<int>(Error))
        + ").";
}

// The ring holds 20 slots; the settings keep NumBuffers within 1..18.
int QueuedBlocks(const TLiveControls& S)
{
    return std::clamp<int>(S.NumBuffers.load(), 1, TRender::RingSlots);
}

} // namespace

TRender::TRender(TEngine& Engine, const TRenderDevices& Devices)
    : E(Engine)
    , WaveOut(Devices.WaveOut)
    , Host(Devices.CallbackHost)
    , Clock(Devices.Clock ? Devices.Clock : std::function<uint32_t()>(&SteadyMilliseconds))
    , RequestedPriority(Engine.Settings.Priority)
    , Mixer(std::make_unique<TMixer>())
{
}

std::unique_ptr<TRender> TRender::Create(TEngine& E, const TRenderDevices& Devices)
{
    Log(">>TRender.Create");
    std::unique_ptr<TRender> render(new TRender(E, Devices));
    render->Idle.Forget();
    E.Notices.store(&render->Display, std::memory_order_release);
    E.RenderThread.store(render.get(), std::memory_order_release);
    render->Start(true);
    render->Thread = std::thread([r = render.get()] { r->Execute(); });
    Log("<<TRender.Create");
    return render;
}

TRender::~TRender()
{
    if (Thread.joinable()) {
        Stop();
        Thread.join();
    }
    CloseLeftovers();
    if (Host && CallbackMode.load())
        Host->OnBufferSwitch32 = nullptr; // the host is inactive now; its handler points here
    E.RenderThread.store(nullptr, std::memory_order_release);
    E.Notices.store(nullptr, std::memory_order_release);
}

void TRender::Start(bool Fresh)
{
    Log(">>TRender.Start");
    E.EngineHalted = true; // stays set until the output is ready
    CloseLeftovers(); // a halt that did not come from Pause leaves devices open

    E.MidiInHandle = nullptr;
    OpenMidiIn(E, E.Settings.MidiInputPort);

    NotPlayingFlag = true;
    RequestedPriority = E.Settings.Priority;
    for (RVoice& v : E.Voices)
        v = RVoice {};
    PendingKills = 0; // the voices those requests meant are gone

    // Override SoundFonts are opened here, on the main thread, before any preset lookup needs
    // them; a lookup never opens a file.
    if (E.Overrides)
        E.OverrideFonts.OpenNamed(*E.Overrides, E.Settings.PreloadSf2);

    if (Fresh) {
        for (int c = 0; c < NumChannels; ++c) {
            for (RSmoothParam* p : { &E.ChVolume[c], &E.ChExpression[c] }) {
                p->Value = 1.0f;
                p->Step = 0.0f;
                p->Target = 127;
                p->Ramping = false;
            }
            E.ChPan[c].Pos = 0.0f;
            E.ChPan[c].Step = 0.0f;
            E.ChPan[c].Target = 64;
            E.ChPan[c].Ramping = false;
        }
        velotone::ResetControllers(E, -1);
    }

    Mixer->PeakL = 0;
    Mixer->PeakR = 0;
    E.Live.UpdateGains(E.Settings.OutputVolumeFactor);
    LogFmt("volumeL/R = %f/%f, Numbuffers=%d", static_cast<double>(E.Live.LGain.load()),
        static_cast<double>(E.Live.RGain.load()), static_cast<int>(E.Live.NumBuffers.load()));

    const bool callback = E.Settings.UseCallbackOutput.load();
    CallbackMode = callback;
    if (callback) {
        if (!Host) {
            Log("No callback output available");
            return;
        }
        const uint32_t hostFrames = Host->BufferSize();
        if (hostFrames > MaxBlockFrames)
            LogFmt("Callback buffer of %u frames cut to %u", hostFrames, MaxBlockFrames);
        BlockTiming = BlockTimingForFrames(hostFrames);
    } else {
        BlockTiming = BlockTimingForMs(E.Settings.BlockMs());
        if (!OpenOutput())
            return;
    }

    WaitLimitMs = BlockTiming.BlockMs + 2;
    PacedFrames = BlockTiming.BlockFrames;
    std::memset(WaveBuffers[0], 0, BlockTiming.BlockBytes);

    Mixer->BlockFrames = BlockTiming.BlockFrames;
    Mixer->DisplayInterval = BlockTiming.DisplayInterval;
    Mixer->DisplayCountdown = BlockTiming.DisplayInterval;
    PeakHistory.Clear();

    if (E.ChannelTable[PercussionChannel].Bank < 128)
        E.ChannelTable[PercussionChannel].Bank = 128;
    for (int c = 0; c < NumChannels; ++c)
        if (LoadChannelProgram(E, E.ChannelTable[c].Program, static_cast<uint8_t>(c))
            == EProgramLoad::Waiting)
            E.PendingProgramLoads.fetch_or(1u << c);

    Mixer->Reverb.sampleframes = static_cast<int>(BlockTiming.BlockFrames);
    Mixer->Reverb.SetRoomSize(static_cast<float>(E.Live.RoomSize.load()));
    Mixer->Reverb.SetAmount(static_cast<float>(E.Live.ReverbAmount.load()));
    Mixer->Reverb.SetWidth(static_cast<float>(E.Live.RoomWidth.load()));
    Mixer->ReverbOn = E.Live.ReverbOn.load();

    E.TurnOffOverlapping = E.Settings.TurnOffOverlapping;
    E.BankSelectCC = E.Settings.BankSelectCC;
    E.MaxNoteLength = static_cast<uint16_t>(E.Settings.MaxNoteLengthSeconds());

    // A second rendering thread when asked for; the kernels are chosen here, not in a block.
    VoiceKernels();
    const TPriorityLevel priority = RequestedPriority.load();
    if (E.Settings.RenderThreads < 2 || (Mixer->Worker && Mixer->Worker->Priority() != priority))
        Mixer->Worker.reset();
    if (E.Settings.RenderThreads >= 2 && !Mixer->Worker)
        Mixer->Worker = std::make_unique<TRenderWorker>(priority);
    WorkerScheduled = false;

    if (callback) {
        CallbackFailed = false;
        // Installed while the host is inactive, and activated here on the main thread, like
        // every other change of the host; its buffers render silence until EngineHalted clears.
        Host->OnBufferSwitch32 = [this](float* const* Out, int Channels, uint32_t Frames) {
            OnHostBuffer(Out, Channels, Frames);
        };
        Host->SetActive(true);
    }

    {
        std::lock_guard lock(WakeMutex);
        Starts.fetch_add(1);
        E.EngineHalted = false;
    }
    Wake.notify_all();
    Log("<<TRender.Start");
}

bool TRender::OpenOutput()
{
    const TStatus opened = WaveOut ? WaveOut->Open(SampleRate)
                                   : TStatus(Fail(TErrorCode::NoDevice, "no audio output is configured"));
    if (!opened) {
        LogFmt("waveOutOpen error %d", static_cast<int>(opened.Code()));
        ShowError(WaveOpenErrorText(opened.Code()));
        return false;
    }
    for (int i = 0; i < RingSlots; ++i) {
        RFrameBlock& b = Blocks[i];
        b.Frames = WaveBuffers[i];
        b.FrameCount = BlockTiming.BlockFrames;
        b.Done = false;
    }
    PacedOutput = WaveOut->RealTime();
    OutputOpen = true;
    return true;
}

void TRender::CloseOutput()
{
    if (!OutputOpen.exchange(false))
        return;
    WaveOut->Reset();
    WaveOut->Close();
}

void TRender::CloseLeftovers()
{
    CloseOutput();
    if (Host && Host->Active())
        Host->SetActive(false);
    if (E.MidiInHandle) {
        (void)E.MidiInHandle->Stop(); // Close stops a running input too
        E.MidiInHandle->Close();
        E.MidiInHandle = nullptr;
    }
}

void TRender::Pause()
{
    if (E.EngineHalted.load())
        return;
    Log(">> Pause");
    E.EngineHalted = true;

    int polls = 0;
    do {
        SleepMs(1);
        ++polls;
    } while (!NotPlayingFlag.load() && polls <= PauseMaxPolls);
    LogFmt("NotPlaying i=%d", polls);

    Idle.Forget();
    if (CallbackMode) {
        if (Host)
            Host->SetActive(false);
    } else {
        CloseOutput();
    }
    CloseMidiIn(E);
    Mixer->Reverb.Mute();
}

void TRender::Stop()
{
    Pause();
    {
        std::lock_guard lock(WakeMutex);
        Terminated = true;
    }
    Wake.notify_all();
}

void TRender::SetReverbRoomSize(int Size)
{
    Mixer->Reverb.SetRoomSize(static_cast<float>(Size));
}

void TRender::SetReverbAmount(int Amount)
{
    Mixer->Reverb.SetAmount(static_cast<float>(Amount));
}

void TRender::SetReverbWidth(int Width)
{
    Mixer->Reverb.SetWidth(static_cast<float>(Width));
}

void TRender::SetReverbOn(bool On)
{
    Mixer->ReverbOn.store(On);
}

const TfReeverb& TRender::Reverb() const
{
    return Mixer->Reverb;
}

bool TRender::ReverbOn() const
{
    return Mixer->ReverbOn.load();
}

void TRender::ResetControllers()
{
    PendingReset = true;
}

void TRender::AllTrackNotesOff(int Track)
{
    if (Track < 0 || Track > NumChannels)
        return;
    PendingKills.fetch_or(Track == 0 ? 1u : (1u << Track));
}

// --- render thread -------------------------------------------------------------------------

void TRender::Execute() noexcept
{
    NameThisThread("velotone-render");
    AppliedPriority = RequestedPriority.load();
    ApplyThreadPriority(AppliedPriority);
    LogRt(">> Execute");
    try {
        ExecuteLoop();
    } catch (const std::exception& error) {
        LogRtFmt("Render thread ended by an exception: %s", error.what());
    } catch (...) {
        LogRt("Render thread ended by an exception");
    }
    // A cycle cut short by an exception must not keep Pause polling.
    NotPlayingFlag = true;
    ThreadEnded = true;
}

void TRender::ExecuteLoop()
{
    int oldest = 0;
    int newest = 0;
    uint32_t seenStarts = Starts.load();
    // A Start that failed to open the output leaves the engine halted: nothing is queued then.
    if (!E.EngineHalted.load())
        Resume(oldest, newest);
    LatencyChanged = false;

    while (!Terminated.load()) {
        if (E.EngineHalted.load() && !WaitWhileHalted())
            break;
        // Every successful Start re-primes, also one that followed a Pause so quickly that this
        // thread never saw the engine halted.
        if (const uint32_t starts = Starts.load(); starts != seenStarts) {
            seenStarts = starts;
            ApplyRequestedPriority();
            Resume(oldest, newest);
        }
        if (CallbackMode.load()) {
            SleepMs(1); // the host's callbacks drive the rendering
            continue;
        }
        if (LatencyChanged.load()) {
            Prime(oldest, newest);
            LatencyChanged = false;
        }
        if (!WaitForSlot(oldest, seenStarts))
            continue; // halted, restarted or ending meanwhile
        oldest = (oldest + 1) % RingSlots;
        newest = (newest + 1) % RingSlots;
        if (E.EngineHalted.load() || !WaitForPace(seenStarts))
            continue;
        RenderAndQueue(newest);
    }
}

// A Start after the setup dialog may ask for another priority than the thread runs at.
void TRender::ApplyRequestedPriority() noexcept
{
    const TPriorityLevel wanted = RequestedPriority.load();
    if (wanted == AppliedPriority)
        return;
    AppliedPriority = wanted;
    if (wanted == TPriorityLevel::Normal)
        RestoreNormalThreadPriority();
    else
        ApplyThreadPriority(wanted);
}

// Sleeps in steps of at most 200 ms until a Start clears EngineHalted; false when termination
// is requested meanwhile.
bool TRender::WaitWhileHalted()
{
    std::unique_lock lock(WakeMutex);
    while (E.EngineHalted.load()) {
        if (Terminated.load())
            return false;
        Wake.wait_for(lock, std::chrono::milliseconds(HaltedWaitMs));
    }
    return !Terminated.load();
}

// Callback mode needs nothing here: Start has activated the host.
void TRender::Resume(int& Oldest, int& Newest)
{
    if (!CallbackMode.load())
        Prime(Oldest, Newest);
}

// Fills and queues NumBuffers blocks from slot 0 on.
void TRender::Prime(int& Oldest, int& Newest)
{
    const int count = QueuedBlocks(E.Live);
    for (int i = 0; i < count; ++i)
        RenderAndQueue(i);
    Newest = count - 1;
    Oldest = 0;
    Pacer.Start(Now(), PacedFrames.load(), count + 1);
}

// Waits until the device has played Slot, at most BlockMs + 2 ms; a block that does not
// complete in time is treated as played. False when the wait was cut short because the engine
// was halted, restarted or asked to end meanwhile.
bool TRender::WaitForSlot(int Slot, uint32_t SeenStarts)
{
    const uint32_t limit = WaitLimitMs.load();
    const uint32_t started = Now();
    while (!Blocks[Slot].Done.load(std::memory_order_acquire) && Now() - started <= limit) {
        if (E.EngineHalted.load() || Starts.load() != SeenStarts || Terminated.load())
            return false;
        SleepMs(1);
    }
    return true;
}

// Waits until the wall clock allows the next block (see TBlockPacer); a device that does not
// play at the audio rate is not held. False when the engine was halted, restarted or asked to
// end meanwhile.
bool TRender::WaitForPace(uint32_t SeenStarts)
{
    if (!PacedOutput.load())
        return true;
    while (!Pacer.TryTake(Now())) {
        if (E.EngineHalted.load() || Starts.load() != SeenStarts || Terminated.load())
            return false;
        SleepMs(1);
    }
    return true;
}

// NotPlaying is cleared before EngineHalted is read and Pause sets EngineHalted before it reads
// NotPlaying (both sequentially consistent): either the cycle sees the halt and renders nothing,
// or Pause sees the cycle and waits for it. So no block is queued on a device Pause is closing.
bool TRender::BeginCycle() noexcept
{
    NotPlayingFlag = false;
    if (E.EngineHalted.load()) {
        NotPlayingFlag = true;
        return false;
    }
    return true;
}

void TRender::RenderAndQueue(int Slot)
{
    if (!BeginCycle())
        return;
    CurrentBlock = WaveBuffers[Slot];
    RenderCycle();
    if (OutputOpen.load())
        WaveOut->Write(Blocks[Slot]);
    NotPlayingFlag = true;
}

void TRender::RenderCycle()
{
    ApplyMainRequests();
    // Samples a release withdraws are gone from note starts before this cycle's first one.
    E.Release.Acknowledge(E);
    FramesSinceSweep += BlockTiming.BlockFrames;
    if (FramesSinceSweep >= SweepEveryFrames && E.Loader.RequestSweep())
        FramesSinceSweep = 0;
    if (Mixer->Worker && !WorkerScheduled.exchange(true))
        ShareScheduleWithWorker();
    if (E.MidiQueue.HasEvents()) {
        Idle.OnEvents(Now());
        DispatchEvents(E);
    } else if (Idle.OnQuietBlock(Now(), E.ActiveVoices.load())) {
        Display.PostStatus(TStatusNotice::BuffersCleared);
        LogRt("Clearing buffers");
        ClearRing();
    }
    if (CallbackMode.load())
        CurrentBlock = WaveBuffers[0];

    const uint32_t started = Now();
    const bool displayDue = RenderBlock(E, *Mixer, CurrentBlock);
    const uint32_t elapsed = Now() - started;
    if (elapsed > BlockTiming.BlockMs)
        LogRtFmt("Ooops: tc=%d ms > %d | p=%d", static_cast<int>(elapsed),
            static_cast<int>(BlockTiming.BlockMs), E.ActiveVoices.load());
    if (displayDue)
        PublishDisplay();
}

// The worker renders beside the thread that runs the cycle (the render thread or the audio
// server's callback thread), so it runs at that thread's scheduling; asked once per Start.
void TRender::ShareScheduleWithWorker() noexcept
{
    // Two plain system calls on this thread (pthread_getschedparam would take a lock).
    const int policy = sched_getscheduler(0);
    sched_param param {};
    if (policy >= 0 && sched_getparam(0, &param) == 0)
        Mixer->Worker->FollowSchedule(policy & ~SCHED_RESET_ON_FORK, param.sched_priority);
}

// Requests of the main thread that touch render-owned state are carried out here, between blocks.
void TRender::ApplyMainRequests() noexcept
{
    if (PendingReset.exchange(false))
        velotone::ResetControllers(E, -1);
    // Program loads that waited for an override file are tried again.
    if (uint32_t loads = E.PendingProgramLoads.exchange(0); loads != 0)
        for (int c = 0; c < NumChannels; ++c)
            if ((loads & (1u << c))
                && LoadChannelProgram(E, E.ChannelTable[c].Program, static_cast<uint8_t>(c))
                    == EProgramLoad::Waiting)
                E.PendingProgramLoads.fetch_or(1u << c);
    const uint32_t kills = PendingKills.exchange(0);
    if (kills == 0)
        return;
    KillTrackVoices(E, kills);
    if (E.ActiveVoices.load() == 0)
        ClearRing();
}

// Zeroes slot 0 and, with wave output, the rest of the ring, dropping what is still queued.
void TRender::ClearRing() noexcept
{
    const int slots = CallbackMode.load() ? 1 : RingSlots;
    for (int i = 0; i < slots; ++i)
        std::memset(WaveBuffers[i], 0, BlockTiming.BlockBytes);
}

// The display update: block peaks into the history, levels and per-track voice counts out.
void TRender::PublishDisplay() noexcept
{
    TDisplaySnapshot snapshot;
    PeakHistory.Add(Mixer->PeakL, Mixer->PeakR, snapshot);
    for (const RVoice& v : E.Voices)
        if (v.Active.load(std::memory_order_relaxed) && v.Track >= 1 && v.Track <= NumChannels)
            ++snapshot.TrackVoices[v.Track - 1];
    snapshot.ActiveVoices = E.ActiveVoices.load(std::memory_order_relaxed);
    snapshot.RecentMidi = Idle.Recent();
    Display.Publish(snapshot);
    Mixer->DisplayCountdown = Mixer->DisplayInterval;
    Mixer->PeakL = 0;
    Mixer->PeakR = 0;
}

// Callback mode: the host's buffer request. Left alone while no render object exists; silence
// while the engine is halted or after a cycle failed.
void TRender::OnHostBuffer(float* const* Out, int Channels, uint32_t Frames) noexcept
{
    if (!E.RenderThread.load(std::memory_order_acquire))
        return;
    if (HostCycle())
        ConvertBlockToFloat(WaveBuffers[0], BlockTiming.BlockFrames, Out, Channels, Frames);
    else
        SilenceFloat(Out, Channels, Frames);
}

void TRender::OnHostBlock16(int16_t* Out, uint32_t Frames) noexcept
{
    const uint32_t rendered = std::min(Frames, BlockTiming.BlockFrames);
    if (E.RenderThread.load(std::memory_order_acquire) && HostCycle())
        std::memcpy(Out, WaveBuffers[0], sizeof(int16_t) * 2 * rendered);
    else
        std::memset(Out, 0, sizeof(int16_t) * 2 * rendered);
    std::memset(Out + 2 * rendered, 0, sizeof(int16_t) * 2 * (Frames - rendered));
}

// One render cycle of callback mode into slot 0; false (nothing rendered) while the engine is
// halted or after a cycle failed.
bool TRender::HostCycle() noexcept
{
    if (CallbackFailed.load() || !BeginCycle())
        return false;
    bool rendered = true;
    try {
        RenderCycle();
    } catch (...) {
        // An exception must not unwind into the host's thread; the engine stays silent from here.
        CallbackFailed = true;
        LogRt("Render cycle ended by an exception");
        rendered = false;
    }
    NotPlayingFlag = true;
    return rendered;
}

} // namespace velotone
