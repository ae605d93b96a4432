// TVelotonePlugin as a host drives it: a patch:Set opens the file on the worker and the plugin
// switches at a block boundary and says so on the notify port; a file that cannot be used leaves
// the playing one; the state keeps both files through mapPath; without a worker the plugin still
// plays the default SoundFont.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "common/Log.h"
#include "fixtures/Sf2Builder.h"
#include "lv2/PluginUris.h"
#include "lv2/VelotonePlugin.h"
#include "support/TestSupport.h"

// Every allocation and release through operator new and delete is counted while the test's
// thread is inside a call of the audio thread's class (run, work_response). AddressSanitizer
// keeps new and delete to itself (it matches each release to its allocation): nothing is
// counted there.
namespace {
// Set by Run and DeliverAnswers only around the plugin's audio-thread entry points. Being
// thread_local, it means allocations by the saver or worker threads are never counted.
thread_local std::atomic<bool> AudioThreadCalls { false };
// Shared by all threads. AudioThreadCallsAllocateNothing zeroes it before the part it measures.
std::atomic<int> AudioThreadAllocations { 0 };
} // namespace

#ifndef __SANITIZE_ADDRESS__
// Marks that the replacement operators below are compiled in. Without it the allocation test skips
// itself.
#define VELOTONE_COUNTS_ALLOCATIONS 1
namespace {
void CountIfAudioThread() noexcept
{
    if (AudioThreadCalls.load(std::memory_order_relaxed))
        AudioThreadAllocations.fetch_add(1);
}
} // namespace

// A replacement global operator new that counts and then defers to malloc. A zero-byte request
// asks for one byte so that a distinct non-null pointer comes back, and failure throws
// std::bad_alloc as the standard requires.
void* operator new(std::size_t Size)
{
    CountIfAudioThread();
    if (void* p = std::malloc(Size ? Size : 1))
        return p;
    throw std::bad_alloc();
}
// The array and sized forms all forward to the single operators, so each allocation or release is
// counted exactly once.
void* operator new[](std::size_t Size)
{
    return operator new(Size);
}
void operator delete(void* P) noexcept
{
    // Deleting a null pointer releases nothing, so it is not counted.
    if (P)
        CountIfAudioThread();
    std::free(P);
}
void operator delete[](void* P) noexcept
{
    operator delete(P);
}
void operator delete(void* P, std::size_t) noexcept
{
    operator delete(P);
}
void operator delete[](void* P, std::size_t) noexcept
{
    operator delete(P);
}
#endif

namespace velotone {
namespace {

using test::TSf2Builder;
using test::TSf2Gen;

// A host in miniature: URIDs, a worker run when the test says, atom buffers for the two
// sequence ports and the audio and control ports.
class TMiniHost {
public:
    // The feature list ends with nullptr. The worker's schedule feature is listed only when
    // WithWorker is true, so a false value gives a plugin with no worker. Map and Schedule carry
    // this as their handle, so the host has to stay at one address while the plugin uses it.
    explicit TMiniHost(bool WithWorker)
    {
        MapFeature = { LV2_URID__map, &Map };
        ScheduleFeature = { LV2_WORKER__schedule, &Schedule };
        Features.push_back(&MapFeature);
        if (WithWorker)
            Features.push_back(&ScheduleFeature);
        Features.push_back(nullptr);
        lv2_atom_forge_init(&Forge, &Map);
    }

    // Activated at once unless the test restores a state first, as a host loading a session does.
    std::unique_ptr<TVelotonePlugin> Instantiate(bool Activated = true)
    {
        // The sample rate is read from Rate here, so a test that changes Rate must do so before
        // instantiating. Each new instance is connected to the same buffers, so a later instance
        // takes them over.
        auto plugin = std::make_unique<TVelotonePlugin>(Rate, "", Features.data());
        plugin->ConnectPort(PortMidiIn, In.data());
        plugin->ConnectPort(PortNotify, Out.data());
        plugin->ConnectPort(PortOutLeft, Left.data());
        plugin->ConnectPort(PortOutRight, Right.data());
        // Each control port from PortVolume to PortPolyphony is bound to ControlValues[port], so
        // the array is indexed by port number.
        for (uint32_t p = PortVolume; p <= PortPolyphony; ++p)
            plugin->ConnectPort(p, &ControlValues[p]);
        plugin->ConnectPort(PortLatency, &LatencyValue);
        if (Activated)
            plugin->Activate();
        return plugin;
    }

