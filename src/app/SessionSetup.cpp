// The session's side of the setup dialogs: replacing the default SoundFont while the program runs,
// and the override table's edits reaching the engine's loader.

#include "app/AppSession.h"
#include "common/Log.h"
#include "soundfont/Sf2File.h"

namespace velotone {

TDefaultFontChange TAppSession::ChangeDefaultSoundFont(const std::string& Path)
{
    // Voices and channel presets point into the file being replaced: the render cycle must be
    // halted while they are cleared and the file released.
    const bool wasRunning = IsRunning;
    if (wasRunning)
        Sleep();
    // Before the start-up checks there is no synthesizer yet: only the file changes.
    const TDefaultFontChange change = SynthPtr ? SynthPtr->ReplaceDefaultSoundFont(DefaultSf2, Path)
                                               : ReplaceDefaultSoundFont(nullptr, DefaultSf2, S, Path);
    if (wasRunning)
        (void)Play(); // a failed start has told the user why; the change stands
    return change;
}

void TAppSession::OverrideTableChanged()
{
    if (SynthPtr)
        SynthPtr->OverrideTableChanged();
}

} // namespace velotone
