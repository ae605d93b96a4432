// The AVX2 sample kernels: eight or sixteen frames of a voice at a time for the interpolation
// (neighbouring sample pairs picked from a window of the wave, from one 64-bit load per frame,
// or gathered; the weights multiplied and added in 32-bit integers), eight or sixteen voices at a
// time for the filter (each lane runs the scalar recurrence), eight frames at a time for the
// accumulation. Only functions marked with the avx2 target live here, so nothing in this file
// runs on a processor without it; fused multiply-add is never enabled.
#include "engine/VoiceKernels.h"

#include <immintrin.h>

namespace velotone {

namespace {

#define VELOTONE_AVX2 __attribute__((target("avx2")))

// The scalar interpolation of one frame (loop points, Wave[0], the end of a shorter left half);
// samples at or beyond Frames read as 0.
VELOTONE_AVX2 inline float InterpolateOne(
    const int16_t* Wave, uint32_t Frames, int32_t i, int32_t n, int32_t t, float Gain) noexcept
{
    const int32_t p = i == 0 ? 0 : i - 1; // at i = 0 the fraction is 0: Wave[p] weighs nothing
    const int32_t t2 = (t * t) >> 15;
    const int32_t cp = (t2 - t) / 2;
    const int32_t cc = t2 - 32768;
    const int32_t cn = (t + t2) / 2;
    const auto at
        = [Wave, Frames](int32_t j) noexcept { return static_cast<uint32_t>(j) < Frames ? Wave[j] : 0; };
    const int32_t v = (at(p) * cp - at(i) * cc + at(n) * cn) / 32768;
    return static_cast<float>(v) * Gain;
}

// Eight frames from the pairs (Wave[i-1], Wave[i]) and (Wave[i], Wave[i+1]) of each lane as
// 32-bit words, multiplied with 16-bit weight pairs:
//   Wave[p] x cp + Wave[i] x (16384 - t2)  +  Wave[i] x 16384 + Wave[n] x cn
// which is Wave[p] x cp - Wave[i] x cc + Wave[n] x cn with cc = t2 - 32768. Every partial sum
// stays within 32 bits, so the integer result is the scalar one.
VELOTONE_AVX2 inline __m256 Combine8(__m256i PairPI, __m256i PairIN, __m256i T, __m256 Gain) noexcept
{
    const __m256i half = _mm256_set1_epi32(16384);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i t2 = _mm256_srli_epi32(_mm256_madd_epi16(T, T), 15);
    __m256i cp = _mm256_sub_epi32(t2, T); // <= 0: halved toward zero
    cp = _mm256_srai_epi32(_mm256_sub_epi32(cp, _mm256_srai_epi32(cp, 31)), 1);
    const __m256i cn = _mm256_srli_epi32(_mm256_add_epi32(T, t2), 1);
    const __m256i w1
        = _mm256_or_si256(_mm256_and_si256(cp, low16), _mm256_slli_epi32(_mm256_sub_epi32(half, t2), 16));
    const __m256i w2 = _mm256_or_si256(half, _mm256_slli_epi32(cn, 16));
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(PairPI, w1), _mm256_madd_epi16(PairIN, w2));
    // Division by 32768 truncating toward zero.
    const __m256i v
        = _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_srli_epi32(_mm256_srai_epi32(sum, 31), 17)), 15);
    return _mm256_mul_ps(_mm256_cvtepi32_ps(v), Gain);
}

