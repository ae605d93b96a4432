// The tests' LV2 host: world, URID table, one plugin instance with its ports, worker and state.
#include "lv2/Lv2Host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <dlfcn.h>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

namespace velotone::test {
namespace {

// Size in bytes of each atom port buffer and the value offered as the sequenceSize option; the
// buffers hold uint64_t, so each has 8192 elements.
constexpr size_t AtomBufferBytes = 64 * 1024;

// One flag per thread, so the worker thread's calls never see the audio thread's mark.
thread_local bool InPlugin = false;

// Marks the plugin's audio-thread calls for InsidePluginAudioCall; the host's own work inside
// them (schedule_work) clears the mark again.
class TPluginCall {
public:
    // Saves the previous mark so nested scopes unwind correctly: Run sets true, the plugin's
    // schedule_work sets false, and leaving Schedule puts true back for the rest of run().
    explicit TPluginCall(bool Inside)
        : Was(InPlugin)
    {
        InPlugin = Inside;
    }
    ~TPluginCall() { InPlugin = Was; }
    TPluginCall(const TPluginCall&) = delete;
    TPluginCall& operator=(const TPluginCall&) = delete;

private:
    // The mark in force before this scope, restored by the destructor.
    bool Was;
};

// Builds a URI node for the class on each call and frees it before returning the answer.
bool PortIs(const LilvPlugin* Plugin, const LilvPort* Port, const char* ClassUri)
{
    LilvNode* cls = lilv_new_uri(TLv2World::Get().World(), ClassUri);
    const bool is = lilv_port_is_a(Plugin, Port, cls);
    lilv_node_free(cls);
    return is;
}

} // namespace

// Reads only the calling thread's flag.
bool InsidePluginAudioCall()
{
    return InPlugin;
}

// --- World and URIDs ---

TLv2World& TLv2World::Get()
{
    // Built once, on the first call, and kept until the process exits, so the map and unmap
    // handles below stay valid.
    static TLv2World world;
    return world;
}

TLv2World::TLv2World()
{
    // The callbacks are captureless lambdas, so they convert to the C function pointers LV2 wants;
    // the handle carries this back to Map and Unmap.
    MapData.handle = this;
    MapData.map = [](LV2_URID_Map_Handle H, const char* Uri) { return static_cast<TLv2World*>(H)->Map(Uri); };
    UnmapData.handle = this;
    UnmapData.unmap
        = [](LV2_URID_Unmap_Handle H, LV2_URID Urid) { return static_cast<TLv2World*>(H)->Unmap(Urid); };
    // The bundle the build installed for the tests, unless the caller names other folders.
    setenv("LV2_PATH", VELOTONE_LV2_PATH, 0);
    W = lilv_world_new();
    // Loads every bundle found on LV2_PATH; the environment variable was set just above only if it
    // was empty.
    lilv_world_load_all(W);
    LilvNode* uri = lilv_new_uri(W, VelotonePluginUri);
    // Null when no loaded bundle declares the plugin URI; the else branch then records why.
    P = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(W), uri);
    lilv_node_free(uri);
    if (P) {
        // The module stays loaded after its instances are freed, so the sanitizers can still name
        // its functions in their reports at exit.
        if (char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(P)), nullptr)) {
            dlopen(binary, RTLD_NOW | RTLD_NODELETE);
            lilv_free(binary);
        }
    } else {
        // LV2_PATH is read back after the setenv, so the message shows the path actually searched.
        const char* path = std::getenv("LV2_PATH");
        Why = std::string("plugin ") + VelotonePluginUri
            + " not found on LV2_PATH=" + (path ? path : "(unset)");
    }
}

// Returns the existing URID for a URI seen before; a new URI gets the next number, starting at 1
// because 0 means no URID in LV2: the first three URIs mapped get 1, 2 and 3.
LV2_URID TLv2World::Map(const char* Uri)
{
    const std::lock_guard<std::mutex> lock(UridLock);
    const auto found = Urids.find(Uri);
    if (found != Urids.end())
        return found->second;
    // Each URI is kept in its own heap string, so the pointers Unmap hands out stay valid when the
    // vector grows.
    UriOf.push_back(std::make_unique<std::string>(Uri));
    const auto urid = static_cast<LV2_URID>(UriOf.size());
    Urids.emplace(Uri, urid);
    return urid;
}

const char* TLv2World::Unmap(LV2_URID Urid)
{
    const std::lock_guard<std::mutex> lock(UridLock);
    // URID n is stored at index n - 1; 0 and numbers never handed out give nullptr.
    return Urid >= 1 && Urid <= UriOf.size() ? UriOf[Urid - 1]->c_str() : nullptr;
}

