#pragma once
// TComb: one feedback comb filter with a one-pole low-pass in its feedback path.
// [render] Process; [main] Feedback and Damp at any time (single relaxed stores that apply from
// the next sample), BufferSize and Mute only while the render cycle is stopped.

#include <atomic>
#include <vector>

namespace velotone {

class TComb {
public:
    explicit TComb(int BS); // [main]
    TComb(const TComb&) = delete;
    TComb& operator=(const TComb&) = delete;

    float Damp() const { return fDamp; }
    void SetDamp(float X); // fDampA := X, fDampB := 1 - X; fDamp is left as it was
    float Feedback() const { return fFeedback.load(std::memory_order_relaxed); }
    void SetFeedback(float X) { fFeedback.store(X, std::memory_order_relaxed); }
    int BufferSize() const { return fBufferSize; }
    void SetBufferSize(int Value); // resizes the delay line, keeps cells up to the new size

    void Mute(); // clears the delay line; the low-pass state and the index stay
    float Process(float Input) noexcept; // one sample; the delay is BufferSize samples

private:
    friend class TfReeverb; // runs the combs of a block side by side

    std::atomic<float> fFeedback { 0.0f };
    float fFilterStore = 0.0f;
    std::atomic<float> fDampA { 0.0f }; // weight of the previous low-pass state
    std::atomic<float> fDampB { 0.0f }; // weight of the delayed sample
    std::vector<float> fBuffer;
    int fBufferSize = 0;
    int fBufferIndex = 0;
    float fDamp = 0.0f;
};

} // namespace velotone
