#pragma once
// The wave output the engine plays through: the device the setup dialog chose
// ("AudioOutputPort"). The render object keeps one device for its whole life, so this one stands
// in for the real device and creates it anew at an Open after the choice changed.
// Thread: as TWaveOutDevice ([main] opens and closes, [render] writes).

#include <functional>
#include <memory>

#include "audio/AudioDevice.h"
#include "common/Settings.h"

namespace velotone {

class TChosenWaveOut final : public TWaveOutDevice {
public:
    using TFactory = std::function<std::unique_ptr<TWaveOutDevice>(int Device)>;
    TChosenWaveOut(TFactory Factory, const TSettings& Settings);

    // Creates the chosen device when there is none yet or the choice changed, then opens it.
    // The device takes AutoConnect as it is at this call.
    TStatus Open(uint32_t SampleRate) override;
    void Write(RFrameBlock& Block) override { Current->Write(Block); }
    void Reset() override { Current->Reset(); }
    void Close() override { Current->Close(); }
    std::string Name() const override;
    bool Lost() const override { return Current && Current->Lost(); }
    bool Available() override { return !Current || Current->Available(); }
    uint64_t Xruns() const override { return Current ? Current->Xruns() : 0; }
    bool RealTime() const override { return !Current || Current->RealTime(); }

    // The device index the current device was created for; -1 before the first Open.
    int Device() const { return CurrentIndex; }

private:
    TFactory Create;
    const TSettings& S;
    std::unique_ptr<TWaveOutDevice> Current;
    int CurrentIndex = -1;
};

} // namespace velotone
