#include "engine/OverrideFonts.h"

#include "soundfont/Sf2File_IO_2.h"

namespace velotone {

TSf2Riff* OpenOverrideFont(TEngine& E, std::string_view Name)
{
    // Reuse a file opened before: by the name it was asked for (a missing file keeps the name
    // it was given, so it must not be opened again on every lookup) or by its full path.
    for (size_t i = 0; i < E.OverrideFonts.size(); ++i)
        if (E.OverrideFontNames[i] == Name || E.OverrideFonts[i]->FileName == Name)
            return E.OverrideFonts[i].get();
    try {
        auto font = TSf2Riff::Create(std::string(Name), false, E.Settings.PreloadSf2);
        TSf2Riff* raw = font.get();
        E.OverrideFonts.push_back(std::move(font));
        E.OverrideFontNames.emplace_back(Name);
        return raw;
    } catch (const ESf2OpenError&) {
        return E.DefaultSf2; // unreadable this time: the default SoundFont answers, nothing is kept
    }
}

} // namespace velotone
