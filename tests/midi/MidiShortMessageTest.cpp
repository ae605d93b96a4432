/*
 * Checks three parts of the RtMidi input path without a MIDI device: ReadRtMidiMessage fills an
 * RMidiInputEvent from a buffer of one to three bytes and refuses empty, system exclusive and
 * four-byte buffers; TMidiStamp turns a steady_clock time into whole milliseconds since its Start;
 * and TRtMidiIn reports NotOpen or NotFound when called before a successful Open.
 */
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "midi/rtmidi/MidiShortMessage.h"
#include "midi/rtmidi/RtMidiIn.h"

using namespace velotone;

TEST(ReadRtMidiMessage, ShortMessagesAreReadLongOnesRefused)
{
    // Bytes is the buffer passed in, Read the expected return value, and Event what the output
    // must hold after a successful read, with the time stamp 7 preset below.
    struct TCase {
        std::vector<unsigned char> Bytes;
        bool Read;
        RMidiInputEvent Event;
    } cases[] = {
        { { 0x90, 60, 100 }, true, { 0x90, 60, 100, 7 } },
        { { 0x80, 60, 0 }, true, { 0x80, 60, 0, 7 } },
        { { 0xE3, 0x00, 0x40 }, true, { 0xE3, 0x00, 0x40, 7 } },
        { { 0xC5, 0x81 }, true, { 0xC5, 0x81, 0, 7 } }, // two bytes: data2 is 0, data1 passed as it came
        { { 0xF8 }, true, { 0xF8, 0, 0, 7 } },
        { {}, false, {} },
        { { 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7 }, false, {} }, // system exclusive
        { { 0x90, 60, 100, 0x40 }, false, {} },
    };
    for (const TCase& c : cases) {
        // Every field is preset to a value no case expects, so a passing case shows that the
        // status and data bytes were written (missing data bytes become 0) and that the time stamp
        // 7 was left alone.
        RMidiInputEvent event { 0xAA, 0xBB, 0xCC, 7 }; // the time stamp is the caller's
        // The size printed on failure tells the cases apart, since each buffer length occurs with
        // only one outcome or a few.
        EXPECT_EQ(ReadRtMidiMessage(c.Bytes.data(), c.Bytes.size(), event), c.Read) << c.Bytes.size();
        // After a refusal the event's contents are not checked.
        if (c.Read) {
            EXPECT_EQ(event, c.Event);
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
    // 999 microseconds truncate down to 0 rather than rounding to 1.
    EXPECT_EQ(stamp.Millis(origin + microseconds(999)), 0u);
    EXPECT_EQ(stamp.Millis(origin + milliseconds(1)), 1u);
    // 90061 ms is a minute and a half, so the count must not be limited to a few seconds.
    EXPECT_EQ(stamp.Millis(origin + milliseconds(90061)), 90061u);
    EXPECT_EQ(stamp.Millis(origin - milliseconds(5)), 0u) << "a time before Start is 0, not a wrapped value";
}

// Needs no MIDI hardware: every call fails before a port would be used.
TEST(RtMidiIn, CallsOnAClosedDeviceAndBadIndexes)
{
    TRtMidiIn in;
    EXPECT_EQ(in.Start().Code(), TErrorCode::NotOpen);
    EXPECT_EQ(in.Stop().Code(), TErrorCode::NotOpen);
    in.Close(); // nothing open: no effect
    // The number of listed inputs is the first index past the end, so it and -1 lie on either side
    // of the valid range and both must give NotFound.
    const int count = int(ListMidiInputs().size());
    auto ignore = [](void*, const RMidiInputEvent&) {};
    EXPECT_EQ(in.Open(count, ignore, nullptr).Code(), TErrorCode::NotFound);
    EXPECT_EQ(in.Open(-1, ignore, nullptr).Code(), TErrorCode::NotFound);
}
