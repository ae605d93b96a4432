#pragma once
// The plugin's URIs and the numbers of its ports, as its Turtle description names them.

#include <cstdint>

namespace velotone {

inline constexpr const char* PluginUri = "https://velotone.invalid/lv2/velotone";
// The parameters (patch:writable, and the keys of the saved state).
inline constexpr const char* SoundFontParameterUri = "https://velotone.invalid/lv2/velotone#soundfont";
inline constexpr const char* OverridesParameterUri = "https://velotone.invalid/lv2/velotone#overrides";

enum EPluginPort : uint32_t {
    PortMidiIn = 0, // atom sequence: MIDI events, patch:Set and patch:Get
    PortNotify = 1, // atom sequence out: patch:Set for the parameters
    PortOutLeft = 2,
    PortOutRight = 3,
    PortVolume = 4, // percent, 0..300
    PortReverbOn = 5,
    PortReverbAmount = 6, // 0..100
    PortReverbWidth = 7, // 0..100
    PortReverbSize = 8, // 0..5
    PortPolyphony = 9, // voices, 0..200
    PortLatency = 10, // output: frames
    PortCount = 11,
};

// The engine's block: 15 ms, the offline renderer's default, so the two sound the same.
inline constexpr uint32_t PluginBlockFrames = 15 * 441 / 10;

} // namespace velotone
