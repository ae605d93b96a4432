#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "audio/jack/EngineBlockPump.h"

using namespace velotone;

namespace {

constexpr double Pi = 3.14159265358979323846;

// An engine that renders a continuous 441 Hz sine at 44100 Hz (right = half the left) and
// checks the block shape of every call.
struct TSineEngine {
    explicit TSineEngine(uint32_t Block)
        : BlockFrames(Block)
    {
        Render = [this](float* const* Out, int Channels, uint32_t Frames) {
            ++Calls;
            if (Channels != 2 || Frames != BlockFrames)
                ++BadCalls;
            for (uint32_t i = 0; i < Frames; ++i) {
                const float v = float(0.5 * std::sin(2 * Pi * 441.0 * double(Position++) / 44100.0));
                Out[0][i] = v;
                Out[1][i] = v * 0.5f;
            }
        };
    }
    uint32_t BlockFrames;
    uint64_t Position = 0;
    int Calls = 0, BadCalls = 0;
    TCallbackHost::TBufferSwitch Render;
};

// Frequency from the rising zero crossings of Samples at Rate.
double MeasureFrequency(const std::vector<float>& Samples, uint32_t Rate)
{
    int first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < Samples.size(); ++i)
        if (Samples[i - 1] < 0 && Samples[i] >= 0) {
            if (first < 0)
                first = int(i);
            last = int(i);
            ++crossings;
        }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * Rate / double(last - first);
}

} // namespace

// Device rates above and below the engine's, device buffers smaller and larger than the
// engine block and than the largest chunk: two seconds of device time consume two seconds of
// engine frames, the engine is always asked for whole blocks, and the tone keeps its pitch.
TEST(EngineBlockPump, ConvertsToTheDeviceRateAtTheRightPitch)
{
    struct TCase {
        uint32_t DeviceRate, Period, Pull;
    } cases[] = {
        { 48000, 256, 256 },
        { 48000, 256, 100 },
        { 48000, 256, 1000 }, // above the chunk size of Setup: served in passes
        { 96000, 512, 512 },
        { 32000, 128, 128 },
        { 44100, 256, 256 },
        { 44100, 256, 77 },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.DeviceRate << " Hz, period " << c.Period << ", pull " << c.Pull);
        const uint32_t block = uint32_t((uint64_t(c.Period) * 44100 + c.DeviceRate - 1) / c.DeviceRate);
        TSineEngine engine(block);
        TEngineBlockPump pump;
        ASSERT_TRUE(pump.Setup(44100, c.DeviceRate, block, c.Period, &engine.Render));
        EXPECT_EQ(pump.Converting(), c.DeviceRate != 44100);
        EXPECT_EQ(engine.Calls, 0) << "the warm-up must not render";

        const size_t total = size_t(c.DeviceRate) * 2;
        std::vector<float> left(total), right(total);
        for (size_t at = 0; at < total; at += c.Pull) {
            const uint32_t n = uint32_t(std::min<size_t>(c.Pull, total - at));
            pump.Fill(left.data() + at, right.data() + at, n);
        }
        EXPECT_EQ(engine.BadCalls, 0);
        EXPECT_EQ(pump.EngineFrames(), engine.Position);
        // Two seconds of device frames take two seconds of engine frames, give or take the
        // converter's delay and the block in flight.
        EXPECT_NEAR(double(engine.Position), 2.0 * 44100, 2.0 * block + 1500);

        const std::vector<float> settled(left.begin() + total / 2, left.end());
        EXPECT_NEAR(MeasureFrequency(settled, c.DeviceRate), 441.0, 0.5);
        for (size_t i = total / 2; i < total; i += 997)
            EXPECT_NEAR(right[i], left[i] * 0.5f, 1e-3f) << i;
    }
}

