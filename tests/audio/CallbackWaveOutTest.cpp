// The wave output over a low-latency driver: when it may open, and that queued blocks play
// through the driver's buffer switch and come back done.

#include <gtest/gtest.h>

#include "audio/CallbackWaveOut.h"

namespace velotone {
namespace {

// A driver the test calls back by hand.
class TFakeHost final : public TCallbackHost {
public:
    std::vector<std::string> DriverList() override { return { "JACK" }; }
    int DriverIndex() const override { return Index; }
    bool SetDriverIndex(int I) override
    {
        Index = I;
        return true;
    }
    uint32_t BufferSize() const override { return Index >= 0 ? 4 : 0; }
    std::vector<std::string> OutputChannelNames() override { return {}; }
    bool Active() const override { return Running; }
    void SetActive(bool On) override { Running = On; }

    int Index = -1;
    bool Running = false;
};

TEST(CallbackWaveOut, OpensOnlyOnAnIdleLoadedDriverAt44100)
{
    TFakeHost host;
    TCallbackWaveOut out(host, "JACK");
    EXPECT_EQ(out.Open(44100).Code(), TErrorCode::NoDevice);
    host.Index = 0;
    EXPECT_EQ(out.Open(48000).Code(), TErrorCode::Unsupported);
    host.Running = true; // the engine plays
    EXPECT_EQ(out.Open(44100).Code(), TErrorCode::Busy);
    host.Running = false;
    EXPECT_TRUE(out.Open(44100).Ok());
    EXPECT_TRUE(host.Active());
    EXPECT_EQ(out.Open(44100).Code(), TErrorCode::Busy);
    EXPECT_EQ(out.Name(), "JACK");
    out.Close();
    EXPECT_FALSE(host.Active());
    EXPECT_FALSE(host.OnBufferSwitch32);
}

TEST(CallbackWaveOut, BlocksPlayThroughTheBufferSwitchAndComeBackDone)
{
    TFakeHost host;
    host.Index = 0;
    TCallbackWaveOut out(host, "JACK");
    ASSERT_TRUE(out.Open(44100).Ok());
    const int16_t first[] = { 16384, -16384, 8192, -8192 }; // two frames
    const int16_t second[] = { 32767, 0 };
    RFrameBlock a { first, 2 };
    RFrameBlock b { second, 1 };
    out.Write(a);
    out.Write(b);
    float left[4] = {}, right[4] = {}, third[4] = { 9, 9, 9, 9 };
    float* channels[3] = { left, right, third };
    host.OnBufferSwitch32(channels, 3, 4);
    EXPECT_FLOAT_EQ(left[0], 0.5f);
    EXPECT_FLOAT_EQ(right[0], -0.5f);
    EXPECT_FLOAT_EQ(left[1], 0.25f);
    EXPECT_FLOAT_EQ(left[2], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(right[2], 0.0f);
    EXPECT_FLOAT_EQ(left[3], 0.0f); // nothing more queued: silence
    EXPECT_FLOAT_EQ(third[0], 0.0f); // channels beyond the pair are silent
    EXPECT_TRUE(a.Done.load());
    EXPECT_TRUE(b.Done.load());

    RFrameBlock c { first, 2 };
    out.Write(c);
    out.Close(); // returns what is still queued
    EXPECT_TRUE(c.Done.load());
}

} // namespace
} // namespace velotone
