#include "reverb/fReeverbModule.h"

#include <cmath>

namespace velotone {

namespace {
constexpr auto Relaxed = std::memory_order_relaxed;
} // namespace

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
    UpdateCombs();
    fWidth = 0.8f;
    UpdateWet();
    Mute();
}

void TfReeverb::SetRoomSize(float X)
{
    fRoomSize = static_cast<float>(X * 0.01 + 0.92);
    UpdateCombs();
}

void TfReeverb::SetWidth(float X)
{
    fWidth = static_cast<float>(X * 0.01);
    UpdateWet();
}

void TfReeverb::SetAmount(float X)
{
    const float wet = static_cast<float>(X * 0.01);
    fWet.store(wet, Relaxed);
    fDry.store(1.0f - wet, Relaxed);
    fGain.store(static_cast<float>(wet * 0.1 + 0.03), Relaxed);
    UpdateWet();
}

void TfReeverb::SetSampleRate(float X)
{
    fSampleRate = X;
    ResizeCombs();
}

void TfReeverb::UpdateWet()
{
    const double wet = fWet.load(Relaxed);
    fWet1.store(static_cast<float>((fWidth * 0.5 + 0.5) * wet), Relaxed);
    fWet2.store(static_cast<float>((1.0 - fWidth) * 0.5 * wet), Relaxed);
}

void TfReeverb::UpdateCombs()
{
    for (TCombArray& pair : fComb) {
        for (TComb& comb : pair) {
            comb.SetFeedback(fRoomSize);
            comb.SetDamp(fDamp);
        }
    }
}

void TfReeverb::ResizeCombs()
{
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

void TfReeverb::Process(float* Left, float* Right) noexcept
{
    if (fWet.load(Relaxed) == 0.0f)
        return;
    for (int k = 0; k < sampleframes; ++k) {
        const float in = (Left[k] + Right[k]) * fGain.load(Relaxed);
        float outL = 0.0f;
        float outR = 0.0f;
        for (TCombArray& pair : fComb) {
            outL += pair[0].Process(in);
            outR += pair[1].Process(in);
        }
        const float wet1 = fWet1.load(Relaxed);
        const float wet2 = fWet2.load(Relaxed);
        const float dry = fDry.load(Relaxed);
        Left[k] = outL * wet1 + outR * wet2 + Left[k] * dry;
        Right[k] = outR * wet1 + outL * wet2 + Right[k] * dry;
    }
}

} // namespace velotone
