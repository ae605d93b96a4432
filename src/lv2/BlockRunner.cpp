// TBlockRunner: the engine's fixed blocks behind the host's blocks, one block late.
#include "lv2/BlockRunner.h"

#include <algorithm>

namespace velotone {

bool TBlockRunner::Setup(uint32_t HostRate, uint32_t BlockFrames)
{
    Rate = HostRate;
    // A zero block length is raised to one frame, so each engine block has at least one frame and
    // the buffers below are never empty.
    Frames = std::max<uint32_t>(BlockFrames, 1);
    BlockL.assign(Frames, 0.0f);
    BlockR.assign(Frames, 0.0f);
    HostFrame = 0;
    Blocks = 0;
    NextDue = BlockDueFrame(0, Frames, Rate);
    return Fifo.Setup(HostRate, Frames);
}

void TBlockRunner::UseEngine(TBlockEngine* Engine) noexcept
{
    // The queue holds what was rendered up to the last boundary; the new time line starts now.
    const uint64_t lastRender = Blocks == 0 ? 0 : BlockDueFrame(Blocks - 1, Frames, Rate);
    // The queue holds audio only up to the last block that fell due. The host frames played since
    // then are bridged with silence, capped at the host frames of one block's span.
    Fifo.PushSilence(static_cast<uint32_t>(std::min(HostFrame - lastRender, BlockDueFrame(0, Frames, Rate))));
    Current = Engine;
    HostFrame = 0;
    Blocks = 0;
    NextDue = BlockDueFrame(0, Frames, Rate);
}

void TBlockRunner::Begin(float* Left, float* Right) noexcept
{
    OutL = Left;
    OutR = Right;
    Written = 0;
}

void TBlockRunner::Advance(uint32_t Offset) noexcept
{
    while (Written < Offset) {
        // Each step stops at Offset or at the next block's due frame, whichever comes first. For
        // example, with Offset 256, Written 0 and a block due in 100 frames, 100 frames are
        // popped, the block is rendered, and the rest follows on the next pass.
        const uint64_t untilDue = NextDue - HostFrame;
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(Offset - Written, untilDue));
        Fifo.Pop(OutL + Written, OutR + Written, n);
        Written += n;
        HostFrame += n;
        if (HostFrame == NextDue)
            RenderNext();
    }
}

void TBlockRunner::RenderNext() noexcept
{
    if (Current) {
        Current->Render(BlockL.data(), BlockR.data());
    } else {
        std::fill(BlockL.begin(), BlockL.end(), 0.0f);
        std::fill(BlockR.begin(), BlockR.end(), 0.0f);
    }
    Fifo.Push(BlockL.data(), BlockR.data());
    ++Blocks;
    // The due frame is derived from the count of blocks rendered, not stepped from the previous
    // due frame.
    NextDue = BlockDueFrame(Blocks, Frames, Rate);
    if (Boundary)
        Boundary->AfterBlock();
}

void TBlockRunner::Event(uint8_t Status, uint8_t Data1, uint8_t Data2) noexcept
{
    // Without an engine the event is dropped.
    if (!Current)
        return;
    const uint64_t engineFrame = EngineFrameOf(HostFrame, Rate);
    // E * 10 / 441 equals E * 1000 / 44100, rounded down. For example, engine frame 4410 is
    // stamped 100 ms.
    Current->Event(static_cast<uint32_t>(engineFrame * 10 / 441), Status, Data1, Data2);
}

} // namespace velotone
