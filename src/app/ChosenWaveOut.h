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
    TChosenWaveOut(TFactory Create, const TSettings& Settings);

    // Creates the chosen device when there is none yet or the choice changed, then opens it.
    int Open(uint32_t SampleRate) override;
    void Prepare(TWaveHeader& Header) override { Current->Prepare(Header); }
    void Unprepare(TWaveHeader& Header) override { Current->Unprepare(Header); }
    void Write(TWaveHeader& Header) override { Current->Write(Header); }
    void Reset() override { Current->Reset(); }
    void Close() override { Current->Close(); }
    std::string Name() const override;

    // The device index the current device was created for; -1 before the first Open.
    int Device() const { return CurrentIndex; }

private:
    TFactory Create;
    const TSettings& S;
    std::unique_ptr<TWaveOutDevice> Current;
    int CurrentIndex = -1;
};

} // namespace velotone