// --- Instance ---

TLv2Instance::TLv2Instance(const RLv2InstanceOptions& Options)
    : Opts(Options)
{
    TLv2World& world = TLv2World::Get();
    const LilvPlugin* plugin = world.Plugin();
    // Instance stays null, so Ok() is false and Problem() gives the world's reason.
    if (!plugin) {
        Why = world.Problem();
        return;
    }
    // URID map and unmap are offered in every mode; the worker and the options features are added
    // only when asked for.
    MapF = { LV2_URID__map, world.MapFeature() };
    UnmapF = { LV2_URID__unmap, world.UnmapFeature() };
    Features = { &MapF, &UnmapF };
    if (Opts.Worker != TWorkerMode::None) {
        // The plugin calls Schedule with this as its handle.
        ScheduleData = { this, &TLv2Instance::Schedule };
        ScheduleF = { LV2_WORKER__schedule, &ScheduleData };
        Features.push_back(&ScheduleF);
    }
    // Each option points at a member field, so the values must live as long as the instance;
    // OptionList is not changed after this, so its data() pointer stays valid.
    if (Opts.Options) {
        RateOption = static_cast<float>(Opts.Rate);
        MaxBlockOption = static_cast<int32_t>(Opts.MaxBlock);
        // The nominal block length is the maximum block length.
        NominalOption = MaxBlockOption;
        SequenceSizeOption = static_cast<int32_t>(AtomBufferBytes);
        const LV2_URID floatType = world.Map(LV2_ATOM__Float);
        const LV2_URID intType = world.Map(LV2_ATOM__Int);
        // The last all-zero entry ends the list, as the options feature requires.
        OptionList = {
            { LV2_OPTIONS_INSTANCE, 0, world.Map(LV2_PARAMETERS__sampleRate), sizeof(float), floatType,
                &RateOption },
            { LV2_OPTIONS_INSTANCE, 0, world.Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), intType,
                &MinBlockOption },
            { LV2_OPTIONS_INSTANCE, 0, world.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), intType,
                &MaxBlockOption },
            { LV2_OPTIONS_INSTANCE, 0, world.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), intType,
                &NominalOption },
            { LV2_OPTIONS_INSTANCE, 0, world.Map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), intType,
                &SequenceSizeOption },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        OptionsF = { LV2_OPTIONS__options, OptionList.data() };
        // boundedBlockLength carries no data; it tells the plugin that every block stays within
        // the min and max lengths above.
        BoundedF = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        Features.push_back(&OptionsF);
        Features.push_back(&BoundedF);
    }
    // LV2 feature arrays end with a null pointer; this same array is passed again to the state
    // functions later.
    Features.push_back(nullptr);

    Instance = lilv_plugin_instantiate(plugin, Opts.Rate, Features.data());
    if (!Instance) {
        Why = "the plugin did not instantiate";
        return;
    }
    // Null when the plugin has no worker interface; Schedule then returns an error and
    // DeliverReplies does nothing.
    if (Opts.Worker != TWorkerMode::None)
        Worker = static_cast<const LV2_Worker_Interface*>(
            lilv_instance_get_extension_data(Instance, LV2_WORKER__interface));
    // The thread starts before activation; it touches the plugin only when a request is queued.
    if (Opts.Worker == TWorkerMode::Thread)
        WorkerThread = std::thread([this] { WorkerLoop(); });
    // Ports are connected before activate.
    ConnectPorts();
    lilv_instance_activate(Instance);
}

// The worker thread is stopped and joined before deactivate and free, so no work() call can run on
// a freed instance; requests still queued are dropped, because the loop checks Quit first.
TLv2Instance::~TLv2Instance()
{
    if (WorkerThread.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(WorkLock);
            Quit = true;
        }
        WorkChanged.notify_all();
        WorkerThread.join();
    }
    if (Instance) {
        lilv_instance_deactivate(Instance);
        lilv_instance_free(Instance);
    }
}

