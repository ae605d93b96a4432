// The WAV file output device, alone and as the engine's output.
#include <array>
#include <memory>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "FakeDevices.h"
#include "audio/file/WaveFileDevice.h"
#include "engine/EngineState.h"
#include "engine/SynthRender.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

// The header as libsndfile reports it, plus the interleaved 16-bit samples.
struct TWavContents {
    SF_INFO Info {};
    std::vector<int16_t> Samples;
};

// If the file cannot be opened, Info stays zeroed and Samples stays empty, so the callers' frame
// and format checks fail.
TWavContents ReadWav(const std::filesystem::path& Path)
{
    TWavContents wav;
    SNDFILE* f = sf_open(Path.c_str(), SFM_READ, &wav.Info);
    if (!f)
        return wav;
    // Interleaved storage: frames × channels samples.
    wav.Samples.resize(static_cast<size_t>(wav.Info.frames * wav.Info.channels));
    sf_readf_short(f, wav.Samples.data(), wav.Info.frames);
    sf_close(f);
    return wav;
}

// A few blocks of recognisable frames, as the engine's ring would hold them.
struct TBlocks {
    // Fills three blocks with consecutive values starting at −1000 + 3000·b, so they start at
    // −1000, 2000 and 5000. With 441 frames (882 values) the ranges do not overlap, so each sample
    // shows which block it came from and where.
    explicit TBlocks(uint32_t Frames)
    {
        for (size_t b = 0; b < Data.size(); ++b) {
            Data[b].resize(Frames * 2);
            std::iota(
                Data[b].begin(), Data[b].end(), static_cast<int16_t>(-1000 + 3000 * static_cast<int>(b)));
            // The slots point into this object's own vectors, so a TBlocks is used where it was
            // built.
            Slots[b].Frames = Data[b].data();
            Slots[b].FrameCount = Frames;
        }
    }
    std::array<std::vector<int16_t>, 3> Data;
    std::array<RFrameBlock, 3> Slots;
};

bool AllDone(const TBlocks& Blocks)
{
    // Polls until the device has set Done on every slot.
    return test::Eventually([&] {
        for (const RFrameBlock& h : Blocks.Slots)
            if (!h.Done.load())
                return false;
        return true;
    });
}

TEST(WaveFileDevice, WritesQueuedBlocksInOrderAs16BitStereoWavInBothPacings)
{
    for (TFilePacing pacing : { TFilePacing::AsFastAsPossible, TFilePacing::RealTime }) {
        SCOPED_TRACE(static_cast<int>(pacing));
        test::TTempDir dir;
        const auto path = dir / "out.wav";
        // Three blocks of 441 frames, 1323 frames in all, in each pacing.
        TBlocks blocks(441);
        {
            TWaveFileDevice device(path.string(), pacing);
            ASSERT_TRUE(device.Open(44100).Ok());
            for (RFrameBlock& h : blocks.Slots) {
                device.Write(h);
            }
            ASSERT_TRUE(AllDone(blocks));
            EXPECT_EQ(device.FramesWritten(), 3u * 441);
            device.Close();
        }
        const TWavContents wav = ReadWav(path);
        EXPECT_EQ(wav.Info.samplerate, 44100);
        EXPECT_EQ(wav.Info.channels, 2);
        EXPECT_EQ(wav.Info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        std::vector<int16_t> expected;
        for (const auto& d : blocks.Data)
            expected.insert(expected.end(), d.begin(), d.end());
        // An exact match shows the blocks were written in queue order with no conversion of their
        // samples.
        EXPECT_EQ(wav.Samples, expected);
    }
}

TEST(WaveFileDevice, FrameLimitCutsTheFileAndLaterBlocksAreStillDone)
{
    test::TTempDir dir;
    const auto path = dir / "cut.wav";
    TBlocks blocks(100);
    // With a limit of 150 frames, block 0 is written whole, the first 50 frames of block 1 are
    // written, and block 2 is written not at all, yet it must still be marked done.
    TWaveFileDevice device(path.string(), TFilePacing::AsFastAsPossible, 150);
    ASSERT_TRUE(device.Open(44100).Ok());
    for (RFrameBlock& h : blocks.Slots)
        device.Write(h);
    ASSERT_TRUE(AllDone(blocks));
    device.Close();
    const TWavContents wav = ReadWav(path);
    ASSERT_EQ(wav.Info.frames, 150);
    // Index 200 is frame 100 times two channels, which is its left sample.
    EXPECT_EQ(wav.Samples[200], blocks.Data[1][0]); // frame 100 is the second block's first
}

TEST(WaveFileDevice, ResetMarksQueuedBlocksDoneAndCloseIsSafeTwice)
{
    test::TTempDir dir;
    // Each block of 4096 frames is about 93 ms at 44100 Hz, so real-time pacing is still busy when
    // Reset comes.
    TBlocks blocks(4096);
    TWaveFileDevice device((dir / "reset.wav").string(), TFilePacing::RealTime);
    ASSERT_TRUE(device.Open(44100).Ok());
    for (RFrameBlock& h : blocks.Slots)
        device.Write(h);
    device.Reset(); // the real-time writer is still on the first block
    for (const RFrameBlock& h : blocks.Slots)
        EXPECT_TRUE(h.Done.load());
    device.Close();
    device.Close();
    // Reset dropped the queued blocks, so fewer than all 12288 frames reached the file.
    EXPECT_LT(device.FramesWritten(), 3u * 4096);
}

TEST(WaveFileDevice, UnwritableFileGivesAnOpenErrorAndALogLine)
{
    test::TLogCapture log;
    test::TTempDir dir;
    // The parent folders do not exist, so creating the file fails.
    TWaveFileDevice device((dir / "no" / "such" / "dir.wav").string(), TFilePacing::AsFastAsPossible);
    EXPECT_EQ(device.Open(44100).Code(), TErrorCode::Io);
    EXPECT_TRUE(log.Contains("Cannot create WAV file"));
    RFrameBlock h;
    int16_t frame[2] = { 1, 2 };
    h.Frames = frame;
    h.FrameCount = 1;
    device.Write(h); // not open: dropped, but done so nobody waits for it
    EXPECT_TRUE(h.Done.load());
    device.Close();
}

// What velotone-render does: the engine renders into the file as fast as it can.
TEST(WaveFileDevice, EngineRendersExactlyTheRequestedSilentFrames)
{
    test::TLogCapture log;
    test::TTempDir dir;
    const auto path = dir / "engine.wav";
    // The device's frame limit, which the file must hold exactly.
    const uint64_t frames = 22050;
    {
        TSettings settings;
        settings.Priority = TPriorityLevel::Normal;
        TWaveFileDevice file(path.string(), TFilePacing::AsFastAsPossible, frames);
        TEngine engine(settings);
        TRenderDevices devices;
        devices.WaveOut = &file;
        // Create starts rendering into WaveOut, which clears EngineHalted.
        auto render = TRender::Create(engine, devices);
        ASSERT_FALSE(engine.EngineHalted.load());
        ASSERT_TRUE(test::Eventually([&] { return file.FramesWritten() >= frames; }));
        // Releases the render object while the device still exists, and only then counts write
        // errors.
        render.reset();
        EXPECT_EQ(file.WriteErrors(), 0u);
    }
    const TWavContents wav = ReadWav(path);
    ASSERT_EQ(wav.Info.frames, static_cast<sf_count_t>(frames));
    // No SoundFont and no events, so every sample is zero. The count is exactly the limit, even
    // though the engine renders in whole blocks.
    EXPECT_EQ(wav.Samples, std::vector<int16_t>(frames * 2, 0));
}

} // namespace
} // namespace velotone