// Combine8 for sixteen frames, A then B, with the weights worked out in 16-bit lanes (t < 32768,
// t2 = t x t >> 15 from the high and low halves of the product; cp = -((t - t2) >> 1), as
// (t2 - t) / 2 truncates toward zero; every weight and intermediate fits 16 bits): the same
// integers as Combine8's.
VELOTONE_AVX2 inline void Combine16(__m256i PairPIA, __m256i PairINA, __m256i PairPIB, __m256i PairINB,
    __m256i TA, __m256i TB, __m256 GainA, __m256 GainB, float* Out) noexcept
{
    // Frames A0-3, B0-3 | A4-7, B4-7: the low words of each 128-bit half are A's frames in order.
    const __m256i t = _mm256_packus_epi32(TA, TB);
    const __m256i t2 = _mm256_or_si256(
        _mm256_slli_epi16(_mm256_mulhi_epu16(t, t), 1), _mm256_srli_epi16(_mm256_mullo_epi16(t, t), 15));
    const __m256i cp
        = _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_srli_epi16(_mm256_sub_epi16(t, t2), 1));
    const __m256i half = _mm256_set1_epi16(16384);
    const __m256i hi = _mm256_sub_epi16(half, t2);
    const __m256i cn = _mm256_srli_epi16(_mm256_add_epi16(t, t2), 1);
    const __m256i sumA = _mm256_add_epi32(_mm256_madd_epi16(PairPIA, _mm256_unpacklo_epi16(cp, hi)),
        _mm256_madd_epi16(PairINA, _mm256_unpacklo_epi16(half, cn)));
    const __m256i sumB = _mm256_add_epi32(_mm256_madd_epi16(PairPIB, _mm256_unpackhi_epi16(cp, hi)),
        _mm256_madd_epi16(PairINB, _mm256_unpackhi_epi16(half, cn)));
    const __m256i vA
        = _mm256_srai_epi32(_mm256_add_epi32(sumA, _mm256_srli_epi32(_mm256_srai_epi32(sumA, 31), 17)), 15);
    const __m256i vB
        = _mm256_srai_epi32(_mm256_add_epi32(sumB, _mm256_srli_epi32(_mm256_srai_epi32(sumB, 31), 17)), 15);
    _mm256_storeu_ps(Out, _mm256_mul_ps(_mm256_cvtepi32_ps(vA), GainA));
    _mm256_storeu_ps(Out + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(vB), GainB));
}

// Eight frames whose index i is at least 1 and whose next sample follows it, the pairs gathered.
VELOTONE_AVX2 inline __m256 Interpolate8(const int16_t* Wave, __m256i I, __m256i T, __m256 Gain) noexcept
{
    const auto* words = reinterpret_cast<const int*>(Wave);
    const __m256i pairPI = _mm256_i32gather_epi32(words, _mm256_sub_epi32(I, _mm256_set1_epi32(1)), 2);
    const __m256i pairIN = _mm256_i32gather_epi32(words, I, 2);
    return Combine8(pairPI, pairIN, T, Gain);
}

// The pairs without the gathers, for eight frames whose indices i lie within 15 samples of each
// other: the samples from Base on are loaded as 32-bit words twice, from Base (pairs starting at
// an even offset) and from Base + 1 (odd offsets), and each lane's two pairs are picked from
// them by permutes. O = i - 1 - Base must lie in 0..14 in every lane; the loads read Wave[Base]
// to Wave[Base + 16].
VELOTONE_AVX2 inline void WindowPairs(
    const int16_t* Wave, int64_t Base, __m256i O, __m256i& PairPI, __m256i& PairIN) noexcept
{
    const __m256i even = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Wave + Base));
    const __m256i odd = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Wave + Base + 1));
    const __m256i word = _mm256_srli_epi32(O, 1);
    const __m256 isOdd = _mm256_castsi256_ps(_mm256_slli_epi32(O, 31)); // the sign bit chooses in blendv
    const __m256i fromEven = _mm256_permutevar8x32_epi32(even, word);
    const __m256i fromOdd = _mm256_permutevar8x32_epi32(odd, word);
    const __m256i nextEven
        = _mm256_permutevar8x32_epi32(even, _mm256_srli_epi32(_mm256_add_epi32(O, _mm256_set1_epi32(1)), 1));
    PairPI = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(fromEven), _mm256_castsi256_ps(fromOdd), isOdd));
    PairIN = _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(fromOdd), _mm256_castsi256_ps(nextEven), isOdd));
}

// Wave[A - Back] to Wave[A + 3 - Back] and the same from B as two 64-bit words.
template <int Back> VELOTONE_AVX2 inline __m128i Quads2(const int16_t* Wave, int32_t A, int32_t B) noexcept
{
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(Wave + A - Back)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Wave + B - Back)));
}

