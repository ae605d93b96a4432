#pragma once
// TChannelMemory: what the MIDI the plugin received has left set on each channel (bank, program,
// controllers, pitch bend), so that a synthesizer made for a new SoundFont starts where the old
// one stood: the same programs and controller values, no notes. Controllers are sent again in
// this order: bank select (0, 32), program, the others in number order, then the parameter
// numbers (99, 98, 101, 100) and their data entry (6, 38) last, so the data goes to the parameter
// selected last. Reset All Controllers (121) forgets a channel's controllers and bend.
//
// Thread: [audio]. Fixed size, nothing allocated.

#include <array>
#include <cstdint>

#include "lv2/BlockRunner.h"

namespace velotone {

class TChannelMemory {
public:
    // Notes what a channel message changes.
    void Note(uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept;
    // Sends the state to Engine as messages stamped TimeMs.
    void Replay(TBlockEngine& Engine, uint32_t TimeMs) const noexcept;
    // Forgets everything.
    void Clear() noexcept;

private:
    static constexpr int16_t Unset = -1;
    struct RChannel {
        std::array<int16_t, 128> Controller;
        int16_t Program = Unset;
        int16_t BendLsb = Unset;
        int16_t BendMsb = Unset;
    };
    std::array<RChannel, 16> Channels = MakeCleared();
    static std::array<RChannel, 16> MakeCleared() noexcept;
};

} // namespace velotone