    // MapUri only adds unseen URIs, so a URI maps to the same number for the life of the host, and
    // the plugin and the test agree.
    LV2_URID Urid(const char* Uri) { return MapUri(this, Uri); }

    // The input sequence for the next run: MIDI messages and patch messages at frame 0.
    void BeginInput()
    {
        // The buffers are uint64_t so that atoms, which are 8-byte aligned, start aligned. The
        // size given is in bytes.
        lv2_atom_forge_set_buffer(&Forge, reinterpret_cast<uint8_t*>(In.data()), In.size() * sizeof(In[0]));
        // A unit of 0 means the event times are frame numbers.
        lv2_atom_forge_sequence_head(&Forge, &InFrame, 0);
    }
    void AddMidi(uint32_t Frame, uint8_t Status, uint8_t Data1, uint8_t Data2)
    {
        const uint8_t msg[3] = { Status, Data1, Data2 };
        lv2_atom_forge_frame_time(&Forge, Frame);
        lv2_atom_forge_atom(&Forge, 3, Urid(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&Forge, msg, 3);
    }
    void AddSetPath(const char* Property, const std::string& Path)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&Forge, 0);
        // The patch:Set object carries patch:property, the parameter's URID, and patch:value, a
        // path atom.
        lv2_atom_forge_object(&Forge, &object, 0, Urid(LV2_PATCH__Set));
        lv2_atom_forge_key(&Forge, Urid(LV2_PATCH__property));
        lv2_atom_forge_urid(&Forge, Urid(Property));
        lv2_atom_forge_key(&Forge, Urid(LV2_PATCH__value));
        lv2_atom_forge_path(&Forge, Path.c_str(), static_cast<uint32_t>(Path.size()));
        lv2_atom_forge_pop(&Forge, &object);
    }
    void AddGet()
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time(&Forge, 0);
        lv2_atom_forge_object(&Forge, &object, 0, Urid(LV2_PATCH__Get));
        lv2_atom_forge_pop(&Forge, &object);
    }
    // Popping the sequence frame closes the sequence and fixes its size.
    void EndInput() { lv2_atom_forge_pop(&Forge, &InFrame); }