// The low 32 bits of each 64-bit word: A's first, then B's, in each 128-bit half.
VELOTONE_AVX2 inline __m256i LowWords(__m256i A, __m256i B) noexcept
{
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(A), _mm256_castsi256_ps(B), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The pairs for frames far apart: each lane's four samples from Wave[i - Back] on are loaded as
// one 64-bit word, whose 32 bits from Wave[i - 1] and from Wave[i] are the two pairs. Index
// holds the eight i. Back 1 reads Wave[i + 2], which must be readable; Back 2 reads
// Wave[i - 2] to Wave[i + 1] and needs i >= 2.
template <int Back>
VELOTONE_AVX2 inline void QuadPairs(
    const int16_t* Wave, const int32_t* Index, __m256i& PairPI, __m256i& PairIN) noexcept
{
    // Lanes 0, 1, 4, 5 and 2, 3, 6, 7, so that one shuffle puts the eight words in order.
    const __m256i q0 = _mm256_inserti128_si256(_mm256_castsi128_si256(Quads2<Back>(Wave, Index[0], Index[1])),
        Quads2<Back>(Wave, Index[4], Index[5]), 1);
    const __m256i q1 = _mm256_inserti128_si256(_mm256_castsi128_si256(Quads2<Back>(Wave, Index[2], Index[3])),
        Quads2<Back>(Wave, Index[6], Index[7]), 1);
    constexpr int shift = 16 * (Back - 1);
    PairPI = LowWords(_mm256_srli_epi64(q0, shift), _mm256_srli_epi64(q1, shift));
    PairIN = LowWords(_mm256_srli_epi64(q0, shift + 16), _mm256_srli_epi64(q1, shift + 16));
}

template <int Back>
VELOTONE_AVX2 inline __m256 Interpolate8Quads(
    const int16_t* Wave, const int32_t* Index, __m256i T, __m256 Gain) noexcept
{
    __m256i pairPI, pairIN;
    QuadPairs<Back>(Wave, Index, pairPI, pairIN);
    return Combine8(pairPI, pairIN, T, Gain);
}

// The window's first sample for eight frames from position Pos: their first frame's previous
// sample, or the last base whose window stays within the run's samples.
inline int64_t WindowBase(uint64_t Pos, int64_t LastBase) noexcept
{
    const int64_t base = static_cast<int64_t>(Pos >> 15) - 1;
    return base < LastBase ? base : LastBase;
}

// Eight frames on: the fractions move by StepFraction, carrying into the indices.
VELOTONE_AVX2 inline void Advance(__m256i& I, __m256i& T, __m256i StepIndex, __m256i StepFraction) noexcept
{
    T = _mm256_add_epi32(T, StepFraction);
    I = _mm256_add_epi32(_mm256_add_epi32(I, StepIndex), _mm256_srli_epi32(T, 15));
    T = _mm256_and_si256(T, _mm256_set1_epi32(32767));
}

// A steady run: the positions of eight frames move on by eight increments at a time, as a
// sample index and a 15-bit fraction. Gains: one per frame, or nullptr for the run's own.
VELOTONE_AVX2 void InterpolateSteady(const int16_t* Wave, uint32_t Frames, const RPlanRun& Run,
    const float* Gains, uint32_t Count, float* Out) noexcept
{
    const uint64_t start = static_cast<uint64_t>(Run.Position);
    const uint64_t inc = Run.Inc;
    // Eight at a time only where the last frame's next sample is still inside the wave.
    const uint64_t lastNext = ((start + (Count ? Count - 1 : 0) * inc) >> 15) + 1;
    uint32_t k = 0;
    if (Count >= 8 && lastNext < Frames) {
        alignas(32) int32_t index[8];
        alignas(32) int32_t fraction[8];
        for (uint32_t m = 0; m < 8; ++m) {
            const uint64_t pos = start + m * inc;
            index[m] = static_cast<int32_t>(pos >> 15);
            fraction[m] = static_cast<int32_t>(pos & 32767);
        }
        __m256i i = _mm256_load_si256(reinterpret_cast<const __m256i*>(index));
        __m256i t = _mm256_load_si256(reinterpret_cast<const __m256i*>(fraction));
        const uint64_t step = 8 * inc;
        const __m256i stepIndex = _mm256_set1_epi32(static_cast<int32_t>(step >> 15));
        const __m256i stepFraction = _mm256_set1_epi32(static_cast<int32_t>(step & 32767));
        const __m256 gain = _mm256_set1_ps(Run.Gain);
        // The run reads Wave[first - 1] to Wave[lastNext]; a window of 17 samples inside that
        // range serves eight frames when their indices differ by at most 14.
        const auto first = static_cast<int64_t>(start >> 15);
        const int64_t lastBase = static_cast<int64_t>(lastNext) - 16;
        const bool window = lastBase >= first - 1 && ((32767 + 7 * inc) >> 15) <= 14;
        if (window) {
            uint64_t pos = start;
            for (; k + 16 <= Count; k += 16, pos += 2 * step) {
                __m256i pairPIA, pairINA, pairPIB, pairINB;
                const __m256i tA = t;
                const int64_t baseA = WindowBase(pos, lastBase);
                WindowPairs(Wave, baseA,
                    _mm256_sub_epi32(i, _mm256_set1_epi32(static_cast<int32_t>(baseA + 1))), pairPIA,
                    pairINA);
                Advance(i, t, stepIndex, stepFraction);
                const int64_t baseB = WindowBase(pos + step, lastBase);
                WindowPairs(Wave, baseB,
                    _mm256_sub_epi32(i, _mm256_set1_epi32(static_cast<int32_t>(baseB + 1))), pairPIB,
                    pairINB);
                Combine16(pairPIA, pairINA, pairPIB, pairINB, tA, t,
                    Gains ? _mm256_loadu_ps(Gains + k) : gain, Gains ? _mm256_loadu_ps(Gains + k + 8) : gain,
                    Out + k);
                Advance(i, t, stepIndex, stepFraction);
            }
            for (; k + 8 <= Count; k += 8, pos += step) {
                const int64_t base = WindowBase(pos, lastBase);
                __m256i pairPI, pairIN;
                WindowPairs(Wave, base,
                    _mm256_sub_epi32(i, _mm256_set1_epi32(static_cast<int32_t>(base + 1))), pairPI, pairIN);
                _mm256_storeu_ps(
                    Out + k, Combine8(pairPI, pairIN, t, Gains ? _mm256_loadu_ps(Gains + k) : gain));
                Advance(i, t, stepIndex, stepFraction);
            }
        }
        // Far apart: 64-bit loads while the last frame's Wave[i + 2] is still one the run reads.
        uint64_t pos = start + k * inc;
        for (; k + 16 <= Count && ((pos + 15 * inc) >> 15) + 2 <= lastNext; k += 16, pos += 2 * step) {
            alignas(32) int32_t at[16];
            __m256i pairPIA, pairINA, pairPIB, pairINB;
            const __m256i tA = t;
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
            Advance(i, t, stepIndex, stepFraction);
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8), i);
            QuadPairs<1>(Wave, at, pairPIA, pairINA);
            QuadPairs<1>(Wave, at + 8, pairPIB, pairINB);
            Combine16(pairPIA, pairINA, pairPIB, pairINB, tA, t, Gains ? _mm256_loadu_ps(Gains + k) : gain,
                Gains ? _mm256_loadu_ps(Gains + k + 8) : gain, Out + k);
            Advance(i, t, stepIndex, stepFraction);
        }
        for (; k + 8 <= Count && ((pos + 7 * inc) >> 15) + 2 <= lastNext; k += 8, pos += step) {
            alignas(32) int32_t at[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
            _mm256_storeu_ps(
                Out + k, Interpolate8Quads<1>(Wave, at, t, Gains ? _mm256_loadu_ps(Gains + k) : gain));
            Advance(i, t, stepIndex, stepFraction);
        }
        // The rest: 64-bit loads from Wave[i - 2] on where no frame reads sample 1, else gathers.
        for (; first >= 2 && k + 8 <= Count; k += 8) {
            alignas(32) int32_t at[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
            _mm256_storeu_ps(
                Out + k, Interpolate8Quads<2>(Wave, at, t, Gains ? _mm256_loadu_ps(Gains + k) : gain));
            Advance(i, t, stepIndex, stepFraction);
        }
        for (; k + 8 <= Count; k += 8) {
            _mm256_storeu_ps(Out + k, Interpolate8(Wave, i, t, Gains ? _mm256_loadu_ps(Gains + k) : gain));
            Advance(i, t, stepIndex, stepFraction);
        }
    }
    for (; k < Count; ++k) {
        const uint64_t pos = start + k * inc;
        const auto i = static_cast<int32_t>(pos >> 15);
        Out[k] = InterpolateOne(
            Wave, Frames, i, i + 1, static_cast<int32_t>(pos & 32767), Gains ? Gains[k] : Run.Gain);
    }
}

// Eight frames with indices I (also in Index[0..7]), next samples N, fractions T and gains
// Gains[0..7]: from 64-bit loads or gathers where every frame is regular (i > 0, n = i + 1 inside
// the wave), else frame by frame.
VELOTONE_AVX2 inline void InterpolateEight(const int16_t* Wave, uint32_t Frames, const int32_t* Index,
    __m256i I, __m256i N, __m256i T, const float* Gains, float* Out) noexcept
{
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i frames = _mm256_set1_epi32(static_cast<int32_t>(Frames < INT32_MAX ? Frames : INT32_MAX));
    const __m256i regular = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(I, _mm256_setzero_si256()),
                                                 _mm256_cmpeq_epi32(N, _mm256_add_epi32(I, one))),
        _mm256_cmpgt_epi32(frames, N));
    if (_mm256_movemask_epi8(regular) != -1) {
        alignas(32) int32_t next[8];
        alignas(32) int32_t fraction[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(next), N);
        _mm256_store_si256(reinterpret_cast<__m256i*>(fraction), T);
        for (uint32_t m = 0; m < 8; ++m)
            Out[m] = InterpolateOne(Wave, Frames, Index[m], next[m], fraction[m], Gains[m]);
        return;
    }
    const __m256 gain = _mm256_loadu_ps(Gains);
    if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(I, one)) == -1) // no frame reads sample 1
        _mm256_storeu_ps(Out, Interpolate8Quads<2>(Wave, Index, T, gain));
    else
        _mm256_storeu_ps(Out, Interpolate8(Wave, I, T, gain));
}

