// TVelotonePlugin: the LV2 instrument's instance: ports, the audio thread's run, the worker that
// opens files, and the saved state.
#include "lv2/VelotonePlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include "common/Log.h"
#include "common/UserMessages.h"

namespace velotone {

// A message between the audio thread and the worker; a Load carries the path's bytes after it.
struct TVelotonePlugin::RWorkMessage {
    // Load and Free go from the audio thread to the worker; Loaded and Unchanged come back through
    // Respond to WorkResponse.
    enum EKind : uint32_t { Load, Loaded, Unchanged, Free };
    EKind Kind = Load;
    LV2_URID Property = 0; // Load: which parameter
    uint32_t Length = 0; // Load: bytes of the path that follow
    // Travels as raw bytes through memcpy; the synth itself stays owned by Pool.
    TPluginSynth* Synth = nullptr; // Loaded, Free
};

namespace {

// A file request must fit the host's worker queue, a few kilobytes in common hosts.
constexpr uint32_t MaxPathBytes = 2048;

// Tolerates a null feature list and returns the first match's data, or nullptr when none matches.
const void* FindFeature(const LV2_Feature* const* Features, const char* Uri)
{
    for (const LV2_Feature* const* f = Features; f && *f; ++f)
        if (std::strcmp((*f)->URI, Uri) == 0)
            return (*f)->data;
    return nullptr;
}

// An unconnected or non-finite port gives Default; otherwise the value is clamped, then rounded:
// for reverb size, 2.6 gives 3 and 7.0 gives 5.
int ControlValue(const float* Port, int Default, int Low, int High)
{
    if (!Port || !std::isfinite(*Port))
        return Default;
    return static_cast<int>(
        std::lround(std::clamp(*Port, static_cast<float>(Low), static_cast<float>(High))));
}

// An absolute path from a stored one (mapPath's abstract path when the host offers mapPath).
std::string AbsolutePath(const LV2_Feature* const* Features, const char* Stored)
{
    // Without mapPath the stored text is used as it is; a returned string goes to freePath when
    // offered, otherwise to std::free.
    const auto* map = static_cast<const LV2_State_Map_Path*>(FindFeature(Features, LV2_STATE__mapPath));
    if (!map)
        return Stored;
    char* absolute = map->absolute_path(map->handle, Stored);
    if (!absolute)
        return Stored;
    std::string result(absolute);
    if (const auto* freer
        = static_cast<const LV2_State_Free_Path*>(FindFeature(Features, LV2_STATE__freePath)))
        freer->free_path(freer->handle, absolute);
    else
        std::free(absolute);
    return result;
}

// Mirrors AbsolutePath: the absolute path passes through unchanged without mapPath or when mapping
// fails.
std::string AbstractPath(const LV2_Feature* const* Features, const std::string& Absolute)
{
    const auto* map = static_cast<const LV2_State_Map_Path*>(FindFeature(Features, LV2_STATE__mapPath));
    if (!map)
        return Absolute;
    char* abstract = map->abstract_path(map->handle, Absolute.c_str());
    if (!abstract)
        return Absolute;
    std::string result(abstract);
    if (const auto* freer
        = static_cast<const LV2_State_Free_Path*>(FindFeature(Features, LV2_STATE__freePath)))
        freer->free_path(freer->handle, abstract);
    else
        std::free(abstract);
    return result;
}

} // namespace

// Each failure sets Failure and returns early; Instantiate reads it through Failed() and deletes
// the instance.
TVelotonePlugin::TVelotonePlugin(double Rate, const char* /*BundlePath*/, const LV2_Feature* const* Features)
    : HostRate(Rate)
{
    // The engine's diagnostic lines stay out of the host's terminal (VELOTONE_LOG still gets
    // them); messages for the user are still shown there.
    SetLogToStderr(false);
    // A feature's data is const void*; the const is cast away to match the member types.
    Map = static_cast<LV2_URID_Map*>(const_cast<void*>(FindFeature(Features, LV2_URID__map)));
    Unmap = static_cast<LV2_URID_Unmap*>(const_cast<void*>(FindFeature(Features, LV2_URID__unmap)));
    Schedule
        = static_cast<LV2_Worker_Schedule*>(const_cast<void*>(FindFeature(Features, LV2_WORKER__schedule)));
    if (!Map) {
        Failure = "the host offers no URID map";
        return;
    }
    // Written as a negated range so that a NaN rate, for which both comparisons are false, is
    // refused too.
    if (!(Rate >= 1000.0 && Rate <= 768000.0)) {
        Failure = "unusable sample rate " + std::to_string(Rate);
        return;
    }
    const auto map = [this](const char* Uri) { return Map->map(Map->handle, Uri); };
    Urids.AtomPath = map(LV2_ATOM__Path);
    Urids.AtomUrid = map(LV2_ATOM__URID);
    Urids.AtomObject = map(LV2_ATOM__Object);
    Urids.AtomBlank = map(LV2_ATOM__Blank);
    Urids.MidiEvent = map(LV2_MIDI__MidiEvent);
    Urids.PatchSet = map(LV2_PATCH__Set);
    Urids.PatchGet = map(LV2_PATCH__Get);
    Urids.PatchProperty = map(LV2_PATCH__property);
    Urids.PatchValue = map(LV2_PATCH__value);
    Urids.SoundFont = map(SoundFontParameterUri);
    Urids.Overrides = map(OverridesParameterUri);
    lv2_atom_forge_init(&Forge, Map);

    // The rate is rounded to whole hertz, so 48000.0 gives 48000 and 44100.0 takes the
    // converter-free path.
    if (!Runner.Setup(static_cast<uint32_t>(std::lround(Rate)), PluginBlockFrames)) {
        Failure = "no sample rate converter for " + std::to_string(Rate) + " Hz";
        return;
    }
    Runner.SetBoundary(this);
    // Sized once for the header plus the longest accepted path, so RequestFile on the audio thread
    // never allocates.
    Request.assign(sizeof(RWorkMessage) + MaxPathBytes, 0);

    // The default SoundFont is opened on activation, when no restored state has named another:
    // a host loading a session would otherwise read it only to replace it.
    std::lock_guard lock(FilesMutex);
    // Wanted and Saved start equal, so a worker request compares against the default until a synth
    // is installed.
    Wanted = Saved = RPluginFiles { DefaultPluginSoundFont(), "" };
}

TVelotonePlugin::~TVelotonePlugin()
{
    // The runner lets go of Active before Pool's synths are destroyed below.
    Runner.UseEngine(nullptr);
    std::lock_guard lock(PoolMutex);
    Pool.clear();
}

void TVelotonePlugin::ConnectPort(uint32_t Port, void* Data)
{
    switch (Port) {
    case PortMidiIn:
        MidiIn = static_cast<const LV2_Atom_Sequence*>(Data);
        break;
    case PortNotify:
        Notify = static_cast<LV2_Atom_Sequence*>(Data);
        break;
    case PortOutLeft:
        OutLeft = static_cast<float*>(Data);
        break;
    case PortOutRight:
        OutRight = static_cast<float*>(Data);
        break;
    case PortLatency:
        LatencyOut = static_cast<float*>(Data);
        break;
    default:
        // Only the control ports reach here; numbers at or past PortCount are ignored.
        if (Port < PortCount)
            Controls[Port] = static_cast<const float*>(Data);
        break;
    }
}

void TVelotonePlugin::Activate()
{
    if (!Failure.empty())
        return;
    // Builds the default only when neither a restore nor a worker load has supplied a synth.
    if (!Active && !Waiting) {
        if (TPluginSynth* synth = Build(RPluginFiles { DefaultPluginSoundFont(), "" }))
            Install(synth);
    }
    // A runner that has never run keeps the queue the constructor set up; a used one is set up
    // again from its starting silence.
    if (Runner.Position() > 0 || Runner.BlocksRendered() > 0)
        Runner.Setup(static_cast<uint32_t>(std::lround(HostRate)), PluginBlockFrames);
    // Only a synth that has rendered is restarted, so a fresh one is not started twice.
    if (Active && Active->Used())
        Active->Restart();
    Runner.UseEngine(Active);
    Channels.Clear();
    // Makes the next Run report the files playing.
    NotifyFiles = true;
}

// --- The audio thread ---

void TVelotonePlugin::ReadControls() noexcept
{
    Current.Volume = ControlValue(Controls[PortVolume], 100, 0, 300);
    // Clamped to 0..1 and rounded, so 0.4 turns reverb off and 0.6 turns it on.
    Current.ReverbOn = ControlValue(Controls[PortReverbOn], 1, 0, 1) != 0;
    Current.ReverbAmount = ControlValue(Controls[PortReverbAmount], 50, 0, 100);
    Current.ReverbWidth = ControlValue(Controls[PortReverbWidth], 80, 0, 100);
    Current.ReverbSize = ControlValue(Controls[PortReverbSize], 3, 0, 5);
    Current.Polyphony = ControlValue(Controls[PortPolyphony], 120, 0, 200);
}

void TVelotonePlugin::Run(uint32_t Frames) noexcept
{
    if (!OutLeft || !OutRight)
        return;
    // A failed instance writes silence to the outputs it was given and touches nothing else.
    if (!Failure.empty()) {
        std::fill(OutLeft, OutLeft + Frames, 0.0f);
        std::fill(OutRight, OutRight + Frames, 0.0f);
        return;
    }
    // Controls are read once per Run, before any event, and hold for the whole cycle.
    ReadControls();
    if (Active)
        Active->Apply(Current);

    LV2_Atom_Forge_Frame sequence {};
    const bool notifying = Notify != nullptr;
    if (notifying) {
        // The host sets the sequence's size to the buffer's capacity; the forge writes within it.
        lv2_atom_forge_set_buffer(&Forge, reinterpret_cast<uint8_t*>(Notify), Notify->atom.size);
        lv2_atom_forge_sequence_head(&Forge, &sequence, 0);
    }

    Runner.Begin(OutLeft, OutRight);
    if (MidiIn) {
        uint32_t at = 0;
        LV2_ATOM_SEQUENCE_FOREACH(MidiIn, ev)
        {
            // Events in time order within the block; anything else is taken at the latest frame.
            const int64_t frame = ev->time.frames;
            // Events are clamped to 0..Frames and never go back: events at frames 10 then 5 are
            // both taken at 10.
            at = std::max(at, static_cast<uint32_t>(std::clamp<int64_t>(frame, 0, Frames)));
            // Advancing before the event lets the runner cover every frame before it first.
            Runner.Advance(at);
            if (ev->body.type == Urids.MidiEvent) {
                const auto* msg = reinterpret_cast<const uint8_t*>(ev + 1);
                const uint32_t size = ev->body.size;
                // A first byte below 0x80 (running status) or at 0xF0 and above is skipped.
                if (size == 0 || msg[0] < 0x80 || msg[0] >= 0xF0)
                    continue; // system messages: the engine takes none
                const uint8_t data1 = size > 1 ? msg[1] : 0;
                const uint8_t data2 = size > 2 ? msg[2] : 0;
                // Channel state is recorded so that AfterBlock can replay it onto a synth that
                // replaces this one.
                Channels.Note(msg[0], data1, data2);
                Runner.Event(msg[0], data1, data2);
            } else if (ev->body.type == Urids.AtomObject || ev->body.type == Urids.AtomBlank) {
                HandleObject(reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
            }
        }
    }
    // Covers the frames after the last event, so every Run advances the runner by exactly Frames.
    Runner.Advance(Frames);
    if (LatencyOut)
        *LatencyOut = static_cast<float>(Runner.Latency());
    if (notifying) {
        // Written after the events, so a patch:Get or patch:Set from this cycle is answered in it.
        WriteNotifications(Frames);
        lv2_atom_forge_pop(&Forge, &sequence);
    }
}

// Switches only between blocks; the new synth was made with default controls, so Current is
// applied before it plays, then channel state is replayed onto it.
void TVelotonePlugin::AfterBlock() noexcept
{
    if (!Waiting)
        return;
    TPluginSynth* previous = Active;
    Active = Waiting;
    Waiting = nullptr;
    Active->Apply(Current);
    Runner.UseEngine(Active);
    Channels.Replay(*Active, 0);
    NotifyFiles = true;
    // The old synth is ended on the worker, never here on the audio thread.
    if (previous)
        ScheduleFree(previous);
}

void TVelotonePlugin::HandleObject(const LV2_Atom_Object* Object) noexcept
{
    // A patch:Get needs no file work: the next notification answers it.
    if (Object->body.otype == Urids.PatchGet) {
        NotifyFiles = true;
        return;
    }
    if (Object->body.otype != Urids.PatchSet)
        return;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(Object, Urids.PatchProperty, &property, Urids.PatchValue, &value, 0);
    // The property must be a URID atom naming one of the two parameters, and the value a Path or a
    // String.
    if (!property || property->type != Urids.AtomUrid || !value)
        return;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    if (key != Urids.SoundFont && key != Urids.Overrides)
        return;
    if (value->type != Urids.AtomPath && value->type != Forge.String)
        return;
    const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // strnlen stops at the atom's size, so a value without a terminator is not read past its end.
    RequestFile(key, text, static_cast<uint32_t>(strnlen(text, value->size)));
}

void TVelotonePlugin::RequestFile(LV2_URID Property, const char* Path, uint32_t Length) noexcept
{
    // Set before the checks, so even a refused request reports the file that stays.
    NotifyFiles = true; // a refused request shows the file that stays
    if (!Schedule) {
        LogRt("No file can be opened: the host offers no worker");
        return;
    }
    // A path of exactly MaxPathBytes still fits Request; anything longer is dropped.
    if (Length > MaxPathBytes) {
        LogRt("File path too long; ignored");
        return;
    }
    RWorkMessage msg;
    msg.Kind = RWorkMessage::Load;
    msg.Property = Property;
    msg.Length = Length;
    std::memcpy(Request.data(), &msg, sizeof msg);
    std::memcpy(Request.data() + sizeof msg, Path, Length);
    if (Schedule->schedule_work(Schedule->handle, static_cast<uint32_t>(sizeof msg + Length), Request.data())
        != LV2_WORKER_SUCCESS)
        LogRt("The host's worker refused a file request");
}

void TVelotonePlugin::ScheduleFree(TPluginSynth* Synth) noexcept
{
    // Without room in the host's queue the synthesizer stays in the pool until the instance ends.
    if (!Schedule)
        return;
    RWorkMessage msg;
    msg.Kind = RWorkMessage::Free;
    msg.Synth = Synth;
    // A failed schedule_work leaves the synth in Pool, as the comment above says.
    Schedule->schedule_work(Schedule->handle, sizeof msg, &msg);
}

LV2_Worker_Status TVelotonePlugin::WorkResponse(uint32_t Size, const void* Data) noexcept
{
    if (Size < sizeof(RWorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    RWorkMessage msg;
    std::memcpy(&msg, Data, sizeof msg);
    // An Unchanged reply carries no synth and only brings on a notification.
    if (msg.Kind == RWorkMessage::Loaded && msg.Synth) {
        if (Waiting)
            ScheduleFree(Waiting); // overtaken before it played
        Waiting = msg.Synth;
    }
    // Set for every reply, so the host sees the files kept when a load failed or changed nothing.
    NotifyFiles = true;
    return LV2_WORKER_SUCCESS;
}

void TVelotonePlugin::ForgeFile(LV2_URID Property, const std::string& Path) noexcept
{
    LV2_Atom_Forge_Frame object {};
    lv2_atom_forge_frame_time(&Forge, 0);
    lv2_atom_forge_object(&Forge, &object, 0, Urids.PatchSet);
    lv2_atom_forge_key(&Forge, Urids.PatchProperty);
    lv2_atom_forge_urid(&Forge, Property);
    lv2_atom_forge_key(&Forge, Urids.PatchValue);
    lv2_atom_forge_path(&Forge, Path.c_str(), static_cast<uint32_t>(Path.size()));
    lv2_atom_forge_pop(&Forge, &object);
}

void TVelotonePlugin::WriteNotifications(uint32_t /*Frames*/) noexcept
{
    if (!NotifyFiles || !Active)
        return;
    NotifyFiles = false;
    ForgeFile(Urids.SoundFont, Active->Files().SoundFont);
    ForgeFile(Urids.Overrides, Active->Files().Overrides);
}

// --- The worker ---

LV2_Worker_Status TVelotonePlugin::Work(
    LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle, uint32_t Size, const void* Data)
{
    if (Size < sizeof(RWorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    RWorkMessage msg;
    std::memcpy(&msg, Data, sizeof msg);
    if (msg.Kind == RWorkMessage::Free) {
        Discard(msg.Synth);
        return LV2_WORKER_SUCCESS;
    }
    // A Load must carry at least Length path bytes after its header.
    if (msg.Kind != RWorkMessage::Load || Size < sizeof msg + msg.Length)
        return LV2_WORKER_ERR_UNKNOWN;

    std::string path(static_cast<const char*>(Data) + sizeof msg, msg.Length);
    RPluginFiles files;
    bool same = false;
    {
        std::lock_guard lock(FilesMutex);
        // An empty SoundFont path selects the default; an empty table path means no table.
        if (msg.Property == Urids.SoundFont)
            Wanted.SoundFont = path.empty() ? DefaultPluginSoundFont() : path;
        else
            Wanted.Overrides = path;
        files = Wanted;
        // Compared with Saved, the files of the last synth built or installed, so a request for
        // the files already playing builds nothing.
        same = files.SoundFont == Saved.SoundFont && files.Overrides == Saved.Overrides;
    }
    RWorkMessage reply;
    reply.Kind = RWorkMessage::Unchanged;
    // Build opens the files here on the worker thread, off the audio thread.
    if (!same)
        reply.Synth = Build(files);
    if (reply.Synth)
        reply.Kind = RWorkMessage::Loaded;
    {
        std::lock_guard lock(FilesMutex);
        if (reply.Synth)
            Saved = reply.Synth->Files();
        Wanted = Saved; // a file that could not be used gives way to the one playing
    }
    Respond(Handle, sizeof reply, &reply);
    return LV2_WORKER_SUCCESS;
}

// Every synth is made with default controls; the Apply in AfterBlock and Run brings it up to the
// ports.
TPluginSynth* TVelotonePlugin::Build(const RPluginFiles& Files)
{
    LogFmt("Velotone: opening SoundFont %s", Files.SoundFont.c_str());
    std::string problem;
    std::unique_ptr<TPluginSynth> synth
        = TPluginSynth::Create(Files, RPluginControls {}, PluginBlockFrames, problem);
    if (!synth) {
        ShowError("Velotone: " + problem);
        return nullptr;
    }
    if (!problem.empty())
        ShowWarning("Velotone: " + problem);
    // Pool keeps ownership; the raw pointer is what crosses threads in messages.
    TPluginSynth* made = synth.get();
    std::lock_guard lock(PoolMutex);
    Pool.push_back(std::move(synth));
    return made;
}

// An unknown pointer is ignored; the synth found is destroyed as ending goes out of scope, after
// the lock is released.
void TVelotonePlugin::Discard(TPluginSynth* Synth)
{
    std::unique_ptr<TPluginSynth> ending;
    {
        std::lock_guard lock(PoolMutex);
        const auto it
            = std::find_if(Pool.begin(), Pool.end(), [&](const auto& p) { return p.get() == Synth; });
        if (it == Pool.end())
            return;
        ending = std::move(*it);
        Pool.erase(it);
    }
    // Ended outside the lock: its threads are joined here.
}

// Used off the audio thread (Activate, Restore); swaps Active directly instead of waiting for
// AfterBlock, and discards any pending Waiting synth first.
void TVelotonePlugin::Install(TPluginSynth* Synth)
{
    if (Waiting) {
        Discard(Waiting);
        Waiting = nullptr;
    }
    TPluginSynth* previous = Active;
    Active = Synth;
    Runner.UseEngine(Active);
    Channels.Clear();
    NotifyFiles = true;
    if (previous)
        Discard(previous);
    std::lock_guard lock(FilesMutex);
    // Both are set under the lock, so a later worker request compares against these files.
    Wanted = Saved = Synth->Files();
}

// --- State ---

RPluginFiles TVelotonePlugin::Files() const
{
    // Returns a copy taken under the lock, so Save sees a consistent pair.
    std::lock_guard lock(FilesMutex);
    return Saved;
}

LV2_State_Status TVelotonePlugin::Save(
    LV2_State_Store_Function Store, LV2_State_Handle Handle, const LV2_Feature* const* Features)
{
    const RPluginFiles files = Files();
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    const std::string font = AbstractPath(Features, files.SoundFont);
    // The size includes the terminating zero.
    LV2_State_Status status
        = Store(Handle, Urids.SoundFont, font.c_str(), font.size() + 1, Urids.AtomPath, flags);
    // The table is stored only when one is set, and only if the SoundFont was stored.
    if (status == LV2_STATE_SUCCESS && !files.Overrides.empty()) {
        const std::string table = AbstractPath(Features, files.Overrides);
        status = Store(Handle, Urids.Overrides, table.c_str(), table.size() + 1, Urids.AtomPath, flags);
    }
    return status;
}

LV2_State_Status TVelotonePlugin::Restore(
    LV2_State_Retrieve_Function Retrieve, LV2_State_Handle Handle, const LV2_Feature* const* Features)
{
    if (!Failure.empty())
        return LV2_STATE_ERR_UNKNOWN;
    const auto read = [&](LV2_URID Key) -> std::string {
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const void* value = Retrieve(Handle, Key, &size, &type, &flags);
        // A missing, empty or wrongly typed value reads as empty.
        if (!value || size == 0 || (type != Urids.AtomPath && type != Forge.String))
            return {};
        const auto* text = static_cast<const char*>(value);
        const std::string stored(text, strnlen(text, size));
        return stored.empty() ? stored : AbsolutePath(Features, stored.c_str());
    };
    RPluginFiles files { read(Urids.SoundFont), read(Urids.Overrides) };
    // A state without a SoundFont plays the default.
    if (files.SoundFont.empty())
        files.SoundFont = DefaultPluginSoundFont();
    // Restoring the files already playing builds nothing.
    if (Active && Active->Files().SoundFont == files.SoundFont
        && Active->Files().Overrides == files.Overrides)
        return LV2_STATE_SUCCESS;
    // Built on the thread calling Restore; on failure Active stays as it was.
    TPluginSynth* synth = Build(files);
    if (!synth)
        return LV2_STATE_ERR_UNKNOWN; // the files playing stay (the message said why)
    Install(synth);
    return LV2_STATE_SUCCESS;
}

} // namespace velotone
