// The baseline sample kernels, one frame and one lane at a time, and the choice of kernels at
// run time.
#include "engine/VoiceKernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velotone {

namespace {

// The three-point interpolation in integers: weights (x^2 - x)/2, 1 - x^2, (x^2 + x)/2 with
// x = t/32768, the sum within 32 bits, the division truncating toward zero.
inline int32_t Interpolate(const int16_t* Wave, int32_t p, int32_t i, int32_t n, int32_t t) noexcept
{
    // Weights in units of 1/32768. For t = 16384 (x = 0.5): t2 = 8192, cp = -4096, cc = -24576, cn
    // = 12288, so the three samples weigh -0.125, 0.75 and 0.375. Subtracting Wave[i] * cc gives
    // the middle weight 32768 - t2.
    const int32_t t2 = (t * t) >> 15;
    const int32_t cp = (t2 - t) / 2;
    const int32_t cc = t2 - 32768;
    const int32_t cn = (t + t2) / 2;
    return (Wave[p] * cp - Wave[i] * cc + Wave[n] * cn) / 32768;
}

// The same where some of the three samples may lie at or beyond Frames: those read as 0.
inline int32_t InterpolateWithin(
    const int16_t* Wave, uint32_t Frames, int32_t p, int32_t i, int32_t n, int32_t t) noexcept
{
    // The fast path is taken when even the largest index lies inside the wave. The per-sample
    // checks below run only when a read reaches Frames or beyond.
    if (static_cast<uint32_t>(std::max({ p, i, n })) < Frames)
        return Interpolate(Wave, p, i, n, t);
    const int32_t t2 = (t * t) >> 15;
    const int32_t cp = (t2 - t) / 2;
    const int32_t cc = t2 - 32768;
    const int32_t cn = (t + t2) / 2;
    // The unsigned cast also sends a negative index to the silent branch.
    auto at = [&](int32_t j) noexcept { return static_cast<uint32_t>(j) < Frames ? Wave[j] : 0; };
    return (at(p) * cp - at(i) * cc + at(n) * cn) / 32768;
}

void InterpolateBaseline(
    const int16_t* Wave, uint32_t WaveFrames, const RFramePlan& P, uint32_t Count, float* Out) noexcept
{
    for (uint32_t r = 0; r < P.NumRuns; ++r) {
        const RPlanRun& run = P.Runs[r];
        // Frames at or beyond Count are never written, even when a run reaches past them.
        const uint32_t end = std::min(run.First + run.Count, Count);
        if (run.Steady) {
            uint64_t pos = static_cast<uint64_t>(run.Position);
            // The position advances after frame k is written, so P.Inc[k] moves frame k to frame k
            // + 1.
            for (uint32_t k = run.First; k < end; pos += run.FrameIncs ? P.Inc[k] : run.Inc, ++k) {
                // The position counts 32768 per sample. For example, 114688 gives i = 3 and t =
                // 16384.
                const auto i = static_cast<int32_t>(pos >> 15);
                const auto t = static_cast<int32_t>(pos & 32767);
                const float g = run.FrameGains ? P.Gain[k] : run.Gain;
                // Steady runs stay clear of loop points, so the next sample is always i + 1.
                Out[k] = static_cast<float>(InterpolateWithin(Wave, WaveFrames, i - 1, i, i + 1, t)) * g;
            }
        } else {
            for (uint32_t k = run.First; k < end; ++k) {
                const int32_t i = P.Index[k];
                const int32_t p = i == 0 ? 0 : i - 1; // at i = 0 the fraction is 0: Wave[p] weighs nothing
                Out[k]
                    = static_cast<float>(InterpolateWithin(Wave, WaveFrames, p, i, P.Next[k], P.Fraction[k]))
                    * P.Gain[k];
            }
        }
    }
}

void FilterBaseline(RFilterLane* Lanes, int NumLanes, uint32_t Count) noexcept
{
    for (int l = 0; l < NumLanes; ++l) {
        RFilterLane& lane = Lanes[l];
        float* const s = lane.Samples;
        bool on = lane.On;
        float a0 = lane.A0, b1 = lane.B1, b2 = lane.B2;
        float h0 = lane.Hist0, h1 = lane.Hist1;
        uint32_t change = 0;
        for (uint32_t k = 0; k < Count; ++k) {
            // A change takes effect before its own frame is filtered. When several changes share a
            // frame, the last one wins.
            while (change < lane.NumChanges && lane.Changes[change].Frame == k) {
                const RFilterChange& c = lane.Changes[change++];
                on = c.On;
                a0 = lane.Linked ? c.A20 : c.A0;
                b1 = lane.Linked ? c.B21 : c.B1;
                b2 = lane.Linked ? c.B22 : c.B2;
            }
            // While the filter is off, samples pass through unchanged and the history holds its
            // values.
            if (on) {
                // The exact operation order, with no fused multiply-add, is what the AVX2 lanes
                // must reproduce bit for bit.
                const float w = a0 * s[k] - b1 * h0 - b2 * h1;
                s[k] = w + 2.0f * h0 + h1;
                h1 = h0;
                h0 = w;
            }
        }
        // Writing the history back lets the next chunk continue the recurrence.
        lane.Hist0 = h0;
        lane.Hist1 = h1;
    }
}

void AccumulateBaseline(
    float* BufL, float* BufR, const float* S, float GainL, float GainR, uint32_t Count) noexcept
{
    for (uint32_t k = 0; k < Count; ++k)
        BufL[k] += GainL * S[k];
    for (uint32_t k = 0; k < Count; ++k)
        BufR[k] += GainR * S[k];
}

const TVoiceKernels Baseline { "baseline", InterpolateBaseline, FilterBaseline, AccumulateBaseline };

const TVoiceKernels& ChooseKernels() noexcept
{
    // Only the exact value "baseline" counts. An unset or different value lets AVX2 be chosen
    // whenever the processor supports it.
    const char* wanted = std::getenv("VELOTONE_KERNELS");
    if (wanted && std::strcmp(wanted, "baseline") == 0)
        return Baseline;
    const TVoiceKernels* avx2 = Avx2Kernels();
    return avx2 ? *avx2 : Baseline;
}

} // namespace

const TVoiceKernels& BaselineKernels() noexcept
{
    return Baseline;
}

const TVoiceKernels& VoiceKernels() noexcept
{
    // Initialized once, on the first call. Environment changes after that have no effect.
    static const TVoiceKernels& chosen = ChooseKernels();
    return chosen;
}

} // namespace velotone
