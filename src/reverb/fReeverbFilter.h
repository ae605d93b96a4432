#pragma once
// TComb: one feedback comb filter with a one-pole low-pass in its feedback path.
// [render] Process; [main] setters only while the engine is stopped or as single stores.

#include <vector>

namespace velotone {

class TComb {
public:
    explicit TComb(int BS);

    float Damp() const { return fDamp; }
    void SetDamp(float X); // fDampA := X, fDampB := 1 - X; fDamp is left as it was
    float Feedback() const { return fFeedback; }
    void SetFeedback(float X) { fFeedback = X; }
    int BufferSize() const { return fBufferSize; }
    void SetBufferSize(int Value); // resizes the delay line, keeps cells up to the new size

    void Mute(); // clears the delay line
    float Process(float Input) noexcept; // one sample; the delay is BufferSize samples

private:
    float fFeedback = 0.0f;
    float fFilterStore = 0.0f;
    float fDampA = 0.0f;
    float fDampB = 0.0f;
    std::vector<float> fBuffer;
    int fBufferSize = 0;
    int fBufferIndex = 0;
    float fDamp = 0.0f;
};

} // namespace velotone
