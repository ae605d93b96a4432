// TChannelMemory: the channels' lasting MIDI state, sent again to a new synthesizer.
#include "lv2/ChannelMemory.h"

namespace velotone {
namespace {

// Channel mode messages change no lasting state that a new synthesizer lacks.
bool ModeMessage(uint8_t Controller)
{
    // 120 (All Sound Off) and 122 to 127 are mode messages. 121 is not counted here, because Note
    // handles it as a reset.
    return Controller == 120 || Controller >= 122;
}

bool ParameterController(uint8_t Controller)
{
    // Data entry (6, 38), increment and decrement (96, 97) and the parameter number selectors (98
    // to 101) are left out of the numbered pass in Replay.
    return Controller == 6 || Controller == 38 || (Controller >= 96 && Controller <= 101);
}

// NRPN (99, 98) before RPN (101, 100), then data entry. Controllers 96 and 97 appear in neither
// pass, so they are never replayed.
constexpr uint8_t ParameterOrder[] = { 99, 98, 101, 100, 6, 38 };

} // namespace

std::array<TChannelMemory::RChannel, 16> TChannelMemory::MakeCleared() noexcept
{
    std::array<RChannel, 16> channels {};
    for (RChannel& c : channels) {
        // Unset (-1) marks a value never received, so it is not replayed.
        c.Controller.fill(Unset);
        c.Program = c.BendLsb = c.BendMsb = Unset;
    }
    return channels;
}

void TChannelMemory::Clear() noexcept
{
    Channels = MakeCleared();
}

void TChannelMemory::Note(uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept
{
    RChannel& c = Channels[Status & 0x0F];
    switch (Status & 0xF0) {
    case 0xB0:
        // Reset All Controllers keeps bank select 0 and 32 and the program, and forgets every
        // other controller and the bend.
        if (Data1 == 121) {
            const int16_t bankMsb = c.Controller[0], bankLsb = c.Controller[32];
            c.Controller.fill(Unset);
            c.Controller[0] = bankMsb;
            c.Controller[32] = bankLsb;
            c.BendLsb = c.BendMsb = Unset;
        } else if (Data1 < 128 && !ModeMessage(Data1)) {
            c.Controller[Data1] = static_cast<int16_t>(Data2 & 0x7F);
        }
        break;
    case 0xC0:
        c.Program = static_cast<int16_t>(Data1 & 0x7F);
        break;
    case 0xE0:
        c.BendLsb = static_cast<int16_t>(Data1 & 0x7F);
        c.BendMsb = static_cast<int16_t>(Data2 & 0x7F);
        break;
    default:
        break;
    }
}

void TChannelMemory::Replay(TBlockEngine& Engine, uint32_t TimeMs) const noexcept
{
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const RChannel& c = Channels[ch];
        const auto cc = [&](uint8_t Number) {
            if (c.Controller[Number] != Unset)
                Engine.Event(TimeMs, static_cast<uint8_t>(0xB0 | ch), Number,
                    static_cast<uint8_t>(c.Controller[Number]));
        };
        cc(0);
        cc(32);
        if (c.Program != Unset)
            Engine.Event(TimeMs, static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(c.Program), 0);
        // Starting at 1 skips bank select 0, and 32 is skipped as well, since both were sent
        // before the program.
        for (uint8_t n = 1; n < 128; ++n)
            if (n != 32 && !ParameterController(n))
                cc(n);
        for (const uint8_t n : ParameterOrder)
            cc(n);
        // Both bend bytes are always set and cleared together, so a set MSB means the LSB is set
        // too.
        if (c.BendMsb != Unset)
            Engine.Event(TimeMs, static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(c.BendLsb),
                static_cast<uint8_t>(c.BendMsb));
    }
}

} // namespace velotone
