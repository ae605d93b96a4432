// TSynth: the engine, its render object and its block-mode port behind the calls hosts make.
#include "engine/Synth.h"

#include <chrono>
#include <thread>

#include "common/Log.h"
#include "engine/BlockOutput.h"
#include "engine/Controllers.h"
#include "engine/EngineState.h"
#include "engine/MidiIn.h"
#include "engine/SynthRender.h"
#include "midi/MidiInputDevice.h"
#include "soundfont/Sf2File.h"

namespace velotone {
namespace {

// The render thread activates the block port as soon as it runs; far more than it ever needs.
constexpr auto ActivationWait = std::chrono::seconds(10);

} // namespace

TSynth::TSynth(TEngineSettings& EngineSettings, TLiveControls& LiveControls)
    : Settings(EngineSettings)
    , Live(LiveControls)
    , E(std::make_unique<TEngine>(EngineSettings, LiveControls))
{
    // Copied again at each Play, because the setup dialog can change the setting between starts.
    E->BankSelectCC = Settings.BankSelectCC;
}

TSynth::~TSynth()
{
    // Returns at once when no render object was ever created; otherwise it stops the cycle and
    // joins its thread before the engine is freed.
    EndRenderThread();
}

// --- SoundFonts, overrides and input ---

void TSynth::UseDefaultSoundFont(TSf2Riff* Font)
{
    E->DefaultSf2 = Font;
}

TDefaultFontChange TSynth::ReplaceDefaultSoundFont(std::unique_ptr<TSf2Riff>& Owner, const std::string& Path)
{
    // Delegates with the raw engine pointer; the render object is not involved, so the engine must
    // be paused while the font is swapped.
    return velotone::ReplaceDefaultSoundFont(E.get(), Owner, Settings, Path);
}

void TSynth::UseOverrideTable(const TOverrideTable* Table)
{
    E->Overrides = Table;
}

void TSynth::OverrideTableChanged()
{
    velotone::OverrideTableChanged(*E);
}

void TSynth::UseMidiInput(TMidiInputDevice* Device)
{
    E->MidiInDevice = Device;
}

void TSynth::WaitForLoader(bool On)
{
    E->WaitForLoader = On;
}

// --- Running against an output port ---

bool TSynth::Create(const RSynthOutput& Output)
{
    TRenderDevices devices;
    devices.WaveOut = Output.WaveOut;
    devices.CallbackHost = Output.CallbackHost;
    devices.Clock = Output.Clock;
    RenderPtr = TRender::Create(*E, devices);
    // TRender::Create runs Start(true), which leaves EngineHalted set when the output or callback
    // host fails to open, so the result reports whether the output actually opened.
    return !Halted();
}

bool TSynth::Play(const RSynthOutput& Output)
{
    // The setup dialog may have changed it while the engine was stopped.
    E->BankSelectCC = Settings.BankSelectCC;
    if (!RenderPtr)
        return Create(Output);
    // Start(false) skips the fresh controller and smoothing reset, so channels keep their state
    // across a pause.
    RenderPtr->Start(false);
    return !Halted();
}

bool TSynth::Resume()
{
    if (!RenderPtr)
        return false;
    RenderPtr->Start(false);
    return !Halted();
}

void TSynth::Pause()
{
    if (RenderPtr)
        RenderPtr->Pause();
}

void TSynth::EndRenderThread()
{
    if (!RenderPtr)
        return;
    // Stop pauses first, so no block is queued on a closing device, then sets Terminated and wakes
    // the loop.
    RenderPtr->Stop();
    RenderPtr.reset(); // waits for the render thread to end
}

bool TSynth::Halted() const
{
    return E->EngineHalted.load();
}

// --- A host that owns the audio callback ---

bool TSynth::StartBlocks(uint32_t BlockFrames)
{
    // Forces callback mode so that Start installs its handler on the block port instead of opening
    // a wave output.
    Settings.UseCallbackOutput = true;
    Blocks = std::make_unique<TBlockOutput>(BlockFrames);
    // Both counters restart at zero, so the first block's clock is 0 ms.
    Frames = 0;
    Clock = 0;
    RSynthOutput output;
    output.CallbackHost = Blocks.get();
    // The render cycle's clock reads the value HostBlock stores before each block, not wall time.
    output.Clock = [this] { return Clock.load(std::memory_order_relaxed); };
    if (!Create(output))
        return false;
    const auto deadline = std::chrono::steady_clock::now() + ActivationWait;
    // Polls every millisecond; it gives up when the render thread has already ended or after
    // ActivationWait (10 s).
    while (!Blocks->Active()) {
        if (!RenderPtr->ThreadRunning() || std::chrono::steady_clock::now() > deadline) {
            Log("The engine did not activate the offline output");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint32_t TSynth::BlockFrames() const
{
    return Blocks ? Blocks->BufferSize() : 0;
}

// One block in block mode: the engine's clock is the block's start while Render runs.
template <typename TBody> void TSynth::HostBlock(TBody&& Render) noexcept
{
    const uint64_t done = Frames.load(std::memory_order_relaxed);
    // Truncated to whole milliseconds: 44100 frames done gives 1000 ms for the next block.
    Clock.store(static_cast<uint32_t>(FramesToMs(done)), std::memory_order_relaxed);
    Render();
    // Advanced by a whole block after rendering; with 441-frame blocks each block moves the clock
    // by 10 ms.
    Frames.store(done + Blocks->BufferSize(), std::memory_order_relaxed);
}

void TSynth::RenderBlock(float* Left, float* Right) noexcept
{
    HostBlock([&] { Blocks->Pull(Left, Right); });
}

void TSynth::RenderBlock(int16_t* Interleaved) noexcept
{
    HostBlock([&] {
        // An interleaved stereo block holds 2 * frames values, which is also the count the silent
        // branch zeroes.
        const uint32_t frames = Blocks->BufferSize();
        // As Pull: the render object is there while the output is active.
        if (Blocks->Active() && RenderPtr)
            RenderPtr->OnHostBlock16(Interleaved, frames);
        else
            std::fill(Interleaved, Interleaved + 2 * static_cast<size_t>(frames), int16_t { 0 });
    });
}

double TSynth::ClockMs() const
{
    return FramesToMs(FramesRendered());
}

double TSynth::FramesToMs(uint64_t Count)
{
    // Uses the engine's fixed 44.1 kHz rate, so 22050 frames map to 500.0 ms.
    return static_cast<double>(Count) * 1000.0 / SampleRate;
}

// --- MIDI ---

void TSynth::Event(uint32_t TimeMs, uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept
{
    // Goes through the same entry point as a hardware MIDI device, carrying the host's time stamp.
    MidiInProc(E.get(), RMidiInputEvent { Status, Data1, Data2, TimeMs });
}

bool TSynth::EventsWaiting() const
{
    return E->MidiQueue.HasEvents();
}

// --- Commands ---

void TSynth::AllNotesOff(int Track)
{
    // Before the first start there are no voices, so nothing is done; the render object ignores
    // tracks outside 0..16.
    if (RenderPtr)
        RenderPtr->AllTrackNotesOff(Track);
}

bool TSynth::ResetControllers()
{
    // A running cycle resets the controllers itself at its next block; a halted engine here.
    if (RenderPtr && !Halted())
        RenderPtr->ResetControllers();
    else
        velotone::ResetControllers(*E, -1);
    // True whenever a render object exists, even when the reset ran here because the engine was
    // halted.
    return RenderPtr != nullptr;
}

void TSynth::SetChannelAudible(int Channel, bool Audible)
{
    // Channels outside 0..15 are ignored.
    if (Channel >= 0 && Channel < NumChannels)
        E->ChannelTable[static_cast<size_t>(Channel)].Audible = Audible ? 1 : 0;
}

// --- Live controls ---

void TSynth::SetVolume(int LeftPercent, int RightPercent)
{
    // Stored as uint16; UpdateGains turns both percentages and the output factor into the gains
    // the mixer reads.
    Live.LVolLevel = static_cast<uint16_t>(LeftPercent);
    Live.RVolLevel = static_cast<uint16_t>(RightPercent);
    Live.UpdateGains(Settings.OutputVolumeFactor);
}

void TSynth::SetQueuedBlocks(int Count)
{
    Live.NumBuffers = static_cast<uint16_t>(Count);
    // In wave-output mode the render loop re-primes its ring with the new count at its next pass.
    if (RenderPtr)
        RenderPtr->LatencyChanged = true;
}

void TSynth::SetReverbOn(bool On)
{
    // Kept in Live so the next Start applies it, and passed to the running mixer at once when one
    // exists.
    Live.ReverbOn = On;
    if (RenderPtr)
        RenderPtr->SetReverbOn(On);
}

void TSynth::SetReverbAmount(int Amount)
{
    Live.ReverbAmount = Amount;
    if (RenderPtr)
        RenderPtr->SetReverbAmount(Amount);
}

void TSynth::SetReverbWidth(int Width)
{
    Live.RoomWidth = Width;
    if (RenderPtr)
        RenderPtr->SetReverbWidth(Width);
}

void TSynth::SetReverbRoomSize(int Size)
{
    Live.RoomSize = Size;
    if (RenderPtr)
        RenderPtr->SetReverbRoomSize(Size);
}

void TSynth::SetMaxPolyphony(int Voices)
{
    // Only stored; the render object reads it from Live.
    Live.MaxPolyphony = static_cast<uint16_t>(Voices);
}

void TSynth::SetShowActivity(bool On)
{
    Live.ShowActivity = On;
}

// --- The window's display ---

RChannelView TSynth::Channel(int Channel) const
{
    RChannelView view;
    // A channel outside 0..15 gets the default view: bank 0, program 0, audible, no preset.
    if (Channel < 0 || Channel >= NumChannels)
        return view;
    const auto c = static_cast<size_t>(Channel);
    view.Bank = E->ChannelTable[c].Bank.load();
    view.Program = E->ChannelTable[c].Program.load();
    view.Audible = E->ChannelTable[c].Audible.load() != 0;
    view.Preset = E->ChannelPreset[c].load();
    return view;
}

bool TSynth::TakeDisplay(TDisplaySnapshot& Snapshot)
{
    return RenderPtr && RenderPtr->TakeDisplay(Snapshot);
}

TStatusNotice TSynth::TakeStatus()
{
    return RenderPtr ? RenderPtr->TakeStatus() : TStatusNotice::None;
}

uint32_t TSynth::TakeChannelReset()
{
    // Before the first start there is no hand-off, so the call reports no resets.
    return RenderPtr ? RenderPtr->DisplayHandoff().TakeChannelReset() : 0;
}

int TSynth::TakeChannelVolume(int Channel)
{
    return RenderPtr ? RenderPtr->DisplayHandoff().TakeChannelVolume(Channel) : -1;
}

uint32_t TSynth::TakePresetChanged()
{
    return RenderPtr ? RenderPtr->DisplayHandoff().TakePresetChanged() : 0;
}

int TSynth::ActiveVoices() const
{
    return E->ActiveVoices.load();
}

// --- Devices and loader ---

bool TSynth::MidiInputOpen() const
{
    return E->MidiInHandle != nullptr;
}

bool TSynth::MidiInputLost() const
{
    // Lost is asked only when a handle is open; a closed input counts as not lost.
    return E->MidiInHandle && E->MidiInHandle->Lost();
}

bool TSynth::ReopenMidiInput()
{
    // Opens the port named in the settings; success is read back from the engine's handle.
    OpenMidiIn(*E, Settings.MidiInputPort);
    return MidiInputOpen();
}

void TSynth::CloseMidiInput()
{
    CloseMidiIn(*E);
}

uint32_t TSynth::LoaderFinished() const
{
    return E->Loader.Finished();
}

void TSynth::WaitForLoaderIdle() const
{
    E->Loader.WaitIdle();
}

} // namespace velotone
