// TRateFifo: the plugin's output queue, with the libsoxr converter for hosts not at 44,100 Hz.
#include "lv2/RateFifo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <soxr.h>

#include "common/Log.h"
#include "engine/SynthConstants.h"

namespace velotone {
namespace {

// Blocks of silence run through a new converter before it is used, and the blocks after them
// over which the queue's lowest level is measured.
constexpr int WarmUpBlocks = 40;
constexpr int MeasuredBlocks = 200;

soxr* CreateConverter(uint32_t HostRate, soxr_error_t& Error)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_I);
    // The JACK output's recipe: 20-bit quality with a minimum-phase filter (a fraction of the
    // linear-phase filter's delay, and the fixed-rate converter, which allocates nothing while
    // it runs). Going up in rate the transition band may pass the engine's Nyquist frequency.
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ | SOXR_MINIMUM_PHASE, 0);
    if (HostRate > SampleRate)
        quality.stopband_begin = 1.05;
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1); // no threads of its own on the audio thread
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 8;
    return soxr_create(SampleRate, HostRate, 2, &Error, &io, &quality, &runtime);
}

// How many frames after the ones handed out so far a converter set up as the plugin's (Blocks
// blocks of silence first) hands out an impulse that starts the next block: the frames it holds
// back plus its filter's own delay, with the pulse placed at its peak, where a listener (and a
// cross-correlation) hears it. The converter is deterministic: a second one run the same way
// answers for the plugin's.
double ConverterDelay(uint32_t HostRate, uint32_t BlockFrames, int Blocks)
{
    soxr_error_t error = nullptr;
    soxr* probe = CreateConverter(HostRate, error);
    if (error || !probe)
        return 0.0;
    std::vector<float> left(BlockFrames, 0.0f), right(BlockFrames, 0.0f);
    std::vector<float> out(static_cast<size_t>(BlockFrames) * 16);
    size_t total = 0, peakAt = 0, before = 0;
    float peak = 0.0f;
    for (int block = 0; block < Blocks + 16; ++block) {
        left[0] = right[0] = block == Blocks ? 1.0f : 0.0f;
        if (block == Blocks)
            before = total;
        const float* in[2] = { left.data(), right.data() };
        size_t used = 0, made = 0;
        soxr_process(probe, in, BlockFrames, &used, out.data(), out.size() / 2, &made);
        for (size_t i = 0; i < made; ++i) {
            if (std::fabs(out[2 * i]) > peak) {
                peak = std::fabs(out[2 * i]);
                peakAt = total + i;
            }
        }
        total += made;
    }
    soxr_delete(probe);
    // The queue takes the converter's frames from the count handed out before the impulse on.
    return static_cast<double>(peakAt) - static_cast<double>(before);
}

} // namespace

uint64_t BlockDueFrame(uint64_t Index, uint32_t BlockFrames, uint32_t HostRate)
{
    const uint64_t end = (Index + 1) * BlockFrames; // the first engine frame past the block
    if (HostRate == SampleRate)
        return end;
    return (end * HostRate + SampleRate - 1) / SampleRate;
}

uint64_t EngineFrameOf(uint64_t Frame, uint32_t HostRate)
{
    return HostRate == SampleRate ? Frame : Frame * SampleRate / HostRate;
}

TRateFifo::TRateFifo() = default;

TRateFifo::~TRateFifo()
{
    Release();
}

void TRateFifo::Release()
{
    if (Resampler) {
        soxr_delete(Resampler);
        Resampler = nullptr;
    }
}

bool TRateFifo::Setup(uint32_t HostRate, uint32_t Block)
{
    Release();
    BlockFrames = std::max<uint32_t>(Block, 1);
    const uint32_t hostBlock
        = static_cast<uint32_t>((uint64_t(BlockFrames) * HostRate + SampleRate - 1) / SampleRate);
    // The starting silence, the frames one block adds and what a converter may hand out at once.
    Capacity = 2 * BlockFrames + 6 * hostBlock + 8192;
    Queue.assign(size_t(Capacity) * 2, 0.0f);
    Scratch.assign(size_t(Capacity) * 2, 0.0f);
    Head = Count = 0;
    Missing = 0;

    if (HostRate == SampleRate || HostRate == 0) {
        // A block is rendered once its last frame's events are in: the queue must hold one block.
        Count = BlockFrames;
        LatencyFrames = BlockFrames;
        return true;
    }

    soxr_error_t error = nullptr;
    Resampler = CreateConverter(HostRate, error);
    if (error || !Resampler) {
        LogFmt("soxr_create %u -> %u Hz failed: %s", SampleRate, HostRate, error ? error : "unknown");
        Release();
        return false;
    }
    if (!WarmUp(HostRate))
        return false;
    const double delay = ConverterDelay(HostRate, BlockFrames, WarmUpBlocks + MeasuredBlocks);
    LatencyFrames = Count + static_cast<uint32_t>(std::lround(std::max(delay, 0.0)));
    return true;
}