    // One run of Frames frames; the patch:Set values on the notify port land in Notified.
    void Run(TVelotonePlugin& Plugin, uint32_t Frames)
    {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*>(Out.data());
        // Before each run the notify port's atom size is set to the free body space, the capacity
        // the plugin may write into.
        out->atom.size = static_cast<uint32_t>(Out.size() * sizeof(Out[0]) - sizeof(LV2_Atom));
        // The flag covers only the plugin call. The host's own work after it, filling Notified and
        // forging, is not counted.
        AudioThreadCalls.store(true);
        Plugin.Run(Frames);
        AudioThreadCalls.store(false);
        // Only patch:Set objects with both keys are recorded. A later one for the same property
        // overwrites the earlier one, so Notified holds the latest announcement.
        LV2_ATOM_SEQUENCE_FOREACH(out, ev)
        {
            if (!lv2_atom_forge_is_object_type(&Forge, ev->body.type))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get(
                object, Urid(LV2_PATCH__property), &property, Urid(LV2_PATCH__value), &value, 0);
            if (object->body.otype == Urid(LV2_PATCH__Set) && property && value)
                Notified[reinterpret_cast<const LV2_Atom_URID*>(property)->body]
                    = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
        }
        // The input is reset to an empty sequence after every run. A following Run with no
        // BeginInput, as in RunBlocks, then does not replay the same events.
        BeginInput();
        EndInput();
    }
    void RunBlocks(TVelotonePlugin& Plugin, int Count)
    {
        // Each block is 1000 frames with no input events.
        for (int i = 0; i < Count; ++i)
            Run(Plugin, 1000);
    }
    // Runs the work scheduled so far on "the worker", then hands the answers back.
    void RunWorker(TVelotonePlugin& Plugin)
    {
        // Jobs are taken one at a time under the lock, but Work is called without it. Respond
        // locks QueueMutex, and std::mutex is not recursive.
        for (;;) {
            std::vector<uint8_t> job;
            {
                std::lock_guard lock(QueueMutex);
                if (Jobs.empty())
                    break;
                job = std::move(Jobs.front());
                Jobs.pop_front();
            }
            Plugin.Work(&Respond, this, static_cast<uint32_t>(job.size()), job.data());
        }
        // The answers reach the plugin only after all queued work is done, as a host does between
        // two runs.
        DeliverAnswers(Plugin);
    }
    // The answers of the work done so far, on the audio thread between two runs.
    void DeliverAnswers(TVelotonePlugin& Plugin)
    {
        std::vector<std::vector<uint8_t>> answers;
        {
            std::lock_guard lock(QueueMutex);
            // The answers are swapped out under the lock and handed over with it released.
            // ScheduleWork takes the same mutex, so WorkResponse may schedule more work without
            // blocking.
            answers.swap(Answers);
        }
        for (const std::vector<uint8_t>& answer : answers) {
            AudioThreadCalls.store(true);
            Plugin.WorkResponse(static_cast<uint32_t>(answer.size()), answer.data());
            AudioThreadCalls.store(false);
        }
    }
    // A worker thread of its own, as real hosts have: it does the work while the audio thread
    // keeps running.
    void StartWorkerThread(TVelotonePlugin& Plugin)
    {
        // The worker sleeps until a job arrives or a stop is asked for. It returns only once the
        // queue is empty, so jobs queued before StopWorkerThread are still done. Its answers wait
        // in Answers until DeliverAnswers.
        Worker = std::thread([this, &Plugin] {
            std::unique_lock lock(QueueMutex);
            for (;;) {
                JobArrived.wait(lock, [this] { return Stopping || !Jobs.empty(); });
                if (Jobs.empty())
                    return;
                std::vector<uint8_t> job = std::move(Jobs.front());
                Jobs.pop_front();
                // The lock is released during Work so that ScheduleWork on the audio thread and
                // Respond can take it meanwhile.
                lock.unlock();
                Plugin.Work(&Respond, this, static_cast<uint32_t>(job.size()), job.data());
                lock.lock();
            }
        });
    }
    void StopWorkerThread()
    {
        {
            std::lock_guard lock(QueueMutex);
            // Stopping is set under the lock so the waiting predicate cannot miss it between its
            // check and its wait.
            Stopping = true;
        }
        JobArrived.notify_all();
        // It must be called before the host is destroyed: destroying a std::thread that is still
        // joinable calls std::terminate.
        Worker.join();
    }
    size_t JobsWaiting()
    {
        std::lock_guard lock(QueueMutex);
        return Jobs.size();
    }