// Frames given one by one: eight at a time where they are regular, else frame by frame.
VELOTONE_AVX2 void InterpolateFrames(const int16_t* Wave, uint32_t Frames, const RFramePlan& P,
    uint32_t First, uint32_t End, float* Out) noexcept
{
    uint32_t k = First;
    for (; k + 8 <= End; k += 8) {
        const __m256i i = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P.Index + k));
        const __m256i n = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P.Next + k));
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P.Fraction + k));
        InterpolateEight(Wave, Frames, P.Index + k, i, n, t, P.Gain + k, Out + k);
    }
    for (; k < End; ++k)
        Out[k] = InterpolateOne(Wave, Frames, P.Index[k], P.Next[k], P.Fraction[k], P.Gain[k]);
}

// Frames From to To - 1 of a run with an increment per frame, one by one from position Pos,
// which moves on past them.
VELOTONE_AVX2 inline void InterpolateEachIncrement(const int16_t* Wave, uint32_t Frames, uint64_t& Pos,
    const uint32_t* Incs, const float* Gains, uint32_t From, uint32_t To, float* Out) noexcept
{
    for (uint32_t k = From; k < To; Pos += Incs[k++]) {
        const auto i = static_cast<int32_t>(Pos >> 15);
        Out[k] = InterpolateOne(Wave, Frames, i, i + 1, static_cast<int32_t>(Pos & 32767), Gains[k]);
    }
}

