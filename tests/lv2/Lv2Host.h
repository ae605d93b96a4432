#pragma once
// A small LV2 host for the tests, built on liblilv: it loads the installed velotone.lv2 bundle
// (LV2_PATH), gives the plugin URID map and unmap, a worker (run at once inside schedule_work, or
// on a thread of its own as real hosts do), the options (sample rate, block lengths, sequence
// size) and the state feature through lilv's state functions (which offer mapPath); it feeds
// MIDI as atom events at frame offsets and collects the two audio outputs.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

namespace velotone::test {

inline constexpr const char* VelotonePluginUri = "https://velotone.invalid/lv2/velotone";
inline constexpr const char* SoundFontParameter = "https://velotone.invalid/lv2/velotone#soundfont";
inline constexpr const char* OverridesParameter = "https://velotone.invalid/lv2/velotone#overrides";

// The lilv world of the process with every bundle on LV2_PATH loaded, and the plugin found in it.
class TLv2World {
public:
    static TLv2World& Get();
    LilvWorld* World() const { return W; }
    // nullptr when the bundle is not installed on LV2_PATH (Problem says so).
    const LilvPlugin* Plugin() const { return P; }
    const std::string& Problem() const { return Why; }

    // The process's URID table: map and unmap for every instance (thread-safe).
    LV2_URID Map(const char* Uri);
    const char* Unmap(LV2_URID Urid);
    LV2_URID_Map* MapFeature() { return &MapData; }
    LV2_URID_Unmap* UnmapFeature() { return &UnmapData; }

private:
    TLv2World();
    LilvWorld* W = nullptr;
    const LilvPlugin* P = nullptr;
    std::string Why;
    std::mutex UridLock;
    std::unordered_map<std::string, LV2_URID> Urids;
    std::vector<std::unique_ptr<std::string>> UriOf; // index = URID - 1; stable strings
    LV2_URID_Map MapData {};
    LV2_URID_Unmap UnmapData {};
};

// True on the calling thread while it is inside the plugin's audio-thread functions (run,
// work_response, end_run) and not back in the host (schedule_work): the span a real-time check
// watches.
bool InsidePluginAudioCall();

// One MIDI message at a frame of the block it is sent in.
struct RLv2Midi {
    uint32_t Frame;
    uint8_t Bytes[3];
    uint8_t Size;
};

enum class TWorkerMode {
    None, // no worker feature (as lv2bench)
    Inline, // the work runs inside schedule_work (a host without a worker thread)
    Thread, // the work runs on the host's worker thread; replies are delivered after a later run()
};

struct RLv2InstanceOptions {
    double Rate = 44100.0;
    uint32_t MaxBlock = 4096;
    TWorkerMode Worker = TWorkerMode::Inline;
    bool Options = true; // offer the options feature
};

class TLv2Instance {
public:
    explicit TLv2Instance(const RLv2InstanceOptions& Options);
    ~TLv2Instance();
    TLv2Instance(const TLv2Instance&) = delete;
    TLv2Instance& operator=(const TLv2Instance&) = delete;

    bool Ok() const { return Instance != nullptr; }
    const std::string& Problem() const { return Why; }

    // Control input by port symbol; false for no such port.
    bool SetControl(const std::string& Symbol, float Value);
    // An output or input control's value (NaN for no such port).
    float Control(const std::string& Symbol) const;

    // A patch:Set of Property (a parameter URI) to the file Path, sent at frame 0 of the next Run.
    void SetPath(const char* Property, const std::string& Path);

    // Runs Frames frames (at most MaxBlock) with Events (frame offsets inside the block, in
    // order) and appends both outputs to Left and Right. Afterwards the worker's replies that
    // have arrived are delivered, as a host does after run().
    void Run(uint32_t Frames, const std::vector<RLv2Midi>& Events, std::vector<float>& Left,
        std::vector<float>& Right);
    // Thread mode: waits until the worker thread has nothing left to do (replies are delivered by
    // the next Run).
    void WaitForWorker();
    // Replies the plugin sent on the notify port during the runs so far: patch:Set properties
    // with their path values, in the order they came.
    const std::vector<std::pair<std::string, std::string>>& Notifications() const { return Notified; }
    // Sizes of run() calls made: how many frames the plugin was asked for in total.
    uint64_t FramesRun() const { return Total; }

    // Saves the plugin's state into Dir (state.ttl and the files lilv copies); false on failure.
    bool SaveState(const std::string& Dir);
    // Restores a state saved by SaveState (before the first Run, as hosts do when loading a session).
    bool RestoreState(const std::string& Dir);

    LilvInstance* Raw() const { return Instance; }

private:
    struct RPort {
        uint32_t Index;
        bool Input;
        bool Audio, Control, Atom;
        float Value;
    };
    void ConnectPorts();
    void DeliverReplies();
    void WorkerLoop();
    static LV2_Worker_Status Schedule(LV2_Worker_Schedule_Handle Handle, uint32_t Size, const void* Data);
    static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle Handle, uint32_t Size, const void* Data);
    void ReadNotify();

    RLv2InstanceOptions Opts;
    std::string Why;
    LilvInstance* Instance = nullptr;
    const LV2_Worker_Interface* Worker = nullptr;
    std::unordered_map<std::string, RPort> Ports;
    uint32_t MidiIn = UINT32_MAX, Notify = UINT32_MAX, OutL = UINT32_MAX, OutR = UINT32_MAX;
    std::vector<uint64_t> InBuffer, OutBuffer; // atom sequences, 8-byte aligned
    std::vector<float> BufL, BufR;
    std::vector<std::pair<std::string, std::string>> PendingSets;
    std::vector<std::pair<std::string, std::string>> Notified;
    uint64_t Total = 0;

    // Worker: requests and replies; in Inline mode only Replies is used.
    std::mutex WorkLock;
    std::condition_variable WorkChanged;
    std::deque<std::vector<uint8_t>> Requests, Replies;
    bool Busy = false, Quit = false;
    std::thread WorkerThread;

    // Features.
    LV2_Worker_Schedule ScheduleData {};
    std::vector<LV2_Options_Option> OptionList;
    float RateOption = 0.0f;
    int32_t MinBlockOption = 1, MaxBlockOption = 0, NominalOption = 0, SequenceSizeOption = 0;
    LV2_Feature MapF {}, UnmapF {}, ScheduleF {}, OptionsF {}, BoundedF {};
    std::vector<const LV2_Feature*> Features;
};

} // namespace velotone::test
