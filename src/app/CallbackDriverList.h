#pragma once
// The low-latency outputs as one callback host: each driver keeps the index "ASIOOutputPort"
// stores for it (0 = JACK, 1 = PipeWire), whatever is running, and the host of the driver
// chosen last does the work. Drivers this build lacks leave their index unnamed.
// Thread: [main] unless noted.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioDevice.h"

namespace velotone {

struct RCallbackDriver {
    std::string Name; // "JACK", "PipeWire"; empty for an index this build has no driver for
    // Makes the driver's host; its own driver index 0 opens it.
    std::function<std::unique_ptr<TCallbackHost>()> Create;
};

class TCallbackDriverList final : public TCallbackHost {
public:
    explicit TCallbackDriverList(std::vector<RCallbackDriver> List);
    ~TCallbackDriverList() override;

    std::vector<std::string> DriverList() override;
    bool DriverAnswers(int Index) override;
    int DriverIndex() const override { return Chosen; }
    bool SetDriverIndex(int Index) override;
    uint32_t BufferSize() const override { return Current() ? Current()->BufferSize() : 0; }
    std::vector<std::string> OutputChannelNames() override;
    bool Active() const override { return Current() && Current()->Active(); }
    void SetActive(bool On) override;
    RCallbackHostDetails Details() override;
    bool Lost() const override { return Current() && Current()->Lost(); }
    uint64_t Xruns() const override { return Current() ? Current()->Xruns() : 0; }

private:
    TCallbackHost* Host(int Index); // made on first use
    TCallbackHost* Current() const;

    std::vector<RCallbackDriver> Drivers;
    std::vector<std::unique_ptr<TCallbackHost>> Hosts;
    int Chosen = -1;
};

} // namespace velotone
