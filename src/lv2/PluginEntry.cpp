// The plugin module's entry point: the LV2 descriptor and the C functions a host calls, each
// passing on to TVelotonePlugin.
#include <new>

#include <dlfcn.h>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include "common/UserMessages.h"
#include "lv2/VelotonePlugin.h"

namespace velotone {
namespace {

// libsoxr brings the OpenMP runtime in with this module, and the runtime's start-up allocates
// memory that its unloading never frees: a host that loads and unloads the module for each
// instance lost a few bytes every time. Once loaded, the runtime stays for the life of the
// process (and starts only once); nothing is loaded when it is not already there.
[[maybe_unused]] const bool OpenMpRuntimeKept
    = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;

TVelotonePlugin* Self(LV2_Handle Instance)
{
    return static_cast<TVelotonePlugin*>(Instance);
}

LV2_Handle Instantiate(const LV2_Descriptor* /*Descriptor*/, double Rate, const char* BundlePath,
    const LV2_Feature* const* Features)
{
    try {
        auto* plugin = new TVelotonePlugin(Rate, BundlePath, Features);
        if (!plugin->Failed().empty()) {
            ShowError("Velotone: " + plugin->Failed());
            delete plugin;
            return nullptr;
        }
        return plugin;
    } catch (const std::exception& e) {
        ShowError(std::string("Velotone: cannot start: ") + e.what());
        return nullptr;
    }
}

void ConnectPort(LV2_Handle Instance, uint32_t Port, void* Data)
{
    Self(Instance)->ConnectPort(Port, Data);
}

void Activate(LV2_Handle Instance)
{
    Self(Instance)->Activate();
}

void Run(LV2_Handle Instance, uint32_t Frames)
{
    Self(Instance)->Run(Frames);
}

void Deactivate(LV2_Handle /*Instance*/) { }

void Cleanup(LV2_Handle Instance)
{
    delete Self(Instance);
}

LV2_Worker_Status Work(LV2_Handle Instance, LV2_Worker_Respond_Function Respond,
    LV2_Worker_Respond_Handle Handle, uint32_t Size, const void* Data)
{
    try {
        return Self(Instance)->Work(Respond, Handle, Size, Data);
    } catch (const std::exception& e) {
        ShowError(std::string("Velotone: ") + e.what());
        return LV2_WORKER_ERR_UNKNOWN;
    }
}

LV2_Worker_Status WorkResponse(LV2_Handle Instance, uint32_t Size, const void* Data)
{
    return Self(Instance)->WorkResponse(Size, Data);
}

LV2_State_Status Save(LV2_Handle Instance, LV2_State_Store_Function Store, LV2_State_Handle Handle,
    uint32_t /*Flags*/, const LV2_Feature* const* Features)
{
    try {
        return Self(Instance)->Save(Store, Handle, Features);
    } catch (const std::exception& e) {
        ShowError(std::string("Velotone: ") + e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status Restore(LV2_Handle Instance, LV2_State_Retrieve_Function Retrieve, LV2_State_Handle Handle,
    uint32_t /*Flags*/, const LV2_Feature* const* Features)
{
    try {
        return Self(Instance)->Restore(Retrieve, Handle, Features);
    } catch (const std::exception& e) {
        ShowError(std::string("Velotone: ") + e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

const void* ExtensionData(const char* Uri)
{
    static const LV2_Worker_Interface worker = { Work, WorkResponse, nullptr };
    static const LV2_State_Interface state = { Save, Restore };
    const std::string_view uri(Uri);
    if (uri == LV2_WORKER__interface)
        return &worker;
    if (uri == LV2_STATE__interface)
        return &state;
    return nullptr;
}

const LV2_Descriptor Descriptor = {
    PluginUri,
    Instantiate,
    ConnectPort,
    Activate,
    Run,
    Deactivate,
    Cleanup,
    ExtensionData,
};

} // namespace
} // namespace velotone

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t Index)
{
    return Index == 0 ? &velotone::Descriptor : nullptr;
}
