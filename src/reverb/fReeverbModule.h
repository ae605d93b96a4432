#pragma once
// TfReeverb: eight pairs of comb filters fed with the mono sum of the mix; the right comb of
// each pair is 23 samples longer than the left.
// [render] Process; [main] Width, Amount and RoomSize at any time (a change applies from the
// next frame that reads it); SampleRate and Mute only while the render cycle is stopped.

#include <array>
#include <atomic>

#include "reverb/fReeverbFilter.h"

namespace velotone {

// Comb lengths in cells at 44100 Hz, pair by pair: left, then right (left + 23).
inline constexpr int CombTunings[8][2] = {
    { 1116, 1139 },
    { 1188, 1211 },
    { 1277, 1300 },
    { 1356, 1379 },
    { 1422, 1445 },
    { 1491, 1514 },
    { 1557, 1580 },
    { 1617, 1640 },
};

// A pair of combs: element 0 feeds the left output, element 1 the right.
using TCombArray = std::array<TComb, 2>;

class TfReeverb {
public:
    TfReeverb(); // [main]
    TfReeverb(const TfReeverb&) = delete;
    TfReeverb& operator=(const TfReeverb&) = delete;

    void SetWidth(float X); // X in 0..100 [main]
    void SetAmount(float X); // X in 0..100; 0 switches Process off entirely [main]
    void SetRoomSize(float X); // X in 0..5: comb feedback 0.92..0.97 [main]
    float SampleRate() const { return fSampleRate; }
    void SetSampleRate(float X); // rescales the comb lengths [stopped]

    void Mute(); // clears all delay lines [stopped]
    // Processes sampleframes frames of Left and Right in place; both must hold at least
    // sampleframes values. Nothing happens when the amount is 0. The parameters are read once
    // per call: a change made meanwhile applies from the next block. [render]
    void Process(float* Left, float* Right) noexcept;
    // The same, frame by frame through TComb::Process: the reference Process is compared with.
    void ProcessByFrame(float* Left, float* Right) noexcept;

    const TComb& Comb(int Pair, int Side) const { return fComb[Pair][Side]; }
    float Gain() const { return fGain.load(std::memory_order_relaxed); }
    float Wet() const { return fWet.load(std::memory_order_relaxed); }
    float Wet1() const { return fWet1.load(std::memory_order_relaxed); }
    float Wet2() const { return fWet2.load(std::memory_order_relaxed); }
    float Dry() const { return fDry.load(std::memory_order_relaxed); }

    int sampleframes = 0; // frames per Process call; set to the block length at engine start

private:
    void UpdateWet();
    void UpdateCombs();
    void ResizeCombs();

    float fSampleRate = 44100.0f;
    std::atomic<float> fGain { 0.0f }; // input gain applied to (left + right)
    float fRoomSize = 0.0f; // feedback of every comb
    float fDamp = 0.0f;
    std::atomic<float> fWet { 0.0f };
    std::atomic<float> fWet1 { 0.0f }; // a side's own combs
    std::atomic<float> fWet2 { 0.0f }; // the other side's combs (crossfeed)
    std::atomic<float> fDry { 0.0f };
    float fWidth = 0.0f;
    std::array<TCombArray, 8> fComb;

    // Working memory of Process: a segment of frames, the 16 combs side by side (left combs
    // 0..7, then right combs). A segment is never longer than the shortest comb, so every cell
    // it reads was written before it. SegmentFrames is a multiple of four (4x4 transposes).
    static constexpr int Combs = 16;
    static constexpr int SegmentFrames = 256;
    alignas(32) float fIn[SegmentFrames] {};
    alignas(32) float fRows[Combs][SegmentFrames] {}; // each comb's cells of the segment in a row
    alignas(32) float fCells[SegmentFrames][Combs] {}; // the same by frame: read, then the new cells
    alignas(32) float fOut[SegmentFrames][Combs] {};
};

} // namespace velotone