// Each frame's offset from the first of eight: the increments before it (Incs[k] takes frame k
// to k + 1), and their total in every lane.
VELOTONE_AVX2 inline __m256i OffsetsOfEight(__m256i Inc, __m256i& Total) noexcept
{
    // Sums within each half, then the low half's total added to the high half.
    __m256i sum = _mm256_add_epi32(Inc, _mm256_slli_si256(Inc, 4));
    sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
    const __m256i lowTotal = _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(3));
    sum = _mm256_add_epi32(sum, _mm256_blend_epi32(_mm256_setzero_si256(), lowTotal, 0xF0));
    Total = _mm256_permutevar8x32_epi32(sum, _mm256_set1_epi32(7));
    return _mm256_sub_epi32(sum, Inc);
}

// Sample indices I and fractions T of frames at Offset past Pos (offset + Pos's fraction within
// 32 bits).
VELOTONE_AVX2 inline void IndicesAndFractions(uint64_t Pos, __m256i Offset, __m256i& I, __m256i& T) noexcept
{
    const __m256i at = _mm256_add_epi32(Offset, _mm256_set1_epi32(static_cast<int32_t>(Pos & 32767)));
    I = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(Pos >> 15)), _mm256_srli_epi32(at, 15));
    T = _mm256_and_si256(at, _mm256_set1_epi32(32767));
}

// Whether the window Wave[I0 - 1] to Wave[I0 + 15] (I0 = the first frame's index) serves eight
// frames: their indices lie in I0..I0 + 14, the window within the wave.
VELOTONE_AVX2 inline bool WindowFits(uint32_t Frames, __m256i I, int64_t& I0) noexcept
{
    I0 = _mm256_cvtsi256_si32(I);
    return I0 >= 1 && _mm256_extract_epi32(I, 7) - I0 <= 14 && I0 + 15 < static_cast<int64_t>(Frames);
}

VELOTONE_AVX2 inline void WindowPairsAt(
    const int16_t* Wave, __m256i I, int64_t I0, __m256i& PairPI, __m256i& PairIN) noexcept
{
    WindowPairs(
        Wave, I0 - 1, _mm256_sub_epi32(I, _mm256_set1_epi32(static_cast<int32_t>(I0))), PairPI, PairIN);
}

