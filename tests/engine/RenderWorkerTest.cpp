// The second rendering thread's scheduling: a worker that takes no part in the blocks is left out
// of the next ones, so that it does not take processor time from the render cycle for nothing.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "RenderTestScene.h"
#include "engine/RenderWorker.h"

namespace velotone::test {
namespace {

TEST(RenderWorker, AWorkerThatTakesNoGroupForEightBlocksIsLeftOutOfTheNextOnes)
{
    const std::vector<int16_t> wave(8192, 1000);
    TRenderRig rig(256);
    rig.Mixer->Worker = std::make_unique<TRenderWorker>(TPriorityLevel::Normal);
    TRenderWorker& worker = *rig.Mixer->Worker;
    // Voices on eight channels: eight channel groups a block.
    for (int n = 0; n < 64; ++n) {
        RVoice v = PlainVoice(wave.data(), static_cast<uint32_t>(wave.size()));
        v.Channel = static_cast<uint8_t>(n % 8);
        Place(*rig.Engine, n, v);
    }

    // Held, the worker is woken for every block and claims nothing: the cycle takes every group.
    worker.HoldForTest(true);
    for (int block = 0; block < 8; ++block)
        rig.Render();
    worker.HoldForTest(false);

    // Eight blocks in a row without it count as a late worker: the cycle renders the next blocks
    // alone and does not even wake it.
    for (int block = 0; block < 8; ++block)
        rig.Render();
    EXPECT_EQ(worker.WorkerGroups(), 0u);
}

} // namespace
} // namespace velotone::test