    std::string NotifiedFile(const char* Property)
    {
        // "?" means the property was never announced. It differs from "", which is what an unset
        // overrides file is announced as.
        return Notified.count(Urid(Property)) ? Notified[Urid(Property)] : "?";
    }
    std::map<LV2_URID, std::string> Notified;
    std::deque<std::vector<uint8_t>> Jobs;
    std::vector<float> Left = std::vector<float>(8192), Right = std::vector<float>(8192);
    float ControlValues[PortCount] = { 0, 0, 0, 0, 100, 1, 50, 80, 3, 120, 0 };
    // It starts at -1 so a test can see that the plugin wrote the latency.
    float LatencyValue = -1.0f;
    double Rate = 44100.0;

private:
    static LV2_URID MapUri(LV2_URID_Map_Handle Handle, const char* Uri)
    {
        auto* self = static_cast<TMiniHost*>(Handle);
        // URIDs are numbered from 1 in first-seen order, so 0, which LV2 reserves for no URID, is
        // never handed out.
        const auto [it, added] = self->Uris.emplace(Uri, static_cast<LV2_URID>(self->Uris.size() + 1));
        return it->second;
    }
    static LV2_Worker_Status ScheduleWork(LV2_Worker_Schedule_Handle Handle, uint32_t Size, const void* Data)
    {
        // The host's own queue is no business of the plugin's: not counted.
        const bool counting = AudioThreadCalls.exchange(false);
        const auto* bytes = static_cast<const uint8_t*>(Data);
        auto* self = static_cast<TMiniHost*>(Handle);
        {
            std::lock_guard lock(self->QueueMutex);
            self->Jobs.emplace_back(bytes, bytes + Size);
        }
        self->JobArrived.notify_one();
        AudioThreadCalls.store(counting);
        return LV2_WORKER_SUCCESS;
    }
    // Called from Work on whichever thread runs it, the test's thread or the worker thread, so it
    // copies the answer under the lock.
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle Handle, uint32_t Size, const void* Data)
    {
        const auto* bytes = static_cast<const uint8_t*>(Data);
        auto* self = static_cast<TMiniHost*>(Handle);
        std::lock_guard lock(self->QueueMutex);
        self->Answers.emplace_back(bytes, bytes + Size);
        return LV2_WORKER_SUCCESS;
    }

    std::map<std::string, LV2_URID> Uris;
    LV2_URID_Map Map { this, &MapUri };
    LV2_Worker_Schedule Schedule { this, &ScheduleWork };
    LV2_Feature MapFeature {}, ScheduleFeature {};
    std::vector<const LV2_Feature*> Features;
    LV2_Atom_Forge Forge {};
    LV2_Atom_Forge_Frame InFrame {};
    // 4096 words gives 32 KiB for each sequence buffer.
    std::vector<uint64_t> In = std::vector<uint64_t>(4096), Out = std::vector<uint64_t>(4096);
    std::vector<std::vector<uint8_t>> Answers;
    std::mutex QueueMutex;
    std::condition_variable JobArrived;
    bool Stopping = false;
    std::thread Worker;
};

// A SoundFont with one preset, a looped sine on every key.
std::string WriteTinySoundFont(const test::TTempDir& Dir, const std::string& Name)
{
    TSf2Builder b;
    const int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4400 });
    const int i = b.AddInstrument({ "inst", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    b.AddPreset({ "Sine", 0, 0, { { { TSf2Gen::Inst(i) } } } });
    // The returned path is what tests send in a patch:Set or put in a state.
    const std::string path = (Dir / Name).string();
    b.WriteTo(path);
    return path;
}

// Reads the first Frames samples, so Frames must not exceed Samples.size().
float Peak(const std::vector<float>& Samples, size_t Frames)
{
    float peak = 0.0f;
    for (size_t i = 0; i < Frames; ++i)
        peak = std::max(peak, std::fabs(Samples[i]));
    return peak;
}

TEST(VelotonePlugin, PatchSetOpensTheFileOnTheWorkerAndNotifiesWhenItPlays)
{
    test::TTempDir dir;
    const std::string font = WriteTinySoundFont(dir, "tiny.sf2");
    TMiniHost host(true);
    auto plugin = host.Instantiate();
    ASSERT_TRUE(plugin->Failed().empty());
    const std::string defaultFont = plugin->Files().SoundFont;
    host.BeginInput();
    host.EndInput();
    // With no input, the first run still announces the current files on the notify port.
    host.Run(*plugin, 64);
    EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), defaultFont);
    EXPECT_EQ(host.NotifiedFile(OverridesParameterUri), "");
    // The plugin reports its latency as one block of PluginBlockFrames frames.
    EXPECT_EQ(host.LatencyValue, static_cast<float>(PluginBlockFrames));

    host.BeginInput();
    host.AddSetPath(SoundFontParameterUri, font);
    host.EndInput();
    host.Run(*plugin, 64);
    // The patch:Set only queues one job; the file is not opened inside run.
    ASSERT_EQ(host.JobsWaiting(), 1u);
    host.RunWorker(*plugin);
    // The files are updated once the worker's answer is delivered, but the switch is announced
    // only after the next block boundary.
    EXPECT_EQ(plugin->Files().SoundFont, font);
    host.RunBlocks(*plugin, 2); // past the next block boundary
    EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), font);
    // Any job queued around the switch is run and answered here.
    host.RunWorker(*plugin); // the synthesizer that played before is ended here

    // It plays: a note after the switch is heard one block later.
    host.BeginInput();
    host.AddMidi(0, 0x90, 60, 100);
    host.EndInput();
    host.Run(*plugin, 1000);
    host.RunBlocks(*plugin, 1);
    // The note goes in during the first run, and its sound is checked in the Left output of the
    // following run, one block later.
    EXPECT_GT(Peak(host.Left, 1000), 0.01f);
}