// Increments from 2^28 on: sixteen of them would leave 32 bits.
inline constexpr uint32_t LargeIncrementBits = 0xF0000000u;

// A steady run whose increment changes from frame to frame (a vibrato): sixteen or eight frames
// at a time, from windows of the wave where their samples lie close together, else as
// InterpolateEight takes frames given one by one.
VELOTONE_AVX2 void InterpolateIncrements(const int16_t* Wave, uint32_t Frames, const RPlanRun& Run,
    const uint32_t* Incs, const float* Gains, uint32_t Count, float* Out) noexcept
{
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i large = _mm256_set1_epi32(static_cast<int32_t>(LargeIncrementBits));
    const __m256i frames = _mm256_set1_epi32(static_cast<int32_t>(Frames < INT32_MAX ? Frames : INT32_MAX));
    uint64_t pos = static_cast<uint64_t>(Run.Position);
    uint32_t k = 0;
    for (; k + 16 <= Count; k += 16) {
        const __m256i incA = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Incs + k));
        const __m256i incB = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Incs + k + 8));
        if (!_mm256_testz_si256(_mm256_or_si256(incA, incB), large))
            break;
        __m256i totalA, totalB;
        const __m256i offsetA = OffsetsOfEight(incA, totalA);
        const __m256i offsetB = _mm256_add_epi32(OffsetsOfEight(incB, totalB), totalA);
        __m256i iA, tA, iB, tB;
        IndicesAndFractions(pos, offsetA, iA, tA);
        IndicesAndFractions(pos, offsetB, iB, tB);
        __m256i pairPIA, pairINA, pairPIB, pairINB;
        int64_t a0 = 0, b0 = 0;
        if (WindowFits(Frames, iA, a0) && WindowFits(Frames, iB, b0)) {
            WindowPairsAt(Wave, iA, a0, pairPIA, pairINA);
            WindowPairsAt(Wave, iB, b0, pairPIB, pairINB);
        } else {
            // 64-bit loads from Wave[i - 2] on where every frame reads from sample 1 on (i > 1)
            // and its next sample lies inside the wave; else the eight-frame steps below.
            const __m256i regular
                = _mm256_and_si256(_mm256_and_si256(_mm256_cmpgt_epi32(iA, one), _mm256_cmpgt_epi32(iB, one)),
                    _mm256_cmpgt_epi32(frames, _mm256_add_epi32(iB, one)));
            if (_mm256_movemask_epi8(regular) != -1)
                break;
            alignas(32) int32_t at[16];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), iA);
            _mm256_store_si256(reinterpret_cast<__m256i*>(at + 8), iB);
            QuadPairs<2>(Wave, at, pairPIA, pairINA);
            QuadPairs<2>(Wave, at + 8, pairPIB, pairINB);
        }
        Combine16(pairPIA, pairINA, pairPIB, pairINB, tA, tB, _mm256_loadu_ps(Gains + k),
            _mm256_loadu_ps(Gains + k + 8), Out + k);
        pos += static_cast<uint32_t>(_mm256_cvtsi256_si32(_mm256_add_epi32(totalA, totalB)));
    }
    for (; k + 8 <= Count; k += 8) {
        const __m256i inc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Incs + k));
        if (!_mm256_testz_si256(inc, large)) {
            InterpolateEachIncrement(Wave, Frames, pos, Incs, Gains, k, k + 8, Out);
            continue;
        }
        __m256i total, i, t;
        IndicesAndFractions(pos, OffsetsOfEight(inc, total), i, t);
        pos += static_cast<uint32_t>(_mm256_cvtsi256_si32(total));
        int64_t i0 = 0;
        if (WindowFits(Frames, i, i0)) {
            __m256i pairPI, pairIN;
            WindowPairsAt(Wave, i, i0, pairPI, pairIN);
            _mm256_storeu_ps(Out + k, Combine8(pairPI, pairIN, t, _mm256_loadu_ps(Gains + k)));
            continue;
        }
        alignas(32) int32_t at[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
        InterpolateEight(Wave, Frames, at, i, _mm256_add_epi32(i, one), t, Gains + k, Out + k);
    }
    InterpolateEachIncrement(Wave, Frames, pos, Incs, Gains, k, Count, Out);
}