void TLv2Instance::ConnectPorts()
{
    const LilvPlugin* plugin = TLv2World::Get().Plugin();
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    // Ports without a default keep NaN here and start at 0 below.
    std::vector<float> defaults(count, NAN);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    // The audio buffers hold MaxBlock frames, which is why Run caps Frames at MaxBlock.
    BufL.assign(Opts.MaxBlock, 0.0f);
    BufR.assign(Opts.MaxBlock, 0.0f);
    // 8192 uint64_t values make 64 KiB aligned to 8 bytes, as atoms require.
    InBuffer.assign(AtomBufferBytes / 8, 0);
    OutBuffer.assign(AtomBufferBytes / 8, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
        RPort p { i, PortIs(plugin, port, LV2_CORE__InputPort), PortIs(plugin, port, LV2_CORE__AudioPort),
            PortIs(plugin, port, LV2_CORE__ControlPort), PortIs(plugin, port, LV2_ATOM__AtomPort),
            std::isnan(defaults[i]) ? 0.0f : defaults[i] };
        // Ports is node based, so &p.Value stays valid as the map grows; the port pointers are
        // connected only in the second pass, after the map is complete.
        Ports[symbol] = p;
        // Only these four symbols get their own buffers; the indices of the others stay
        // UINT32_MAX.
        if (symbol == "midi_in")
            MidiIn = i;
        else if (symbol == "notify")
            Notify = i;
        else if (symbol == "out_l")
            OutL = i;
        else if (symbol == "out_r")
            OutR = i;
    }
    // Control ports, inputs and outputs alike, are connected to their Value, so SetControl takes
    // effect on the next run and Control reads what the plugin wrote; any port not named above is
    // connected to nullptr.
    for (auto& [symbol, p] : Ports) {
        if (p.Control)
            lilv_instance_connect_port(Instance, p.Index, &p.Value);
        else if (p.Index == MidiIn)
            lilv_instance_connect_port(Instance, p.Index, InBuffer.data());
        else if (p.Index == Notify)
            lilv_instance_connect_port(Instance, p.Index, OutBuffer.data());
        else if (p.Index == OutL)
            lilv_instance_connect_port(Instance, p.Index, BufL.data());
        else if (p.Index == OutR)
            lilv_instance_connect_port(Instance, p.Index, BufR.data());
        else
            lilv_instance_connect_port(Instance, p.Index, nullptr);
    }
}

bool TLv2Instance::SetControl(const std::string& Symbol, float Value)
{
    const auto found = Ports.find(Symbol);
    // Output controls are refused as well as unknown symbols and ports that are not controls.
    if (found == Ports.end() || !found->second.Control || !found->second.Input)
        return false;
    found->second.Value = Value;
    return true;
}

float TLv2Instance::Control(const std::string& Symbol) const
{
    const auto found = Ports.find(Symbol);
    // Works for inputs and outputs; NaN for unknown symbols and ports that are not controls.
    return found == Ports.end() || !found->second.Control ? NAN : found->second.Value;
}

void TLv2Instance::SetPath(const char* Property, const std::string& Path)
{
    // Queued only; the next Run writes the queue into its input sequence and then clears it.
    PendingSets.emplace_back(Property, Path);
}

void TLv2Instance::Run(
    uint32_t Frames, const std::vector<RLv2Midi>& Events, std::vector<float>& Left, std::vector<float>& Right)
{
    TLv2World& world = TLv2World::Get();
    // Frames larger than the buffers are clamped: with MaxBlock 256, Run(1000, ...) runs 256
    // frames.
    Frames = std::min(Frames, Opts.MaxBlock);

    // The input sequence: the pending patch:Sets at frame 0, then the MIDI messages.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, world.MapFeature());
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(InBuffer.data()), AtomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    // The sequence is rebuilt in full on each Run, over the whole 64 KiB capacity.
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    // Each pending set becomes a patch:Set object at frame 0: the property as a URID and the value
    // as an atom:Path.
    for (const auto& [property, path] : PendingSets) {
        lv2_atom_forge_frame_time(&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge, &object, 0, world.Map(LV2_PATCH__Set));
        lv2_atom_forge_key(&forge, world.Map(LV2_PATCH__property));
        lv2_atom_forge_urid(&forge, world.Map(property.c_str()));
        lv2_atom_forge_key(&forge, world.Map(LV2_PATCH__value));
        lv2_atom_forge_path(&forge, path.c_str(), static_cast<uint32_t>(path.size()));
        lv2_atom_forge_pop(&forge, &object);
    }
    PendingSets.clear();
    const LV2_URID midiType = world.Map(LV2_MIDI__MidiEvent);
    for (const RLv2Midi& m : Events) {
        // Offsets past the block are moved to its last frame: with Frames 256, an event at frame
        // 300 is sent at frame 255.
        lv2_atom_forge_frame_time(&forge, std::min(m.Frame, Frames - 1));
        // Writes the atom header with the message size, then the raw 2 or 3 bytes.
        lv2_atom_forge_atom(&forge, m.Size, midiType);
        lv2_atom_forge_write(&forge, m.Bytes, m.Size);
    }
    // Closing the frame writes the sequence's final size into its header.
    lv2_atom_forge_pop(&forge, &sequence);

    // The output sequence: an empty chunk of the buffer's capacity, as hosts hand it over.
    auto* out = reinterpret_cast<LV2_Atom*>(OutBuffer.data());
    // The plugin may write up to 65536 - 8 = 65528 bytes of events after the header.
    out->size = AtomBufferBytes - sizeof(LV2_Atom);
    out->type = world.Map(LV2_ATOM__Chunk);

    {
        // The whole run() is marked as an audio-thread call for InsidePluginAudioCall.
        const TPluginCall call(true);
        lilv_instance_run(Instance, Frames);
    }
    // Counts the frames after the cap, not the frames asked for.
    Total += Frames;
    // Only the frames just run are appended; the rest of the buffers holds older samples.
    Left.insert(Left.end(), BufL.begin(), BufL.begin() + Frames);
    Right.insert(Right.end(), BufR.begin(), BufR.begin() + Frames);
    // Notifications are read before the worker replies are delivered, so they come only from run()
    // itself.
    ReadNotify();
    DeliverReplies();
}

