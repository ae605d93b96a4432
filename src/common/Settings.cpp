/*
 * Out-of-line members of the settings records, plus the program's single TSettings, built on the
 * first AppSettings call.
 */
#include "common/Settings.h"

#include <cmath>

namespace velotone {

int TEngineSettings::BlockMs() const
{
    // An index outside SmallBufferMs falls back to 15 ms, the default entry.
    if (SmallBufferIndex < 0 || SmallBufferIndex > 4)
        return 15;
    return SmallBufferMs[SmallBufferIndex];
}

int TEngineSettings::MaxNoteLengthSeconds() const
{
    if (MaxNoteLength == "5")
        return 5;
    if (MaxNoteLength == "500")
        return 500;
    // Any text other than "5" or "500" counts as 50 seconds.
    return 50;
}

void TLiveControls::UpdateGains(float OutputVolumeFactor)
{
    LGain.store(static_cast<float>(LVolLevel.load()) * OutputVolumeFactor / 100.0f);
    RGain.store(static_cast<float>(RVolLevel.load()) * OutputVolumeFactor / 100.0f);
}

float DbToFactor(int Db)
{
    return static_cast<float>(std::pow(1.1220184543, Db));
}

TSettings& AppSettings()
{
    static TSettings settings;
    return settings;
}

} // namespace velotone