VELOTONE_AVX2 void InterpolateAvx2(
    const int16_t* Wave, uint32_t WaveFrames, const RFramePlan& P, uint32_t Count, float* Out) noexcept
{
    for (uint32_t r = 0; r < P.NumRuns; ++r) {
        const RPlanRun& run = P.Runs[r];
        const uint32_t end = run.First + run.Count < Count ? run.First + run.Count : Count;
        if (run.FrameIncs)
            InterpolateIncrements(Wave, WaveFrames, run, P.Inc + run.First, P.Gain + run.First,
                end - run.First, Out + run.First);
        else if (run.Steady)
            InterpolateSteady(Wave, WaveFrames, run, run.FrameGains ? P.Gain + run.First : nullptr,
                end - run.First, Out + run.First);
        else
            InterpolateFrames(Wave, WaveFrames, P, run.First, end, Out);
    }
}

VELOTONE_AVX2 inline void Transpose8(__m256 (&r)[8]) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// Per-lane filter settings kept in arrays and loaded into vectors after a change.
struct RLaneState {
    alignas(32) float A0[MaxFilterLanes];
    alignas(32) float B1[MaxFilterLanes];
    alignas(32) float B2[MaxFilterLanes];
    alignas(32) int32_t On[MaxFilterLanes]; // all bits set when the filter runs
    uint32_t Next[MaxFilterLanes]; // frame of the lane's next change, UINT32_MAX: none
    uint32_t Taken[MaxFilterLanes]; // changes applied so far
};

// Applies the changes due at frame K; returns the frame of the next one.
inline uint32_t ApplyChanges(RFilterLane* Lanes, int NumLanes, RLaneState& S, uint32_t K) noexcept
{
    uint32_t next = UINT32_MAX;
    for (int l = 0; l < NumLanes; ++l) {
        const RFilterLane& lane = Lanes[l];
        while (S.Next[l] == K) {
            const RFilterChange& c = lane.Changes[S.Taken[l]++];
            S.On[l] = c.On ? -1 : 0;
            S.A0[l] = lane.Linked ? c.A20 : c.A0;
            S.B1[l] = lane.Linked ? c.B21 : c.B1;
            S.B2[l] = lane.Linked ? c.B22 : c.B2;
            S.Next[l] = S.Taken[l] < lane.NumChanges ? lane.Changes[S.Taken[l]].Frame : UINT32_MAX;
        }
        next = S.Next[l] < next ? S.Next[l] : next;
    }
    return next;
}

// The lanes' settings into vectors; true when the filter runs in every lane in use.
template <int NV>
VELOTONE_AVX2 inline bool LoadCoefficients(const RLaneState& S, int UsedMask, __m256 (&A0)[NV],
    __m256 (&B1)[NV], __m256 (&B2)[NV], __m256 (&On)[NV]) noexcept
{
    int onBits = 0;
    for (int v = 0; v < NV; ++v) {
        A0[v] = _mm256_load_ps(S.A0 + 8 * v);
        B1[v] = _mm256_load_ps(S.B1 + 8 * v);
        B2[v] = _mm256_load_ps(S.B2 + 8 * v);
        On[v] = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(S.On + 8 * v)));
        onBits |= _mm256_movemask_ps(On[v]) << (8 * v);
    }
    return (onBits & UsedMask) == UsedMask;
}

