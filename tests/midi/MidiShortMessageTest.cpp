#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "midi/rtmidi/MidiShortMessage.h"
#include "midi/rtmidi/RtMidiIn.h"

using namespace velotone;

TEST(PackRtMidiMessage, ShortMessagesArePackedLongOnesRefused)
{
    struct TCase {
        std::vector<unsigned char> Bytes;
        bool Packed;
        uint32_t Param1;
    } cases[] = {
        { { 0x90, 60, 100 }, true, 0x00643C90 },
        { { 0x80, 60, 0 }, true, 0x00003C80 },
        { { 0xE3, 0x00, 0x40 }, true, 0x004000E3 },
        { { 0xC5, 0x81 }, true, 0x000081C5 }, // two bytes: data2 is 0, data1 passed as it came
        { { 0xF8 }, true, 0x000000F8 },
        { {}, false, 0 },
        { { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 }, false, 0 }, // system exclusive
        { { 0x90, 60, 100, 0x40 }, false, 0 },
    };
    for (const TCase& c : cases) {
        uint32_t param1 = 0xDEADBEEF;
        EXPECT_EQ(PackRtMidiMessage(c.Bytes.data(), c.Bytes.size(), param1), c.Packed) << c.Bytes.size();
        if (c.Packed) {
            EXPECT_EQ(param1, c.Param1);
        }
    }
}

TEST(MidiStamp, CountsWholeMillisecondsSinceStartAndNeverBeforeIt)
{
    using namespace std::chrono;
    TMidiStamp stamp;
    const auto origin = steady_clock::now();
    stamp.Start(origin);
    EXPECT_EQ(stamp.Millis(origin), 0u);
    EXPECT_EQ(stamp.Millis(origin + microseconds(999)), 0u);
    EXPECT_EQ(stamp.Millis(origin + milliseconds(1)), 1u);
    EXPECT_EQ(stamp.Millis(origin + milliseconds(90061)), 90061u);
    EXPECT_EQ(stamp.Millis(origin - milliseconds(5)), 0u) << "a time before Start is 0, not a wrapped value";
}

TEST(RtMidiIn, CallsOnAClosedDeviceAndBadIndexes)
{
    TRtMidiIn in;
    EXPECT_EQ(in.Start(), TMidiError::NotStarted);
    EXPECT_EQ(in.Stop(), TMidiError::NotStarted);
    in.Close(); // nothing open: no effect
    const int count = int(ListMidiInputs().size());
    auto ignore = [](TMidiInputDevice*, TMidiInMessage, void*, uint32_t, uint32_t) {};
    EXPECT_EQ(in.Open(count, ignore, nullptr), TMidiError::BadDeviceId);
    EXPECT_EQ(in.Open(-1, ignore, nullptr), TMidiError::BadDeviceId);
}
