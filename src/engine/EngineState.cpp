/*
 * Builds an engine bound to the given settings and live controls. It gives the loader two
 * callbacks: one opens the override table's files, the other runs the release sweep. It then sets
 * every channel's starting bank, program, preset and controller values.
 */
#include "engine/EngineState.h"

#include "soundfont/Sf2File.h"

namespace velotone {

TEngine::TEngine(TEngineSettings& S, TLiveControls& L)
    : Settings(S)
    , Live(L)
    , Loader(
          [this] {
              // Overrides is nullptr when there is no override table, so this callback then does
              // nothing; PreloadSf2 is read each time it runs.
              if (Overrides)
                  OverrideFonts.OpenNamed(*Overrides, Settings.PreloadSf2.load());
          },
          [this] { Release.Sweep(*this); })
{
    // Every channel starts on bank 0, program 0, audible; the percussion channel on bank 128.
    for (auto& channel : ChannelTable) {
        channel.Bank = 0;
        channel.Program = 0;
        channel.Audible = 1;
    }
    ChannelTable[PercussionChannel].Bank = 128;
    for (auto& preset : ChannelPreset)
        preset = nullptr;
    // 1.0 and 0 are the no-override values, so each channel starts with an unscaled preset and no
    // cutoff override.
    ChPresetVolume.fill(1.0f);
    ChCutoffOverride.fill(0);
    BankSelectCC = 0;
    ActiveVoices = 0;
}

TEngine::~TEngine() = default;

} // namespace velotone
