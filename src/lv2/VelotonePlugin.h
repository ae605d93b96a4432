#pragma once
// TVelotonePlugin: the LV2 instrument. MIDI in an atom sequence, stereo audio out, control ports
// for volume, reverb and polyphony, and two file parameters (the SoundFont and the override
// table) set with patch:Set, saved with the host's session and loaded on the host's worker.
//
// Threads as LV2 defines them: instantiation (constructor, Activate, Restore, destructor) never
// runs beside anything else of the instance; Run and WorkResponse on the audio thread [audio],
// which never allocates, locks or touches a file; Work on the host's worker thread and Save on
// any thread, beside Run.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "lv2/BlockRunner.h"
#include "lv2/ChannelMemory.h"
#include "lv2/PluginSynth.h"
#include "lv2/PluginUris.h"

namespace velotone {

struct RPluginUrids {
    LV2_URID AtomPath = 0;
    LV2_URID AtomUrid = 0;
    LV2_URID AtomObject = 0;
    LV2_URID AtomBlank = 0;
    LV2_URID MidiEvent = 0;
    LV2_URID PatchSet = 0;
    LV2_URID PatchGet = 0;
    LV2_URID PatchProperty = 0;
    LV2_URID PatchValue = 0;
    LV2_URID SoundFont = 0;
    LV2_URID Overrides = 0;
};

class TVelotonePlugin final : private TBlockBoundary {
public:
    // Rate: the host's sample rate. Needs the URID map (Failed otherwise); takes the worker,
    // the URID unmap and the state path features when given. Opens no file.
    TVelotonePlugin(double Rate, const char* BundlePath, const LV2_Feature* const* Features);
    ~TVelotonePlugin() override;
    TVelotonePlugin(const TVelotonePlugin&) = delete;
    TVelotonePlugin& operator=(const TVelotonePlugin&) = delete;

    // Why the instance cannot be used (empty: it can).
    const std::string& Failed() const { return Failure; }

    void ConnectPort(uint32_t Port, void* Data);
    // Starts from a clean time line: the engine's clock at 0, the output queue at its starting
    // silence, no notes, controllers reset. Opens the default SoundFont when nothing plays yet
    // (no state was restored, or the restored files could not be used).
    void Activate();
    void Run(uint32_t Frames) noexcept;

    LV2_Worker_Status Work(LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle,
        uint32_t Size, const void* Data);
    LV2_Worker_Status WorkResponse(uint32_t Size, const void* Data) noexcept;

    LV2_State_Status Save(
        LV2_State_Store_Function Store, LV2_State_Handle Handle, const LV2_Feature* const* Features);
    LV2_State_Status Restore(
        LV2_State_Retrieve_Function Retrieve, LV2_State_Handle Handle, const LV2_Feature* const* Features);

    // The files the plugin plays, as Save stores them.
    RPluginFiles Files() const;
    uint32_t Latency() const { return Runner.Latency(); }

private:
    struct RWorkMessage;

    void AfterBlock() noexcept override;
    void ReadControls() noexcept;
    void HandleObject(const LV2_Atom_Object* Object) noexcept;
    void RequestFile(LV2_URID Property, const char* Path, uint32_t Length) noexcept;
    void ScheduleFree(TPluginSynth* Synth) noexcept;
    void WriteNotifications(uint32_t Frames) noexcept;
    void ForgeFile(LV2_URID Property, const std::string& Path) noexcept;

    // [main] Makes a synthesizer for Files and keeps it in the pool; nullptr when it cannot play
    // (said in a message).
    TPluginSynth* Build(const RPluginFiles& Files);
    // [main] Ends a synthesizer of the pool.
    void Discard(TPluginSynth* Synth);
    // [instantiation] Plays Synth from now on; the one it replaces (and one waiting) is ended.
    void Install(TPluginSynth* Synth);

    std::string Failure;
    double HostRate;
    LV2_URID_Map* Map = nullptr;
    LV2_URID_Unmap* Unmap = nullptr;
    LV2_Worker_Schedule* Schedule = nullptr;
    RPluginUrids Urids;
    LV2_Atom_Forge Forge {};

    // Ports.
    const LV2_Atom_Sequence* MidiIn = nullptr;
    LV2_Atom_Sequence* Notify = nullptr;
    float* OutLeft = nullptr;
    float* OutRight = nullptr;
    const float* Controls[PortCount] = {};
    float* LatencyOut = nullptr;

    // [audio]
    TBlockRunner Runner;
    TChannelMemory Channels;
    RPluginControls Current;
    TPluginSynth* Active = nullptr; // what the runner plays
    TPluginSynth* Waiting = nullptr; // made by the worker, played from the next block boundary
    bool NotifyFiles = true; // the parameters are to be sent on the notify port
    std::vector<uint8_t> Request; // one worker message, sized at instantiation

    // [main] [worker] [save]
    mutable std::mutex FilesMutex;
    RPluginFiles Wanted; // the files asked for last
    RPluginFiles Saved; // the files of the synthesizer made last
    std::mutex PoolMutex; // the worker and instantiation only
    std::vector<std::unique_ptr<TPluginSynth>> Pool; // every synthesizer made and not yet ended
};

} // namespace velotone
