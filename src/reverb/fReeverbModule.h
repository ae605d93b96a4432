#pragma once
// TfReeverb: eight pairs of comb filters fed with the mono sum of the mix; the right comb of
// each pair is 23 samples longer than the left.
// [render] Process; [main] the setters (a change applies from the next frame that reads it).

#include <array>
#include <atomic>

#include "reverb/fReeverbFilter.h"

namespace velotone {

class TfReeverb {
public:
    TfReeverb();

    void SetWidth(float X); // X in 0..100
    void SetAmount(float X); // X in 0..100; 0 switches Process off entirely
    void SetRoomSize(float X); // X in 0..5
    float SampleRate() const { return fSampleRate; }
    void SetSampleRate(float X);

    void Mute();
    // Processes sampleframes frames of Left and Right in place. Nothing happens when the
    // amount is 0.
    void Process(float* Left, float* Right) noexcept;

    int sampleframes = 0;

private:
    void UpdateWet();
    void UpdateCombs();
    void ResizeCombs();

    float fSampleRate = 44100.0f;
    std::atomic<float> fGain { 0.0f };
    float fRoomSize = 0.0f;
    float fDamp = 0.0f;
    std::atomic<float> fWet { 0.0f };
    std::atomic<float> fWet1 { 0.0f };
    std::atomic<float> fWet2 { 0.0f };
    std::atomic<float> fDry { 0.0f };
    float fWidth = 0.0f;
    std::array<std::array<TComb, 2>, 8> fComb;
};

} // namespace velotone