TEST(VelotonePlugin, AFileThatCannotBeUsedLeavesThePlayingOne)
{
    test::TTempDir dir;
    TMiniHost host(true);
    auto plugin = host.Instantiate();
    const RPluginFiles before = plugin->Files();
    host.BeginInput();
    host.AddSetPath(SoundFontParameterUri, (dir / "missing.sf2").string());
    host.EndInput();
    host.Run(*plugin, 256);
    host.RunWorker(*plugin);
    // Notified is cleared before the block, so what is checked must be a fresh announcement after
    // the failed open.
    host.Notified.clear();
    host.RunBlocks(*plugin, 1);
    EXPECT_EQ(plugin->Files().SoundFont, before.SoundFont);
    EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), before.SoundFont);

    // A patch:Get is answered with both parameters.
    host.Notified.clear();
    host.BeginInput();
    host.AddGet();
    host.EndInput();
    host.Run(*plugin, 16);
    // patch:Get is sent alone, so the two announcements checked can only be its answer.
    EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), before.SoundFont);
    EXPECT_EQ(host.NotifiedFile(OverridesParameterUri), "");
}

// mapPath that marks the paths it hands out, so the test sees they went through it.
struct TPathMapper {
    static char* Abstract(LV2_State_Map_Path_Handle, const char* Path)
    {
        // The returned string is allocated with strdup, on the LV2 mapPath rule that the caller
        // frees it.
        return strdup(("session:" + std::string(Path)).c_str());
    }
    static char* Absolute(LV2_State_Map_Path_Handle, const char* Path)
    {
        const std::string p(Path);
        // 8 is the length of "session:". Paths without the prefix pass through unchanged.
        return strdup(p.rfind("session:", 0) == 0 ? p.substr(8).c_str() : p.c_str());
    }
    LV2_State_Map_Path Map { nullptr, &Abstract, &Absolute };
    LV2_Feature Feature { LV2_STATE__mapPath, &Map };
    const LV2_Feature* List[2] = { &Feature, nullptr };
};

struct TStore {
    // Keyed by the property URID, each value holds the stored bytes and their type URID.
    std::map<uint32_t, std::pair<std::string, uint32_t>> Values; // key: text, type
    static LV2_State_Status Store(LV2_State_Handle Handle, uint32_t Key, const void* Value, size_t Size,
        uint32_t Type, uint32_t /*Flags*/)
    {
        // The bytes are kept exactly as given, terminating null included, which is why the
        // expectations append '\0'.
        static_cast<TStore*>(Handle)->Values[Key]
            = { std::string(static_cast<const char*>(Value), Size), Type };
        return LV2_STATE_SUCCESS;
    }
    static const void* Retrieve(
        LV2_State_Handle Handle, uint32_t Key, size_t* Size, uint32_t* Type, uint32_t* Flags)
    {
        auto& values = static_cast<TStore*>(Handle)->Values;
        const auto it = values.find(Key);
        if (it == values.end())
            return nullptr;
        *Size = it->second.first.size();
        *Type = it->second.second;
        *Flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.first.data();
    }
};

