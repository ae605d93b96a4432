// The low-latency outputs behind one callback host, each at its fixed index.
#include "app/CallbackDriverList.h"

#include "common/Log.h"

namespace velotone {

// Hosts starts with one empty slot per driver, so a driver's index names its host slot too;
// Drivers must be filled first, which the member order keeps.
TCallbackDriverList::TCallbackDriverList(std::vector<RCallbackDriver> List)
    : Drivers(std::move(List))
    , Hosts(Drivers.size())
{
}

TCallbackDriverList::~TCallbackDriverList()
{
    // Deactivates and then closes the chosen driver while its host still exists; the unique_ptrs
    // in Hosts destroy the hosts afterwards.
    SetActive(false);
    SetDriverIndex(-1);
}

std::vector<std::string> TCallbackDriverList::DriverList()
{
    std::vector<std::string> names;
    for (const RCallbackDriver& d : Drivers)
        names.push_back(d.Name);
    return names;
}

TCallbackHost* TCallbackDriverList::Host(int Index)
{
    // Out-of-range indices and entries without a Create (a driver this build lacks) give nullptr;
    // any other host is made once and kept.
    if (Index < 0 || Index >= static_cast<int>(Drivers.size()) || !Drivers[size_t(Index)].Create)
        return nullptr;
    std::unique_ptr<TCallbackHost>& host = Hosts[size_t(Index)];
    if (!host)
        host = Drivers[size_t(Index)].Create();
    return host.get();
}

TCallbackHost* TCallbackDriverList::Current() const
{
    return Chosen >= 0 ? Hosts[size_t(Chosen)].get() : nullptr;
}

bool TCallbackDriverList::DriverAnswers(int Index)
{
    // The chosen host, while not lost, answers without being asked again; any other host is made
    // if needed and answers when its own driver list is not empty.
    if (Index == Chosen && Current() && !Current()->Lost())
        return true;
    TCallbackHost* host = Host(Index);
    return host && !host->DriverList().empty();
}

bool TCallbackDriverList::SetDriverIndex(int Index)
{
    // Leaving one driver for another stops and closes the old one first, so only one host holds
    // its driver at a time.
    if (Index != Chosen && Current()) {
        Current()->SetActive(false);
        Current()->SetDriverIndex(-1);
        Chosen = -1;
    }
    if (Index < 0) {
        if (Current())
            Current()->SetDriverIndex(-1);
        Chosen = -1;
        return true;
    }
    TCallbackHost* host = Host(Index);
    if (!host) {
        LogFmt("Callback output: no driver %d", Index);
        return false;
    }
    host->AutoConnect = AutoConnect;
    host->WantedBlockMs = WantedBlockMs;
    // Each host opens its one driver at its own index 0; on failure no driver is chosen.
    if (!host->SetDriverIndex(0)) {
        Chosen = -1;
        return false;
    }
    Chosen = Index;
    return true;
}

std::vector<std::string> TCallbackDriverList::OutputChannelNames()
{
    return Current() ? Current()->OutputChannelNames() : std::vector<std::string> {};
}

void TCallbackDriverList::SetActive(bool On)
{
    TCallbackHost* host = Current();
    if (!host)
        return;
    // The callback is handed over only when turning on, so the host takes the one set at that
    // moment.
    if (On)
        host->OnBufferSwitch32 = OnBufferSwitch32;
    host->SetActive(On);
}

RCallbackHostDetails TCallbackDriverList::Details()
{
    return Current() ? Current()->Details() : RCallbackHostDetails {};
}

} // namespace velotone
