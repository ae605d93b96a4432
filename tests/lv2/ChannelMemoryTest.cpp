// TChannelMemory: the channel state a new synthesizer is given, and its order.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lv2/ChannelMemory.h"

namespace velotone {
namespace {

using TMessage = std::array<uint8_t, 3>;

// Stands in for a synthesizer: it keeps each replayed message's status and two data bytes in
// arrival order, drops the time stamp and renders nothing.
class TCollector final : public TBlockEngine {
public:
    std::vector<TMessage> Messages;
    void Event(uint32_t /*TimeMs*/, uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept override
    {
        Messages.push_back({ Status, Data1, Data2 });
    }
    void Render(float* /*Left*/, float* /*Right*/) noexcept override { }
};

// Feeds each played message to a fresh TChannelMemory in order, then replays into a collector and
// returns exactly what was sent.
std::vector<TMessage> Replayed(const std::vector<TMessage>& Played)
{
    TChannelMemory memory;
    for (const TMessage& m : Played)
        memory.Note(m[0], m[1], m[2]);
    TCollector out;
    memory.Replay(out, 0);
    return out.Messages;
}

struct RCase {
    const char* Name; // the case's name in the test list
    // Printed with the failure, so a broken case says which rule it covers.
    const char* What;
    // Messages given to Note in this order, each as status, data 1, data 2.
    std::vector<TMessage> Played;
    // The whole sequence Replay must send, order included.
    std::vector<TMessage> Expected;
};

class ChannelMemoryReplay : public ::testing::TestWithParam<RCase> { };

TEST_P(ChannelMemoryReplay, SendsTheLastValuesInTheirOrder)
{
    // Whole vectors are compared, so a missing, extra, repeated or reordered message fails.
    EXPECT_EQ(Replayed(GetParam().Played), GetParam().Expected) << GetParam().What;
}

// For example, BankProgramControllers plays controller 7 as 90 then 64; it comes back once, as 64,
// after bank 0, bank 32 and program 5.
INSTANTIATE_TEST_SUITE_P(Cases, ChannelMemoryReplay,
    ::testing::Values(RCase { "Nothing", "nothing played, nothing sent", {}, {} },
        RCase { "NotesOnly", "notes leave nothing", { { 0x90, 60, 100 }, { 0x80, 60, 0 } }, {} },
        RCase { "BankProgramControllers", "bank before program before controllers, last values only",
            { { 0xB3, 7, 90 }, { 0xC3, 5, 0 }, { 0xB3, 0, 1 }, { 0xB3, 7, 64 }, { 0xB3, 32, 2 } },
            { { 0xB3, 0, 1 }, { 0xB3, 32, 2 }, { 0xC3, 5, 0 }, { 0xB3, 7, 64 } } },
        RCase { "ParametersAndBend", "parameter number and data entry last, bend after them",
            { { 0xE0, 0, 80 }, { 0xB0, 101, 0 }, { 0xB0, 100, 0 }, { 0xB0, 6, 12 }, { 0xB0, 10, 30 } },
            { { 0xB0, 10, 30 }, { 0xB0, 101, 0 }, { 0xB0, 100, 0 }, { 0xB0, 6, 12 }, { 0xE0, 0, 80 } } },
        RCase { "ResetAllControllers", "reset all controllers keeps bank and program",
            { { 0xB9, 0, 3 }, { 0xC9, 16, 0 }, { 0xB9, 7, 20 }, { 0xE9, 1, 2 }, { 0xB9, 121, 0 } },
            { { 0xB9, 0, 3 }, { 0xC9, 16, 0 } } },
        RCase { "ModeMessages", "mode messages are not kept",
            { { 0xB1, 123, 0 }, { 0xB1, 120, 0 }, { 0xB1, 126, 1 } }, {} },
        RCase { "ChannelOrder", "channels in order", { { 0xC2, 3, 0 }, { 0xC0, 1, 0 } },
            { { 0xC0, 1, 0 }, { 0xC2, 3, 0 } } }),
    [](const ::testing::TestParamInfo<RCase>& Info) { return std::string(Info.param.Name); });

} // namespace
} // namespace velotone