TEST(VelotonePlugin, StateKeepsBothFilesThroughMapPath)
{
    test::TTempDir dir;
    const std::string font = WriteTinySoundFont(dir, "tiny.sf2");
    const std::string table = (dir / "overrides.ini").string();
    {
        std::FILE* f = std::fopen(table.c_str(), "w");
        ASSERT_TRUE(f);
        std::fprintf(f, "[Bank 0 Override]\n0=%s|Sine|000:000|100\n", font.c_str());
        std::fclose(f);
    }
    TMiniHost host(true);
    auto first = host.Instantiate();
    host.BeginInput();
    host.AddSetPath(SoundFontParameterUri, font);
    host.AddSetPath(OverridesParameterUri, table);
    host.EndInput();
    host.Run(*first, 64);
    host.RunWorker(*first);
    ASSERT_EQ(first->Files().SoundFont, font);
    ASSERT_EQ(first->Files().Overrides, table);

    TPathMapper mapper;
    TStore store;
    ASSERT_EQ(first->Save(&TStore::Store, &store, mapper.List), LV2_STATE_SUCCESS);
    EXPECT_EQ(store.Values[host.Urid(SoundFontParameterUri)].first, "session:" + font + '\0');
    // The SoundFont is stored with type atom:Path, which lets a host map it for the session.
    EXPECT_EQ(store.Values[host.Urid(SoundFontParameterUri)].second, host.Urid(LV2_ATOM__Path));
    EXPECT_EQ(store.Values[host.Urid(OverridesParameterUri)].first, "session:" + table + '\0');

    // The second instance comes from the same host, so it shares URIDs and takes over the port
    // buffers. It is already active when it restores.
    auto second = host.Instantiate();
    ASSERT_EQ(second->Restore(&TStore::Retrieve, &store, mapper.List), LV2_STATE_SUCCESS);
    EXPECT_EQ(second->Files().SoundFont, font);
    EXPECT_EQ(second->Files().Overrides, table);
    host.Notified.clear();
    host.RunBlocks(*second, 1);
    EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), font);

    // An empty state gives the defaults back.
    if (std::filesystem::exists(DefaultPluginSoundFont())) {
        TStore empty;
        ASSERT_EQ(second->Restore(&TStore::Retrieve, &empty, mapper.List), LV2_STATE_SUCCESS);
        EXPECT_EQ(second->Files().SoundFont, DefaultPluginSoundFont());
        EXPECT_EQ(second->Files().Overrides, "");
    }
}

// The SoundFonts the plugin opens, as its log names them.
class TOpenedFonts final : public TLogListener {
public:
    // The listener is registered by address for the object's lifetime, which is why copying is
    // deleted.
    TOpenedFonts() { AddLogListener(this); }
    ~TOpenedFonts() override { RemoveLogListener(this); }
    TOpenedFonts(const TOpenedFonts&) = delete;
    TOpenedFonts& operator=(const TOpenedFonts&) = delete;
    void OnLogLine(std::string_view Line) override
    {
        constexpr std::string_view prefix = "Velotone: opening SoundFont ";
        // Only lines with this prefix are kept, and only the path after the prefix.
        if (Line.starts_with(prefix))
            Paths.emplace_back(Line.substr(prefix.size()));
    }
    std::vector<std::string> Paths;
};

// The default SoundFont is opened when the instance is activated with nothing to play; a host
// that restores a session first never makes it read the default.
TEST(VelotonePlugin, OnlyAnInstanceWithoutStateOpensTheDefaultSoundFont)
{
    test::TTempDir dir;
    const std::string font = WriteTinySoundFont(dir, "tiny.sf2");
    TMiniHost host(true);
    {
        // The scope unregisters this listener and destroys the first instance before the second
        // part begins.
        TOpenedFonts opened;
        auto plugin = host.Instantiate(false);
        // Instantiating alone opens nothing. The default is read only on activation.
        EXPECT_TRUE(opened.Paths.empty());
        plugin->Activate();
        EXPECT_EQ(opened.Paths, std::vector<std::string> { DefaultPluginSoundFont() });
    }

    TStore store;
    // The state holds only the SoundFont. The restore below gets no features, so no mapPath, and
    // the path is used as stored.
    store.Values[host.Urid(SoundFontParameterUri)] = { font + '\0', host.Urid(LV2_ATOM__Path) };
    TOpenedFonts opened;
    auto plugin = host.Instantiate(false);
    ASSERT_EQ(plugin->Restore(&TStore::Retrieve, &store, nullptr), LV2_STATE_SUCCESS);
    plugin->Activate();
    host.BeginInput();
    host.AddMidi(0, 0x90, 60, 100);
    host.EndInput();
    host.Run(*plugin, 1000);
    host.RunBlocks(*plugin, 1);
    EXPECT_GT(Peak(host.Left, 1000), 0.01f);
    EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), font);
    plugin->Activate(); // activating again keeps the restored file
    // Across restore and both activations exactly one SoundFont was opened, the restored one.
    EXPECT_EQ(opened.Paths, std::vector<std::string> { font });
}

