// The installed module loaded and unloaded as a host does for each instance, with nothing pinning
// it in memory. Memory a cycle loses is no longer reachable once the module is gone: the leak
// check of the AddressSanitizer build reports it when the test ends. (The heap in use is no
// measure: the C library keeps growing tables of its own for the first few loads.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

namespace {

// URIDs for the plugin; the table lives in the test, outside the module.
struct TUridTable {
    std::vector<std::string> Uris;
    static LV2_URID Map(LV2_URID_Map_Handle Handle, const char* Uri)
    {
        auto& uris = static_cast<TUridTable*>(Handle)->Uris;
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == Uri)
                return static_cast<LV2_URID>(i + 1);
        uris.emplace_back(Uri);
        return static_cast<LV2_URID>(uris.size());
    }
};

std::string ModulePath()
{
    return std::string(VELOTONE_LV2_PATH) + "/velotone.lv2/velotone.so";
}

// Loads the module, makes and ends one instance at Rate, unloads it. Empty when all went well.
std::string LoadInstantiateUnload(const LV2_Feature* const* Features, double Rate)
{
    void* module = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return std::string("cannot load: ") + dlerror();
    std::string problem;
    const auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2_descriptor"));
    const LV2_Descriptor* descriptor = entry ? entry(0) : nullptr;
    if (!descriptor) {
        problem = "no descriptor";
    } else if (LV2_Handle instance = descriptor->instantiate(descriptor, Rate, "", Features)) {
        descriptor->cleanup(instance);
    } else {
        problem = "instantiation failed";
    }
    if (dlclose(module) != 0)
        problem += std::string(" cannot unload: ") + dlerror();
    else if (void* still = dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        problem += " still loaded after the last dlclose";
    }
    return problem;
}

TEST(Lv2Module, LoadingAndUnloadingForEachInstanceKeepsNothing)
{
    TUridTable urids;
    LV2_URID_Map map { &urids, &TUridTable::Map };
    const LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature* features[] = { &mapFeature, nullptr };

    for (const double rate : { 44100.0, 48000.0, 44100.0, 96000.0 })
        EXPECT_EQ(LoadInstantiateUnload(features, rate), "") << rate << " Hz";
}

} // namespace