void TLv2Instance::ReadNotify()
{
    TLv2World& world = TLv2World::Get();
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(OutBuffer.data());
    // The type is still Chunk when the plugin wrote no sequence, and then nothing is read.
    if (seq->atom.type != world.Map(LV2_ATOM__Sequence))
        return;
    // Keeps only patch:Set objects whose property is a URID and that carry some value.
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev)
    {
        if (ev->body.type != world.Map(LV2_ATOM__Object))
            continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (obj->body.otype != world.Map(LV2_PATCH__Set))
            continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get(
            obj, world.Map(LV2_PATCH__property), &property, world.Map(LV2_PATCH__value), &value, 0);
        if (!property || property->type != world.Map(LV2_ATOM__URID) || !value)
            continue;
        // URIDs this table never handed out unmap to null and are recorded as an empty key.
        const char* key = world.Unmap(reinterpret_cast<const LV2_Atom_URID*>(property)->body);
        std::string text;
        // strnlen over the atom size stops at the terminating null and never reads past the body;
        // values of other types are recorded with empty text.
        if (value->type == world.Map(LV2_ATOM__Path) || value->type == world.Map(LV2_ATOM__String))
            text.assign(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)),
                strnlen(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size));
        Notified.emplace_back(key ? key : "", text);
    }
}

// --- Worker ---

LV2_Worker_Status TLv2Instance::Schedule(LV2_Worker_Schedule_Handle Handle, uint32_t Size, const void* Data)
{
    // Marks the thread as back in the host for as long as scheduling takes, even though run()
    // called it.
    const TPluginCall host(false);
    auto* self = static_cast<TLv2Instance*>(Handle);
    if (!self->Worker)
        return LV2_WORKER_ERR_UNKNOWN;
    // Inline mode does the work at once, on the calling thread; Respond queues its replies, and
    // Run delivers them after run() returns.
    if (self->Opts.Worker == TWorkerMode::Inline)
        return self->Worker->work(
            lilv_instance_get_handle(self->Instance), &TLv2Instance::Respond, self, Size, Data);
    // The request is copied, because Data is valid only for the length of this call.
    const auto* bytes = static_cast<const uint8_t*>(Data);
    {
        const std::lock_guard<std::mutex> lock(self->WorkLock);
        self->Requests.emplace_back(bytes, bytes + Size);
    }
    self->WorkChanged.notify_all();
    return LV2_WORKER_SUCCESS;
}

LV2_Worker_Status TLv2Instance::Respond(LV2_Worker_Respond_Handle Handle, uint32_t Size, const void* Data)
{
    // Runs on the worker thread in Thread mode, or inside Schedule or the state functions in
    // Inline mode; the lock covers both.
    auto* self = static_cast<TLv2Instance*>(Handle);
    const auto* bytes = static_cast<const uint8_t*>(Data);
    const std::lock_guard<std::mutex> lock(self->WorkLock);
    self->Replies.emplace_back(bytes, bytes + Size);
    return LV2_WORKER_SUCCESS;
}