// Activating again starts the time line over: the same events give the same samples.
TEST(VelotonePlugin, ActivatingAgainStartsOver)
{
    test::TTempDir dir;
    const std::string font = WriteTinySoundFont(dir, "tiny.sf2");
    TMiniHost host(true);
    auto plugin = host.Instantiate();
    host.BeginInput();
    host.AddSetPath(SoundFontParameterUri, font);
    host.EndInput();
    host.Run(*plugin, 64);
    host.RunWorker(*plugin);
    host.RunBlocks(*plugin, 2);
    host.RunWorker(*plugin);
    ASSERT_EQ(host.NotifiedFile(SoundFontParameterUri), font);

    // Each pass activates and then sends the same events at the same frames: a controller at 10, a
    // note at 300, and its release at frame 700 of the fourth run. It collects 8000 samples of the
    // left output.
    const auto play = [&] {
        plugin->Activate();
        std::vector<float> out;
        for (int run = 0; run < 8; ++run) {
            host.BeginInput();
            if (run == 0) {
                host.AddMidi(10, 0xB0, 7, 90);
                host.AddMidi(300, 0x90, 64, 110);
            }
            if (run == 3)
                host.AddMidi(700, 0x80, 64, 0);
            host.EndInput();
            host.Run(*plugin, 1000);
            out.insert(out.end(), host.Left.begin(), host.Left.begin() + 1000);
        }
        return out;
    };
    const std::vector<float> first = play();
    const std::vector<float> second = play();
    EXPECT_GT(Peak(first, first.size()), 0.01f);
    // The samples must match exactly, so any state left over from the first pass would fail here.
    EXPECT_EQ(first, second);
}

// Real hosts do the work on a thread of their own and save while the audio thread runs: the
// SoundFont changes back and forth while notes play, and every change arrives.
TEST(VelotonePlugin, FilesChangeWhileNotesPlayWithTheWorkOnItsOwnThread)
{
    test::TTempDir dir;
    const std::string fonts[2] = { WriteTinySoundFont(dir, "one.sf2"), WriteTinySoundFont(dir, "two.sf2") };
    TMiniHost host(true);
    auto plugin = host.Instantiate();
    host.StartWorkerThread(*plugin);
    std::atomic<bool> saving { true };
    // Save runs on a third thread without pause, alongside the audio runs and the worker.
    std::thread saver([&] {
        while (saving.load()) {
            TStore store;
            EXPECT_EQ(plugin->Save(&TStore::Store, &store, nullptr), LV2_STATE_SUCCESS);
        }
    });
    for (int change = 0; change < 4; ++change) {
        const std::string& font = fonts[change % 2];
        host.BeginInput();
        host.AddSetPath(SoundFontParameterUri, font);
        host.AddMidi(0, 0x90, static_cast<uint8_t>(60 + change), 100);
        host.EndInput();
        host.Run(*plugin, 128);
        // Because the worker runs on its own thread, an answer may not be ready yet. The test
        // keeps delivering answers and running blocks, with short notes, until the requested file
        // is announced, for at most 20000 runs.
        for (int runs = 0; runs < 20000 && host.NotifiedFile(SoundFontParameterUri) != font; ++runs) {
            host.DeliverAnswers(*plugin);
            host.BeginInput();
            host.AddMidi(5, 0x90, static_cast<uint8_t>(40 + runs % 40), 90);
            host.AddMidi(90, 0x80, static_cast<uint8_t>(40 + runs % 40), 0);
            host.EndInput();
            host.Run(*plugin, 128);
        }
        EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), font);
    }
    saving = false;
    saver.join();
    // The worker finishes its queue before it stops. RunWorker then delivers the answers it left
    // behind.
    host.StopWorkerThread();
    host.RunWorker(*plugin);
    // The last change is change 3, which asks for fonts[3 % 2], that is fonts[1].
    EXPECT_EQ(plugin->Files().SoundFont, fonts[1]);
}

