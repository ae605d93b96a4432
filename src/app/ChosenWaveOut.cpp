/*
 * Stands in for the chosen wave output, making a new device from the factory at Open whenever
 * "AudioOutputPort" names another index than the one the current device was made for.
 */
#include "app/ChosenWaveOut.h"

#include "common/Log.h"

namespace velotone {

TChosenWaveOut::TChosenWaveOut(TFactory Factory, const TSettings& Settings)
    : Create(std::move(Factory))
    , S(Settings)
{
}

TStatus TChosenWaveOut::Open(uint32_t SampleRate)
{
    const int wanted = S.AudioOutputPort;
    if (!Current || wanted != CurrentIndex) {
        Current.reset(); // closed: Open is only called while the output is
        // An empty factory, or one that gives null, leaves Current empty, so each later Open tries
        // to create it again.
        if (Create)
            Current = Create(wanted);
        CurrentIndex = wanted;
        if (Current)
            LogFmt("Wave output %d: %s", wanted, Current->Name().c_str());
    }
    if (!Current)
        return Fail(TErrorCode::NoDevice, "no wave output " + std::to_string(wanted));
    Current->AutoConnect = AutoConnect;
    return Current->Open(SampleRate);
}

std::string TChosenWaveOut::Name() const
{
    return Current ? Current->Name() : "wave output " + std::to_string(S.AudioOutputPort);
}

} // namespace velotone