// The lock is held except while work() runs, so Schedule can queue more requests meanwhile; Busy
// covers the gap after a request has left the queue, so WaitForWorker cannot return while it is
// still being worked on.
void TLv2Instance::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(WorkLock);
    for (;;) {
        WorkChanged.wait(lock, [this] { return Quit || !Requests.empty(); });
        if (Quit)
            return;
        // Requests are worked in the order they were scheduled.
        std::vector<uint8_t> request = std::move(Requests.front());
        Requests.pop_front();
        Busy = true;
        lock.unlock();
        Worker->work(lilv_instance_get_handle(Instance), &TLv2Instance::Respond, this,
            static_cast<uint32_t>(request.size()), request.data());
        lock.lock();
        Busy = false;
        // Wakes WaitForWorker after each request so it can check again whether the queue is empty.
        WorkChanged.notify_all();
    }
}

void TLv2Instance::WaitForWorker()
{
    std::unique_lock<std::mutex> lock(WorkLock);
    // Returns once the queue is empty and no request is being worked; the replies stay queued
    // until DeliverReplies.
    WorkChanged.wait(lock, [this] { return Requests.empty() && !Busy; });
}

void TLv2Instance::DeliverReplies()
{
    if (!Worker)
        return;
    std::deque<std::vector<uint8_t>> replies;
    {
        const std::lock_guard<std::mutex> lock(WorkLock);
        // Takes the replies under the lock, then delivers them with the lock released, so the
        // worker thread can keep queueing while the plugin handles them.
        replies.swap(Replies);
    }
    LV2_Handle handle = lilv_instance_get_handle(Instance);
    const TPluginCall call(true);
    for (const std::vector<uint8_t>& reply : replies)
        Worker->work_response(handle, static_cast<uint32_t>(reply.size()), reply.data());
    // end_run is optional in the worker interface; it is called once per delivery, even when there
    // were no replies.
    if (Worker->end_run)
        Worker->end_run(handle);
}

// --- State ---

bool TLv2Instance::SaveState(const std::string& Dir)
{
    TLv2World& world = TLv2World::Get();
    std::filesystem::create_directories(Dir);
    // lilv asks for each port's value; only input controls are saved, as floats pointing at their
    // Value, and a size of 0 makes lilv leave a port out.
    auto getValue = [](const char* Symbol, void* User, uint32_t* Size, uint32_t* Type) -> const void* {
        auto* self = static_cast<TLv2Instance*>(User);
        const auto found = self->Ports.find(Symbol);
        if (found == self->Ports.end() || !found->second.Control || !found->second.Input) {
            *Size = 0;
            *Type = 0;
            return nullptr;
        }
        *Size = sizeof(float);
        *Type = TLv2World::Get().Map(LV2_ATOM__Float);
        return &found->second.Value;
    };
    // Dir serves as the scratch, copy, link and save directory, and the same feature array as at
    // instantiation is offered.
    LilvState* state = lilv_state_new_from_instance(world.Plugin(), Instance, world.MapFeature(), nullptr,
        Dir.c_str(), Dir.c_str(), Dir.c_str(), getValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
        Features.data());
    if (!state)
        return false;
    // lilv_state_save returns 0 on success and writes state.ttl into Dir.
    const int saved = lilv_state_save(
        world.World(), world.MapFeature(), world.UnmapFeature(), state, nullptr, Dir.c_str(), "state.ttl");
    lilv_state_free(state);
    return saved == 0;
}

bool TLv2Instance::RestoreState(const std::string& Dir)
{
    TLv2World& world = TLv2World::Get();
    const std::string file = (std::filesystem::path(Dir) / "state.ttl").string();
    // Null when state.ttl is missing or cannot be read, before anything touches the plugin.
    LilvState* state = lilv_state_new_from_file(world.World(), world.MapFeature(), nullptr, file.c_str());
    if (!state)
        return false;
    // Only 4-byte float values are taken; SetControl also ignores unknown symbols and output
    // ports.
    auto setValue = [](const char* Symbol, void* User, const void* Value, uint32_t Size, uint32_t Type) {
        auto* self = static_cast<TLv2Instance*>(User);
        if (Type == TLv2World::Get().Map(LV2_ATOM__Float) && Size == sizeof(float))
            self->SetControl(Symbol, *static_cast<const float*>(Value));
    };
    lilv_state_restore(state, Instance, setValue, this, 0, Features.data());
    lilv_state_free(state);
    // Work the plugin scheduled while restoring is finished before the first run, as a host
    // loading a session does before it starts playing.
    if (Opts.Worker == TWorkerMode::Thread)
        WaitForWorker();
    // In Inline mode this delivers the replies queued by the work done inside restore; in Thread
    // mode, those the wait above let finish.
    DeliverReplies();
    return true;
}

} // namespace velotone::test