// The audio thread's calls allocate and release nothing, whatever they do: notes, controls,
// file requests, the switch to a new synthesizer, notifications; at 44.1 and 48 kHz.
TEST(VelotonePlugin, AudioThreadCallsAllocateNothing)
{
#ifndef VELOTONE_COUNTS_ALLOCATIONS
    GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
#endif
    test::TTempDir dir;
    const std::string fonts[2] = { WriteTinySoundFont(dir, "one.sf2"), WriteTinySoundFont(dir, "two.sf2") };
    for (const bool converting : { false, true }) {
        TMiniHost host(true);
        // The same sequence is run at 44.1 kHz and then at 48 kHz.
        host.Rate = converting ? 48000.0 : 44100.0;
        auto plugin = host.Instantiate();
        host.RunBlocks(*plugin, 2);
        // The counter is zeroed only after the first two blocks, so what they allocate is not
        // measured.
        AudioThreadAllocations = 0;
        for (int change = 0; change < 3; ++change) {
            host.BeginInput();
            host.AddSetPath(SoundFontParameterUri, fonts[change % 2]);
            host.AddGet();
            for (uint32_t n = 0; n < 8; ++n)
                host.AddMidi(n * 100, 0x90, static_cast<uint8_t>(50 + n + change), 100);
            host.AddMidi(900, 0xB0, 7, 60);
            host.AddMidi(950, 0xE0, 0, 70);
            host.EndInput();
            // The volume goes 80, 120, 160 and the reverb amount 0, 20, 40 over the three changes.
            host.ControlValues[PortVolume] = static_cast<float>(80 + 40 * change);
            host.ControlValues[PortReverbAmount] = static_cast<float>(20 * change);
            host.Run(*plugin, 1000);
            host.RunWorker(*plugin);
            host.RunBlocks(*plugin, 3);
            host.RunWorker(*plugin);
            EXPECT_EQ(host.NotifiedFile(SoundFontParameterUri), fonts[change % 2]);
        }
        // Only calls made with AudioThreadCalls set are counted, that is Run and WorkResponse, and
        // not the ScheduleWork queueing or Work.
        EXPECT_EQ(AudioThreadAllocations.load(), 0) << (converting ? "48 kHz" : "44.1 kHz");
    }
}

TEST(VelotonePlugin, WithoutAWorkerTheDefaultSoundFontPlaysAndFilesStay)
{
    if (!std::filesystem::exists(DefaultPluginSoundFont()))
        GTEST_SKIP() << "no system General MIDI SoundFont (" << DefaultPluginSoundFont() << ")";
    // The host offers no worker, so the plugin gets no way to open files away from the audio
    // thread.
    TMiniHost host(false);
    auto plugin = host.Instantiate();
    ASSERT_TRUE(plugin->Failed().empty());
    host.BeginInput();
    host.AddSetPath(SoundFontParameterUri, "/nowhere/else.sf2");
    host.AddMidi(10, 0x90, 60, 100);
    host.EndInput();
    host.Run(*plugin, 1000);
    host.RunBlocks(*plugin, 1);
    EXPECT_GT(Peak(host.Left, 1000), 0.001f);
    // The patch:Set is not applied: the file in use stays the default while the note still sounds.
    EXPECT_EQ(plugin->Files().SoundFont, DefaultPluginSoundFont());
}

} // namespace
} // namespace velotone