// NV x 8 lanes side by side: frames are turned into vectors across the lanes by 8 x 8
// transposes, and each frame takes w := A0 x s - B1 x h0 - B2 x h1, s := w + 2 x h0 + h1. The
// NV recurrences are independent, so their latencies overlap.
template <int NV> VELOTONE_AVX2 void FilterLanes(RFilterLane* Lanes, int NumLanes, uint32_t Count) noexcept
{
    RLaneState st {};
    alignas(32) float h0[8 * NV] = {};
    alignas(32) float h1[8 * NV] = {};
    uint32_t nextChange = UINT32_MAX;
    for (int l = 0; l < NumLanes; ++l) {
        const RFilterLane& lane = Lanes[l];
        st.On[l] = lane.On ? -1 : 0;
        st.A0[l] = lane.A0;
        st.B1[l] = lane.B1;
        st.B2[l] = lane.B2;
        st.Next[l] = lane.NumChanges ? lane.Changes[0].Frame : UINT32_MAX;
        nextChange = st.Next[l] < nextChange ? st.Next[l] : nextChange;
        h0[l] = lane.Hist0;
        h1[l] = lane.Hist1;
    }
    const int usedMask = static_cast<int>((1u << NumLanes) - 1); // NumLanes <= 16
    __m256 a0[NV], b1[NV], b2[NV], on[NV], hist0[NV], hist1[NV];
    bool allOn = LoadCoefficients<NV>(st, usedMask, a0, b1, b2, on);
    for (int v = 0; v < NV; ++v) {
        hist0[v] = _mm256_load_ps(h0 + 8 * v);
        hist1[v] = _mm256_load_ps(h1 + 8 * v);
    }
    const __m256 two = _mm256_set1_ps(2.0f);
    alignas(32) float spare[8] = {}; // the rows of unused lanes

    for (uint32_t k0 = 0; k0 < Count; k0 += 8) {
        __m256 r[NV][8];
        for (int v = 0; v < NV; ++v) {
            for (int l = 0; l < 8; ++l)
                r[v][l] = 8 * v + l < NumLanes ? _mm256_loadu_ps(Lanes[8 * v + l].Samples + k0)
                                               : _mm256_setzero_ps();
            Transpose8(r[v]);
        }
        const uint32_t frames = Count - k0 < 8 ? Count - k0 : 8;
        for (uint32_t m = 0; m < frames; ++m) {
            if (k0 + m == nextChange) {
                nextChange = ApplyChanges(Lanes, NumLanes, st, k0 + m);
                allOn = LoadCoefficients<NV>(st, usedMask, a0, b1, b2, on);
            }
            for (int v = 0; v < NV; ++v) {
                const __m256 s = r[v][m];
                const __m256 w
                    = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(a0[v], s), _mm256_mul_ps(b1[v], hist0[v])),
                        _mm256_mul_ps(b2[v], hist1[v]));
                const __m256 y = _mm256_add_ps(_mm256_add_ps(w, _mm256_mul_ps(two, hist0[v])), hist1[v]);
                if (allOn) {
                    r[v][m] = y;
                    hist1[v] = hist0[v];
                    hist0[v] = w;
                } else {
                    r[v][m] = _mm256_blendv_ps(s, y, on[v]);
                    hist1[v] = _mm256_blendv_ps(hist1[v], hist0[v], on[v]);
                    hist0[v] = _mm256_blendv_ps(hist0[v], w, on[v]);
                }
            }
        }
        for (int v = 0; v < NV; ++v) {
            Transpose8(r[v]);
            for (int l = 0; l < 8; ++l)
                _mm256_storeu_ps(8 * v + l < NumLanes ? Lanes[8 * v + l].Samples + k0 : spare, r[v][l]);
        }
    }
    for (int v = 0; v < NV; ++v) {
        _mm256_store_ps(h0 + 8 * v, hist0[v]);
        _mm256_store_ps(h1 + 8 * v, hist1[v]);
    }
    for (int l = 0; l < NumLanes; ++l) {
        Lanes[l].Hist0 = h0[l];
        Lanes[l].Hist1 = h1[l];
    }
}

VELOTONE_AVX2 void FilterAvx2(RFilterLane* Lanes, int NumLanes, uint32_t Count) noexcept
{
    static_assert(MaxFilterLanes == 16);
    if (NumLanes > 8)
        FilterLanes<2>(Lanes, NumLanes, Count);
    else
        FilterLanes<1>(Lanes, NumLanes, Count);
}

VELOTONE_AVX2 void AccumulateAvx2(
    float* BufL, float* BufR, const float* S, float GainL, float GainR, uint32_t Count) noexcept
{
    const __m256 gl = _mm256_set1_ps(GainL);
    const __m256 gr = _mm256_set1_ps(GainR);
    uint32_t k = 0;
    for (; k + 8 <= Count; k += 8) {
        const __m256 s = _mm256_loadu_ps(S + k);
        _mm256_storeu_ps(BufL + k, _mm256_add_ps(_mm256_loadu_ps(BufL + k), _mm256_mul_ps(gl, s)));
        _mm256_storeu_ps(BufR + k, _mm256_add_ps(_mm256_loadu_ps(BufR + k), _mm256_mul_ps(gr, s)));
    }
    for (; k < Count; ++k) {
        BufL[k] += GainL * S[k];
        BufR[k] += GainR * S[k];
    }
}

const TVoiceKernels Avx2 { "avx2", InterpolateAvx2, FilterAvx2, AccumulateAvx2 };

} // namespace

const TVoiceKernels* Avx2Kernels() noexcept
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? &Avx2 : nullptr;
}

} // namespace velotone
