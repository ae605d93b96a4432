#pragma once
// Channel controllers, programs and banks: control changes into channel state, the smoothed
// volume/expression/pan/modulation values, data entry for the registered and non-registered
// parameters, the reset of controllers, and the program lookup through the override table.

#include <cstdint>

#include "engine/EngineState.h"

namespace velotone {

struct RPresetData;

// One queued control change: channel c (0..15), controller n, value v. [render]
void ControlChange(TEngine& E, int c, int n, int v);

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

// What a program load came to.
enum class EProgramLoad : uint8_t {
    Assigned, // the channel has the preset found
    NotFound, // every fallback failed: the channel keeps its preset
    Waiting, // an override file the table names is being opened: try again later
};

// Finds the preset for Program on Channel (bank of the channel, then the channel's default
// bank, then bank 0, then the first preset of the default SoundFont) and makes it the channel's
// preset, with the lookup's override volume; asks the loader thread for its samples. Opens no
// file and waits for nothing: a lookup that meets an override file not opened yet asks the
// loader to open it and answers Waiting, leaving the channel as it was. [render] (or [main]
// while the engine is halted)
EProgramLoad LoadChannelProgram(TEngine& E, uint8_t Program, uint8_t Channel);

// One lookup through the override table and the SoundFont it names (or the default SoundFont);
// Volume receives the row's volume factor (1.0 without override). Waiting is set, and nullptr
// returned, when the override file is not opened yet. [any] no file access
RPresetData* FindProgramPreset(TEngine& E, uint8_t Bank, uint8_t Program, float& Volume, bool& Waiting);

// Call after each edit of the override table: the loader thread opens the files it names now,
// before a program change needs them (a lookup that finds one not opened yet waits for it). [any]
void OverrideTableChanged(TEngine& E) noexcept;

// Sounding notes of Channel follow its bend value and bend range at once. [render]
void RebendChannel(TEngine& E, int Channel);

// The cutoff override of NRPN 127/21 from data value L (1..127): whole octaves above 8.176 Hz,
// round(log2(L * 62 / 8.176)); L = 0 clears the override.
uint16_t CutoffOverrideFromData(uint8_t L);

} // namespace velotone
