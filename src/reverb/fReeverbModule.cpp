/*
 * Runs a stereo reverb of eight comb pairs, a left and a right comb in each. The combs are fed the
 * gain-scaled sum of both channels, and their outputs are mixed back with cross-feed through the
 * wet and dry weights. The setters derive room size, width and the weights and push them into the
 * combs through UpdateCombs and UpdateWet; atomics carry the values that a running block reads.
 * Process loads these values once per block and runs all sixteen combs side by side in segments.
 * ProcessByFrame steps each comb sample by sample through TComb::Process.
 */
#include "reverb/fReeverbModule.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

namespace velotone {

namespace {
constexpr auto Relaxed = std::memory_order_relaxed;
} // namespace

// Each comb is first sized from its tuning at 44100 Hz, matching the rate set below.
TfReeverb::TfReeverb()
    : fComb { {
        { TComb(CombTunings[0][0]), TComb(CombTunings[0][1]) },
        { TComb(CombTunings[1][0]), TComb(CombTunings[1][1]) },
        { TComb(CombTunings[2][0]), TComb(CombTunings[2][1]) },
        { TComb(CombTunings[3][0]), TComb(CombTunings[3][1]) },
        { TComb(CombTunings[4][0]), TComb(CombTunings[4][1]) },
        { TComb(CombTunings[5][0]), TComb(CombTunings[5][1]) },
        { TComb(CombTunings[6][0]), TComb(CombTunings[6][1]) },
        { TComb(CombTunings[7][0]), TComb(CombTunings[7][1]) },
    } }
{
    fSampleRate = 44100.0f;
    fGain.store(0.05f, Relaxed);
    fWet.store(1.0f, Relaxed);
    fDry.store(0.5f, Relaxed);
    fRoomSize = 0.929f;
    fDamp = 0.05f;
    // UpdateCombs reads fRoomSize and fDamp, so both must be set before this call.
    UpdateCombs();
    fWidth = 0.8f;
    // UpdateWet reads fWidth and fWet, which are set just above.
    UpdateWet();
    Mute();
}

void TfReeverb::SetRoomSize(float X)
{
    // A setting of 0.9 gives 0.929, the constructor's feedback.
    fRoomSize = static_cast<float>(X * 0.01 + 0.92);
    UpdateCombs();
}

void TfReeverb::SetWidth(float X)
{
    // A setting of 80 gives 0.8, the constructor's width.
    fWidth = static_cast<float>(X * 0.01);
    UpdateWet();
}

void TfReeverb::SetAmount(float X)
{
    // A setting of 50 gives wet 0.5, dry 0.5 and input gain 0.08. A setting of 0 gives dry 1, and
    // both process paths then return at once.
    const float wet = static_cast<float>(X * 0.01);
    fWet.store(wet, Relaxed);
    fDry.store(1.0f - wet, Relaxed);
    fGain.store(static_cast<float>(wet * 0.1 + 0.03), Relaxed);
    UpdateWet();
}

void TfReeverb::SetSampleRate(float X)
{
    // Only the delay lengths follow the rate; TComb keeps its cells up to each new size.
    fSampleRate = X;
    ResizeCombs();
}

void TfReeverb::UpdateWet()
{
    const double wet = fWet.load(Relaxed);
    // With width 0.8 and wet 1, this gives wet1 0.9 and wet2 0.1. Width 1 removes the cross-feed
    // entirely.
    fWet1.store(static_cast<float>((fWidth * 0.5 + 0.5) * wet), Relaxed);
    fWet2.store(static_cast<float>((1.0 - fWidth) * 0.5 * wet), Relaxed);
}

void TfReeverb::UpdateCombs()
{
    for (TCombArray& pair : fComb) {
        for (TComb& comb : pair) {
            // Every comb gets the same feedback and damping.
            comb.SetFeedback(fRoomSize);
            comb.SetDamp(fDamp);
        }
    }
}

void TfReeverb::ResizeCombs()
{
    // For example, a tuning of 1000 samples at 48000 Hz scales to 1088.4 and rounds to 1088.
    const float scale = fSampleRate / 44100.0f;
    for (int pair = 0; pair < 8; ++pair) {
        for (int side = 0; side < 2; ++side)
            fComb[pair][side].SetBufferSize(
                static_cast<int>(std::nearbyint(CombTunings[pair][side] * scale)));
    }
}

void TfReeverb::Mute()
{
    for (TCombArray& pair : fComb) {
        for (TComb& comb : pair)
            comb.Mute();
    }
}

void TfReeverb::ProcessByFrame(float* Left, float* Right) noexcept
{
    // With wet at 0, the dry weight from SetAmount is 1, so the untouched block is already the
    // result. The combs do not advance.
    if (fWet.load(Relaxed) == 0.0f)
        return;
    for (int k = 0; k < sampleframes; ++k) {
        // Both channels share one mono input. Left combs use index 0 and right combs use index 1.
        const float in = (Left[k] + Right[k]) * fGain.load(Relaxed);
        float outL = 0.0f;
        float outR = 0.0f;
        for (TCombArray& pair : fComb) {
            outL += pair[0].Process(in);
            outR += pair[1].Process(in);
        }
        // These weights are loaded again for every frame, so a change takes effect from the next
        // frame.
        const float wet1 = fWet1.load(Relaxed);
        const float wet2 = fWet2.load(Relaxed);
        const float dry = fDry.load(Relaxed);
        Left[k] = outL * wet1 + outR * wet2 + Left[k] * dry;
        Right[k] = outR * wet1 + outL * wet2 + Right[k] * dry;
    }
}

namespace {

// Zero or a denormal becomes exact 0 (see TComb::Process).
inline float Flushed(float X) noexcept
{
    // The exponent mask lets infinities and NaNs pass; only zeros and denormals become 0.
    return (std::bit_cast<uint32_t>(X) & 0x7F800000u) != 0 ? X : 0.0f;
}

// Copies a block of Rows x Columns floats from Src (Rows rows, SrcStride apart) into Dst
// transposed (Columns rows, DstStride apart), four by four; Rows and Columns are rounded up to
// multiples of four, and every row read or written must be 16-byte aligned.
void Transpose(const float* Src, int SrcStride, float* Dst, int DstStride, int Rows, int Columns) noexcept
{
    for (int r = 0; r < Rows; r += 4)
        for (int c = 0; c < Columns; c += 4) {
            const float* from = Src + static_cast<std::ptrdiff_t>(r) * SrcStride + c;
            __m128 a = _mm_load_ps(from);
            __m128 b = _mm_load_ps(from + SrcStride);
            __m128 d = _mm_load_ps(from + 2 * SrcStride);
            __m128 e = _mm_load_ps(from + 3 * SrcStride);
            // The macro transposes the four registers in place, turning four rows of four into
            // four columns.
            _MM_TRANSPOSE4_PS(a, b, d, e);
            float* to = Dst + static_cast<std::ptrdiff_t>(c) * DstStride + r;
            _mm_store_ps(to, a);
            _mm_store_ps(to + DstStride, b);
            _mm_store_ps(to + 2 * DstStride, d);
            _mm_store_ps(to + 3 * DstStride, e);
        }
}

} // namespace

// Each frame takes, comb by comb, exactly the steps of TComb::Process; the combs are
// independent of one another within a frame, so they run side by side (16 lanes). The cells a
// segment reads are fetched first and the ones it writes stored afterwards.
void TfReeverb::Process(float* Left, float* Right) noexcept
{
    if (fWet.load(Relaxed) == 0.0f)
        return;
    TComb* combs[Combs];
    // A segment is at most as long as the shortest delay line. Each cell is then read and written
    // at most once per segment, so fetching all cells first cannot miss a value written in the
    // same segment.
    int shortest = SegmentFrames;
    for (int pair = 0; pair < 8; ++pair) {
        combs[pair] = &fComb[pair][0];
        combs[8 + pair] = &fComb[pair][1];
    }
    for (TComb* comb : combs)
        shortest = std::min(shortest, comb->fBufferSize);
    // A comb with an empty delay line cannot be batched, so the frame-by-frame path handles the
    // block.
    if (shortest < 1) {
        ProcessByFrame(Left, Right);
        return;
    }

    // These values are read once per block, so a setter's change applies from the next block.
    const float gain = fGain.load(Relaxed);
    const float wet1 = fWet1.load(Relaxed);
    const float wet2 = fWet2.load(Relaxed);
    const float dry = fDry.load(Relaxed);
    alignas(32) float feedback[Combs], dampA[Combs], dampB[Combs], store[Combs];
    for (int c = 0; c < Combs; ++c) {
        feedback[c] = combs[c]->fFeedback.load(Relaxed);
        dampA[c] = combs[c]->fDampA.load(Relaxed);
        dampB[c] = combs[c]->fDampB.load(Relaxed);
        // The low-pass states are held locally for the whole block and written back to the combs
        // at the end.
        store[c] = combs[c]->fFilterStore;
    }

    for (int first = 0; first < sampleframes; first += shortest) {
        const int frames = std::min(shortest, sampleframes - first);
        float* const left = Left + first;
        float* const right = Right + first;
        for (int k = 0; k < frames; ++k)
            fIn[k] = (left[k] + right[k]) * gain;

        // The cells of the segment, in two pieces where the delay line wraps.
        for (int c = 0; c < Combs; ++c) {
            const TComb& comb = *combs[c];
            // For example, with size 1000, index 990 and 32 frames, cells 990 to 999 fill the
            // first 10 entries and cells 0 to 21 fill the rest.
            const int before = std::min(frames, comb.fBufferSize - comb.fBufferIndex);
            std::memcpy(fRows[c], comb.fBuffer.data() + comb.fBufferIndex, sizeof(float) * before);
            std::memcpy(fRows[c] + before, comb.fBuffer.data(), sizeof(float) * (frames - before));
        }
        // This turns one row per comb into one row per frame, so the inner loop walks the combs of
        // a frame contiguously.
        Transpose(&fRows[0][0], SegmentFrames, &fCells[0][0], Combs, Combs, frames);

        for (int k = 0; k < frames; ++k) {
            const float in = fIn[k];
            for (int c = 0; c < Combs; ++c) {
                // These are the steps of TComb::Process: the output is flushed, the low-pass is
                // flushed only in its state, and the unflushed feedback goes back into the cell.
                const float out = Flushed(fCells[k][c]);
                const float filtered = out * dampB[c] + store[c] * dampA[c];
                store[c] = Flushed(filtered);
                fOut[k][c] = out;
                fCells[k][c] = filtered * feedback[c] + in;
            }
        }

        Transpose(&fCells[0][0], Combs, &fRows[0][0], SegmentFrames, frames, Combs);
        for (int c = 0; c < Combs; ++c) {
            TComb& comb = *combs[c];
            const int before = std::min(frames, comb.fBufferSize - comb.fBufferIndex);
            std::memcpy(comb.fBuffer.data() + comb.fBufferIndex, fRows[c], sizeof(float) * before);
            std::memcpy(comb.fBuffer.data(), fRows[c] + before, sizeof(float) * (frames - before));
            // In the example above, the index becomes 22. Without a wrap, the index advances by
            // frames and resets to 0 when it reaches the size exactly.
            comb.fBufferIndex = frames - before > 0 ? frames - before : comb.fBufferIndex + frames;
            if (comb.fBufferIndex >= comb.fBufferSize)
                comb.fBufferIndex = 0;
        }

        // Four frames side by side: each side's combs summed in the same order as below.
        int k = 0;
        const __m128 w1 = _mm_set1_ps(wet1), w2 = _mm_set1_ps(wet2), d = _mm_set1_ps(dry);
        for (; k + 4 <= frames; k += 4) {
            __m128 sum[2] = { _mm_setzero_ps(), _mm_setzero_ps() };
            for (int c = 0; c < Combs; c += 4) {
                __m128 o0 = _mm_load_ps(&fOut[k][c]);
                __m128 o1 = _mm_load_ps(&fOut[k + 1][c]);
                __m128 o2 = _mm_load_ps(&fOut[k + 2][c]);
                __m128 o3 = _mm_load_ps(&fOut[k + 3][c]);
                // After the transpose, o0 to o3 each hold one comb's outputs for frames k to k+3.
                _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
                // Combs 0 to 7 are the left side and 8 to 15 the right. Adding one comb at a time
                // keeps the same summation order as the scalar loop, so both paths round alike.
                __m128& side = sum[c / 8];
                side = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(side, o0), o1), o2), o3);
            }
            // The caller's channel buffers need not be aligned, unlike the internal arrays.
            const __m128 l = _mm_loadu_ps(left + k);
            const __m128 r = _mm_loadu_ps(right + k);
            _mm_storeu_ps(left + k,
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(sum[0], w1), _mm_mul_ps(sum[1], w2)), _mm_mul_ps(l, d)));
            _mm_storeu_ps(right + k,
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(sum[1], w1), _mm_mul_ps(sum[0], w2)), _mm_mul_ps(r, d)));
        }
        // The frames left over when a segment is not a multiple of four are summed one at a time.
        for (; k < frames; ++k) {
            float outL = 0.0f;
            float outR = 0.0f;
            for (int pair = 0; pair < 8; ++pair) {
                outL += fOut[k][pair];
                outR += fOut[k][8 + pair];
            }
            left[k] = outL * wet1 + outR * wet2 + left[k] * dry;
            right[k] = outR * wet1 + outL * wet2 + right[k] * dry;
        }
    }
    // The low-pass states are written back only here, once every segment of the block is done.
    for (int c = 0; c < Combs; ++c)
        combs[c]->fFilterStore = store[c];
}

} // namespace velotone
