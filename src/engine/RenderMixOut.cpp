// MixOut: the block's mix through the reverb and the output gains into 16-bit frames.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

#include "engine/Mixer.h"

namespace velotone {

namespace {

static_assert(std::endian::native == std::endian::little, "output frames are little-endian int16");

// One side of a frame: X x Gain rounded to nearest (ties to even) and clipped to 16 bits.
// Returns false when the conversion fails (not a number, or outside the 32-bit range).
bool ConvertSide(float X, float Gain, int32_t& Peak, int16_t& Sample) noexcept
{
    Sample = 0;
    if (std::fabs(X) < 1e-10) // denormal range: exact silence
        return true;
    const float rounded = std::nearbyint(X * Gain);
    if (!(rounded >= -2147483648.0f && rounded < 2147483648.0f))
        return false;
    const auto v = static_cast<int32_t>(rounded);
    if (v == 0)
        return true;
    // |INT32_MIN| does not fit the peak: it is held at INT32_MAX.
    const int64_t magnitude = std::min<int64_t>(v < 0 ? -static_cast<int64_t>(v) : v, INT32_MAX);
    if (magnitude > Peak)
        Peak = static_cast<int32_t>(magnitude);
    Sample = static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767));
    return true;
}

// One frame, each side through ConvertSide. Left first: a failing left side leaves the right one
// unconverted; either failure silences the whole frame.
void ConvertFrame(float L, float R, float GainL, float GainR, TMixer& M, int16_t* Out) noexcept
{
    int16_t left = 0;
    int16_t right = 0;
    if (!ConvertSide(L, GainL, M.PeakL, left) || !ConvertSide(R, GainR, M.PeakR, right)) {
        left = 0;
        right = 0;
    }
    Out[0] = left;
    Out[1] = right;
}

// Four frames' worth of one side: X x Gain rounded as nearbyint rounds (the same rounding mode)
// into 32 bits; the conversion's "no integer" answer, INT32_MIN, also stands for the one value
// that really is INT32_MIN.
inline __m128i RoundSide(const float* X, __m128 Gain, bool& Doubtful) noexcept
{
    const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(X), Gain));
    Doubtful = Doubtful || _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_set1_epi32(INT32_MIN))) != 0;
    return v;
}

// The larger of Peak and each lane's magnitude (no lane is INT32_MIN).
inline __m128i MaxMagnitude(__m128i Peak, __m128i V) noexcept
{
    const __m128i sign = _mm_srai_epi32(V, 31);
    const __m128i magnitude = _mm_sub_epi32(_mm_xor_si128(V, sign), sign);
    const __m128i larger = _mm_cmpgt_epi32(magnitude, Peak);
    return _mm_or_si128(_mm_and_si128(larger, magnitude), _mm_andnot_si128(larger, Peak));
}

inline int32_t LargestLane(__m128i V) noexcept
{
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), V);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

} // namespace

bool MixOut(TEngine& E, TMixer& M, int16_t* Out) noexcept
{
    const uint32_t frames = std::min(M.BlockFrames, MaxBlockFrames);
    M.PeakL = 0;
    M.PeakR = 0;
    if (M.ReverbOn.load(std::memory_order_relaxed))
        M.Reverb.Process(M.MixL.data(), M.MixR.data());

    const float gainL = E.Live.LGain.load(std::memory_order_relaxed);
    const float gainR = E.Live.RGain.load(std::memory_order_relaxed);
    uint32_t k = 0;
    // Four frames at a time where ConvertSide's answer is plain: every value becomes an integer
    // that is not INT32_MIN. Then rounding, peak and clipping are those of ConvertSide: a value
    // below 1e-10, which ConvertSide takes for silence, rounds to 0 with any gain up to 1e9.
    // Anything else goes through ConvertFrame.
    if (std::fabs(gainL) <= 1e9f && std::fabs(gainR) <= 1e9f) {
        const __m128 gl = _mm_set1_ps(gainL);
        const __m128 gr = _mm_set1_ps(gainR);
        __m128i peakL = _mm_setzero_si128();
        __m128i peakR = _mm_setzero_si128();
        for (; k + 4 <= frames; k += 4) {
            bool doubtful = false;
            const __m128i l = RoundSide(M.MixL.data() + k, gl, doubtful);
            const __m128i r = RoundSide(M.MixR.data() + k, gr, doubtful);
            if (doubtful) {
                for (uint32_t f = k; f < k + 4; ++f)
                    ConvertFrame(M.MixL[f], M.MixR[f], gainL, gainR, M, Out + 2 * f);
                continue;
            }
            peakL = MaxMagnitude(peakL, l);
            peakR = MaxMagnitude(peakR, r);
            // Saturation to 16 bits is the clipping; the interleave puts L and R side by side.
            const __m128i packedL = _mm_packs_epi32(l, l);
            const __m128i packedR = _mm_packs_epi32(r, r);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 2 * k), _mm_unpacklo_epi16(packedL, packedR));
        }
        M.PeakL = std::max(M.PeakL, LargestLane(peakL));
        M.PeakR = std::max(M.PeakR, LargestLane(peakR));
    }
    for (; k < frames; ++k)
        ConvertFrame(M.MixL[k], M.MixR[k], gainL, gainR, M, Out + 2 * k);

    if (!E.Live.ShowActivity.load(std::memory_order_relaxed))
        return false;
    return --M.DisplayCountdown == 0;
}

} // namespace velotone