// Runs silence through the converter block by block and watches how far its output lags behind
// the input (the frames it has taken in and not yet handed out). The lag swings with the
// converter's internal blocks, whose period drifts against the engine's, so the real stream may
// start at any point of the swing: between two pushes the queue must cover one block's frames
// plus the whole swing.
bool TRateFifo::WarmUp(uint32_t HostRate)
{
    const std::vector<float> silence(BlockFrames, 0.0f);
    const double perBlock = double(BlockFrames) * HostRate / SampleRate;
    uint64_t made = 0;
    double lagLow = 0.0, lagHigh = 0.0;
    for (int k = 1; k <= WarmUpBlocks + MeasuredBlocks; ++k) {
        Count = 0;
        Head = 0;
        Convert(silence.data(), silence.data(), BlockFrames);
        made += Count;
        const double lag = k * perBlock - static_cast<double>(made);
        if (k == WarmUpBlocks)
            lagLow = lagHigh = lag;
        lagLow = std::min(lagLow, lag);
        lagHigh = std::max(lagHigh, lag);
    }
    const auto start = static_cast<uint64_t>(std::ceil(perBlock + (lagHigh - lagLow))) + 3;
    if (start + 4 * uint64_t(BlockFrames) > Capacity) {
        Log("The sample rate converter holds back more than the output queue can take");
        return false;
    }
    std::fill(Queue.begin(), Queue.end(), 0.0f);
    Head = 0;
    Count = static_cast<uint32_t>(start);
    return true;
}

void TRateFifo::Convert(const float* Left, const float* Right, uint32_t Frames) noexcept
{
    const float* in[2] = { Left, Right };
    size_t left = Frames;
    // The converter writes into a straight buffer: given only the stretch up to the ring's end it
    // would keep the rest back until the next block. A converter that makes no progress must
    // not hang the audio thread.
    const auto room = static_cast<uint32_t>(Scratch.size() / 2);
    for (int pass = 0; pass < 64; ++pass) {
        size_t used = 0, made = 0;
        if (soxr_process(Resampler, in, left, &used, Scratch.data(), room, &made) != nullptr)
            return;
        const auto n = static_cast<uint32_t>(std::min<size_t>(made, Capacity - Count));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t at = (Head + Count + i) % Capacity;
            Queue[size_t(at) * 2] = Scratch[size_t(i) * 2];
            Queue[size_t(at) * 2 + 1] = Scratch[size_t(i) * 2 + 1];
        }
        Count += n;
        in[0] += used;
        in[1] += used;
        left -= used;
        if ((left == 0 && made < room) || (used == 0 && made == 0))
            return;
    }
}

void TRateFifo::Push(const float* Left, const float* Right) noexcept
{
    if (Resampler) {
        Convert(Left, Right, BlockFrames);
        return;
    }
    for (uint32_t i = 0; i < BlockFrames && Count < Capacity; ++i) {
        const uint32_t at = (Head + Count) % Capacity;
        Queue[size_t(at) * 2] = Left[i];
        Queue[size_t(at) * 2 + 1] = Right[i];
        ++Count;
    }
}

void TRateFifo::PushSilence(uint32_t Frames) noexcept
{
    for (uint32_t i = 0; i < Frames && Count < Capacity; ++i) {
        const uint32_t at = (Head + Count) % Capacity;
        Queue[size_t(at) * 2] = 0.0f;
        Queue[size_t(at) * 2 + 1] = 0.0f;
        ++Count;
    }
}

void TRateFifo::Pop(float* Left, float* Right, uint32_t Frames) noexcept
{
    const uint32_t n = std::min(Frames, Count);
    for (uint32_t i = 0; i < n; ++i) {
        Left[i] = Queue[size_t(Head) * 2];
        Right[i] = Queue[size_t(Head) * 2 + 1];
        Head = Head + 1 == Capacity ? 0 : Head + 1;
    }
    Count -= n;
    if (n < Frames) {
        std::fill(Left + n, Left + Frames, 0.0f);
        std::fill(Right + n, Right + Frames, 0.0f);
        Missing += Frames - n;
    }
}

} // namespace velotone
