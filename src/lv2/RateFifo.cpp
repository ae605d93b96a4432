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

// The output frame at which a converter answers an impulse at input frame 0: the filter's own
// delay, as a listener (and a cross-correlation) places the sound.
double ImpulseDelay(uint32_t HostRate, uint32_t BlockFrames)
{
    soxr_error_t error = nullptr;
    soxr* probe = CreateConverter(HostRate, error);
    if (error || !probe)
        return 0.0;
    std::vector<float> left(BlockFrames, 0.0f), right(BlockFrames, 0.0f);
    std::vector<float> out(static_cast<size_t>(BlockFrames) * 8);
    left[0] = right[0] = 1.0f;
    size_t total = 0, peakAt = 0;
    float peak = 0.0f;
    for (int block = 0; block < 16; ++block) {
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
        left[0] = right[0] = 0.0f;
    }
    soxr_delete(probe);
    return static_cast<double>(peakAt);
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
    double inFlight = 0.0;
    if (!WarmUp(HostRate, inFlight))
        return false;
    const double delay = inFlight + ImpulseDelay(HostRate, BlockFrames);
    LatencyFrames = Count + static_cast<uint32_t>(std::lround(std::max(delay, 0.0)));
    return true;
}

// Runs silence through the converter as the plugin will run its blocks: block K is pushed at
// host frame BlockDueFrame(K), after the frames before it were taken. The starting silence is
// the largest shortfall seen once the converter has settled, plus two frames. InFlight receives
// the host frames the converter holds back at the end (taken in, not yet handed out).
bool TRateFifo::WarmUp(uint32_t HostRate, double& InFlight)
{
    const std::vector<float> silence(BlockFrames, 0.0f);
    uint64_t made = 0, needMost = 0;
    uint64_t madeAtStart = 0;
    for (int k = 0; k < WarmUpBlocks + MeasuredBlocks; ++k) {
        if (k == WarmUpBlocks)
            madeAtStart = made;
        if (k >= WarmUpBlocks) {
            const uint64_t j = static_cast<uint64_t>(k - WarmUpBlocks);
            const uint64_t due = BlockDueFrame(j, BlockFrames, HostRate);
            const uint64_t have = made - madeAtStart;
            if (due > have)
                needMost = std::max(needMost, due - have);
        }
        Count = 0;
        Head = 0;
        Convert(silence.data(), silence.data(), BlockFrames);
        made += Count;
    }
    const double taken = double(WarmUpBlocks + MeasuredBlocks) * BlockFrames * HostRate / SampleRate;
    InFlight = taken - static_cast<double>(made);
    const uint64_t start = needMost + 2;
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
    // Writes go straight into the ring's free stretch; a converter that makes no progress must
    // not hang the audio thread.
    for (int pass = 0; pass < 64; ++pass) {
        const uint32_t tail = (Head + Count) % Capacity;
        const uint32_t free = Capacity - Count;
        const uint32_t stretch = std::min(free, Capacity - tail);
        if (stretch == 0)
            return;
        size_t used = 0, made = 0;
        if (soxr_process(Resampler, in, left, &used, Queue.data() + size_t(tail) * 2, stretch, &made)
            != nullptr)
            return;
        Count += static_cast<uint32_t>(made);
        in[0] += used;
        in[1] += used;
        left -= used;
        if (left == 0 && made < stretch)
            return;
        if (used == 0 && made == 0)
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
