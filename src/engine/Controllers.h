#pragma once
// Channel controllers, programs and banks: control changes into channel state, the smoothed
// volume/expression/pan/modulation values, data entry for the registered and non-registered
// parameters, the reset of controllers, and the program lookup through the override table.

#include <cstdint>

#include "engine/EngineState.h"

namespace velotone {

struct RPresetData;

// One queued control change. [render]
void ControlChange(TEngine& E, int Channel, int Controller, int Value);

// Moves P towards NewValue (the controller value Value7 stands for): at once while the channel
// is silent or when snapped, else in steps of about 0.01 per output sample. [render] (or [main]
// while the engine is stopped)
void SetSmoothParam(TEngine& E, RSmoothParam& P, uint8_t Channel, uint8_t Value7, bool Snap, float NewValue);

// The same for the pan position of a channel. [render]
void SetChannelPan(TEngine& E, int Channel, uint8_t Value7, bool Snap);

// Resets the controllers of Channel (0..15), or of all sixteen for -1, and reloads their
// programs. [render] (or [main] while the engine is stopped; while it runs the main thread asks
// the render cycle to do it, see TRender)
void ResetControllers(TEngine& E, int Channel);

// Finds the preset for Program on Channel (bank of the channel, then the channel's default
// bank, then bank 0, then the first preset of the default SoundFont) and makes it the channel's
// preset; true when one was assigned. Preset lookups are serialised by E.PresetLookupMutex; on
// the render thread the lookup is skipped (false) when another thread holds it, and retried at
// the next drain. [main] [midi] [render]
bool LoadChannelProgram(TEngine& E, uint8_t Program, uint8_t Channel);

// One lookup through the override table and the SoundFont it names (or the default SoundFont).
// Stores the override volume in the preset found. Caller holds E.PresetLookupMutex.
RPresetData* FindProgramPreset(TEngine& E, uint8_t Bank, uint8_t Program);

// The cutoff override of NRPN 127/21 from data value L (1..127): whole octaves above 8.176 Hz,
// round(log2(L * 62 / 8.176)); L = 0 clears the override.
uint16_t CutoffOverrideFromData(uint8_t L);

// Marks the calling thread as the one running the render cycle (lookups there never wait).
class TRenderThreadScope {
public:
    TRenderThreadScope() noexcept;
    ~TRenderThreadScope();
    TRenderThreadScope(const TRenderThreadScope&) = delete;
    TRenderThreadScope& operator=(const TRenderThreadScope&) = delete;

private:
    bool Previous;
};
bool OnRenderThread() noexcept;

} // namespace velotone