// A note starts at the first block the engine renders after its MIDI arrived. Rendered in a
// device period, it must sound in that period: what the pump keeps ahead is less than one
// engine block, at most 128 engine frames when converting, and the converter's own delay is a
// few frames, so the note sounds within the shorter of a period and those 128 frames, plus
// 3 ms, of the period's start. The engine here plays a short click at the start of each block it renders
// after a callback that "received a note"; the notes are far enough apart for the click to die away, and many
// of them meet the slowly moving amount kept ahead at different values.
TEST(EngineBlockPump, ANoteSoundsWithinOnePeriodAndTheConvertersDelay)
{
    struct TCase {
        uint32_t DeviceRate, Period, Callbacks;
    } cases[] = {
        { 48000, 64, 2000 },
        { 48000, 256, 2000 },
        { 48000, 1024, 6000 }, // 0.2 frames more per period: the amount ahead moves slowly
        { 96000, 512, 2000 },
        { 44100, 256, 200 },
    };
    constexpr uint32_t Spacing = 40; // periods between notes
    constexpr float Audible = 1e-3f; // -60 dBFS
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.DeviceRate << " Hz, period " << c.Period);
        const uint32_t block = EngineBlockFrames(c.Period, c.DeviceRate, 44100);
        bool noteArrived = false;
        TCallbackHost::TBufferSwitch engine = [&](float* const* Out, int, uint32_t Frames) {
            std::fill(Out[0], Out[0] + Frames, 0.0f);
            std::fill(Out[1], Out[1] + Frames, 0.0f);
            if (noteArrived)
                for (uint32_t i = 0; i < 4 && i < Frames; ++i)
                    Out[0][i] = Out[1][i] = 0.5f;
            noteArrived = false;
        };
        TEngineBlockPump pump;
        ASSERT_TRUE(pump.Setup(44100, c.DeviceRate, block, c.Period, &engine));
        // At most 128 engine frames (2.9 ms) wait ahead of the note when converting.
        const auto ahead
            = c.DeviceRate == 44100 ? c.Period : uint32_t((128ull * c.DeviceRate + 44099) / 44100);
        const uint32_t limit = std::min(c.Period, ahead) + c.DeviceRate * 3 / 1000;
        std::vector<float> left(c.Period), right(c.Period);
        int64_t noteAt = -1; // device frame of the period the last note arrived in
        uint32_t notes = 0, worst = 0;
        for (uint32_t n = 0; n < c.Callbacks; ++n) {
            if (n % Spacing == Spacing / 2) {
                ASSERT_LT(noteAt, 0) << "the note of callback " << n - Spacing << " was never heard";
                noteArrived = true;
                noteAt = int64_t(n) * c.Period;
            }
            pump.Fill(left.data(), right.data(), c.Period);
            for (uint32_t i = 0; i < c.Period && noteAt >= 0; ++i)
                if (std::fabs(left[i]) > Audible) {
                    const auto delay = uint32_t(int64_t(n) * c.Period + i - noteAt);
                    ASSERT_LE(delay, limit) << "the note of callback " << noteAt / c.Period;
                    worst = std::max(worst, delay);
                    ++notes;
                    noteAt = -1;
                }
        }
        EXPECT_GE(notes, c.Callbacks / Spacing - 1);
        RecordProperty("worst_delay_frames", int(worst));
    }
}

TEST(EngineBlockPump, AtTheEngineRateSamplesPassUnchanged)
{
    TSineEngine engine(100);
    TEngineBlockPump pump;
    ASSERT_TRUE(pump.Setup(44100, 44100, 100, 256, &engine.Render));
    std::vector<float> left(1000), right(1000);
    for (size_t at = 0; at < 1000; at += 64)
        pump.Fill(left.data() + at, right.data() + at, uint32_t(std::min<size_t>(64, 1000 - at)));
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(left[i], float(0.5 * std::sin(2 * Pi * 441.0 * double(i) / 44100.0))) << i;
}

TEST(EngineBlockPump, WithoutAHandlerTheOutputIsSilent)
{
    TCallbackHost::TBufferSwitch none;
    TEngineBlockPump pump;
    ASSERT_TRUE(pump.Setup(44100, 48000, 236, 256, &none));
    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    pump.Fill(left.data(), right.data(), 256);
    EXPECT_EQ(left, std::vector<float>(256, 0.0f));
    EXPECT_EQ(right, std::vector<float>(256, 0.0f));
}
