#pragma once
// The control side of a voice over a run of frames: envelopes, LFOs, pitch, filter coefficients
// and read positions, written out per frame (read index, next index, fraction, gain) for the
// sample kernels, which then only interpolate, filter and add. [render]
//
// Frame by frame the planner takes exactly the steps of RenderVoiceReference. Where it can show
// that the coming frames change nothing but counters (no envelope stage or table step, no LFO
// value change that anything reads, no delay ending, the wheel settled, no loop point or sample
// end near), it skips them in one go: the pitch, filter and gain of such frames are those of the
// frame before, because they are computed from the same values. Where only the pitch's inputs
// must hold, the envelopes (and an LFO that reaches only the volume) take their exact steps
// inside such a stretch, their gains written frame by frame; a fast vibrato that alone moves the
// pitch steps inside it too, each new increment from a table of factors per depth, and the
// stretch goes to the kernels as one run with an increment per frame (written a table entry's
// frames at a time), not as frames given one by one. Every source works out the frames until it
// may change again only once it has changed.

#include <cstdint>

#include "engine/EngineState.h"

namespace velotone {

inline constexpr uint32_t PlanChunkFrames = 256; // frames planned and rendered at a time

// A change of a voice's low-pass filter at a frame: from that frame on (included) the filter is
// FilterOn with these coefficients. A and B are the two samples of a stereo pair.
struct RFilterChange {
    uint32_t Frame; // within the chunk
    bool On;
    float A0, B1, B2; // the voice's own sample
    float A20, B21, B22; // the linked sample
};

// Consecutive frames of a chunk. A steady run reads from Position onward by Inc per frame (or,
// FrameIncs, by the plan's Inc[k] from frame k to frame k + 1), never at sample 0, a loop point
// or the sample end, with one gain or (FrameGains) the gains of the plan's Gain array; the frames
// of any other run are given one by one in the plan's arrays.
struct RPlanRun {
    uint32_t First; // within the chunk
    uint32_t Count;
    bool Steady;
    bool FrameGains; // steady: the gain of each frame is in Gain[]
    bool FrameIncs; // steady: the increment after each frame is in Inc[]
    uint32_t Inc; // steady, not FrameIncs: added to the position per frame (IncFixed as unsigned)
    int64_t Position; // steady: position of the first frame, 32768 per sample
    float Gain; // steady
};

// The per-frame values of one voice for one chunk.
struct RFramePlan {
    RPlanRun Runs[PlanChunkFrames] {};
    uint32_t NumRuns = 0;
    // Frames of the runs that are not steady, at their index in the chunk.
    int32_t Index[PlanChunkFrames] {}; // i: the sample read at the frame (0 with Fraction 0: Wave[0])
    int32_t Next[PlanChunkFrames] {}; // n: the sample after it (LoopStart at the loop end)
    int32_t Fraction[PlanChunkFrames] {}; // t: 0..32767
    // g: volume envelope x modulation LFO gain x vibrato LFO gain. Eight spare entries after the
    // chunk's take the planner's whole-vector stores.
    float Gain[PlanChunkFrames + 8] {};
    uint32_t Inc[PlanChunkFrames + 8] {}; // FrameIncs runs: added to the position after the frame
    uint32_t Frames = 0; // frames that sound: the voice ended before frame Frames when Ended
    bool Ended = false;
    // The filter as the chunk starts, then its changes in frame order.
    bool FilterOn = false;
    float A0 = 0, B1 = 0, B2 = 0, A20 = 0, B21 = 0, B22 = 0;
    uint32_t NumChanges = 0;
    RFilterChange Changes[PlanChunkFrames] {};
};

// Factors of the LFO table's entries for the depths met lately, one row per kind and depth, each
// factor worked out the first time a voice needs it: the pitch factor 2^(Sine[j] x Depth / 1200)
// and the volume factor 10^(Sine[j] x Depth / 200). Most voices of a song share a few depths,
// and an LFO changes its value every few frames. One per rendering thread.
class TLfoFactors {
public:
    enum EKind : uint8_t { Pitch = 0, Volume = 1 };
    static constexpr int Rows = 8;
    static constexpr uint32_t Entries = 2000;
    // Starts a new set of rows for one voice: rows taken since stay until the next Begin.
    void Begin() noexcept { Held = 0; }
    // The row of Kind and Depth (its factors NaN until worked out), taking the oldest row not
    // held when it is new.
    float* Row(EKind Kind, float Depth) noexcept;

private:
    uint32_t Held = 0; // bit r: row r was given out since Begin
    uint32_t DepthBits[Rows] {};
    uint8_t Kinds[Rows] {};
    bool Used[Rows] {};
    int Oldest = 0;
    float Factors[Rows][Entries] {};
};

// What the planner needs of the block.
struct RPlanBlock {
    const float* WheelValues = nullptr; // mod-wheel depth per block frame; nullptr: WheelConst
    float WheelConst = 0.0f;
    uint32_t WheelSettled = 0; // first block frame from which WheelValues stay the same
    float EndThreshold = 0.02f;
    TLfoFactors* Lfo = nullptr; // nullptr: every factor is worked out
};

// Plans one voice frame by frame. Load it at the start of the block, call Plan for consecutive
// chunks, then Store. Plan may call ReleaseVoice. [render]
class TVoicePlanner {
public:
    void Load(TEngine& E, RVoice& V, const RPlanBlock& B) noexcept;
    // Plans Count (at most PlanChunkFrames) frames from block frame First into P.
    void Plan(uint32_t First, uint32_t Count, RFramePlan& P) noexcept;
    // Writes the state back into the voice (not the filter history, which the kernels own).
    void Store() noexcept;
    bool Ended() const noexcept { return HasEnded; }

private:
    struct RQuiet;
    struct RRun;
    struct RDue;
    void LoadRun() noexcept;
    void StoreRun() noexcept;
    bool Frame(uint32_t BlockFrame, uint32_t At, RFramePlan& P) noexcept; // false: the voice ends
    // Step A after the release check, by the key-down rules when Held; false: the voice ends.
    bool StepVolumeEnvelope(RVoiceFrame& S, bool Held) const noexcept;
    uint32_t QuietFrames(uint32_t BlockFrame, RQuiet& Q) const noexcept;
    bool LfoQuiet(const RLfo& L, const RLfoState& S, bool Consumed, uint64_t& N, bool& Step,
        bool& Advance) const noexcept;
    // Frames during which the volume envelope's level stays (0: it moves now), and which of its
    // counters count down meanwhile.
    uint64_t EnvelopeSteadyFrames(const RVoiceFrame& S, bool& CountDecay, bool& CountRelease) const noexcept;
    uint64_t ModEnvSteadyFrames(
        const RVoiceFrame& S, bool Held, bool& CountDecay, bool& CountRelease) const noexcept;
    bool SkipQuiet(RQuiet& Q, uint32_t At, RFramePlan& P) noexcept; // false: the voice ends
    // The steps of one frame that the frame-by-frame path and the modulation runs share.
    bool StepModEnvelope(RVoiceFrame& S, bool Held) const noexcept;
    // With Gains, the volume factors come from that row of TLfoFactors.
    bool StepVibratoLfo(RVoiceFrame& S, uint32_t& Index, float* Gains) const noexcept;
    bool StepModLfo(RVoiceFrame& S, bool& FilterMoved, float* Gains) const noexcept;
    float WheelIncrement(const RVoiceFrame& S, float Depth) const noexcept;
    static void SetIncrement(RVoiceFrame& S, float F) noexcept;
    void UpdatePitch(RVoiceFrame& S, float Depth, bool PitchModulated) const noexcept;
    // UpdatePitch when the vibrato alone moves the pitch (VibratoOnly), its value Sine[VibIndex].
    void UpdateVibratoPitch(RVoiceFrame& S, float Depth, uint32_t VibIndex, float* Factors) const noexcept;
    bool ReadPosition(RVoiceFrame& S, int32_t& Index, int32_t& Next) const noexcept;
    bool StartRun(uint32_t BlockFrame, uint32_t MaxFrames, RRun& R) const noexcept;
    bool StepInsideSources(
        RVoiceFrame& S, const RRun& R, uint32_t Frame, float* ModGains, RFramePlan& P) const noexcept;
    uint64_t InsideSourcesHoldUntil(
        RVoiceFrame& S, const RRun& R, RDue& D, uint32_t MaxFrames) const noexcept;
    void CountInsideSourcesDown(RVoiceFrame& S, const RRun& R, const RDue& D, uint32_t Frames) const noexcept;
    void MoveOutsideSourcesOn(
        RVoiceFrame& S, const RRun& R, const RDue& D, uint32_t Frames, bool VibratoOutside) const noexcept;
    uint64_t OutsideSourcesHoldUntil(
        RVoiceFrame& S, const RRun& R, RDue& D, uint32_t MaxFrames, bool VibratoOutside) const noexcept;
    uint32_t QuietStretch(RVoiceFrame& S, const RRun& R, RDue& D, uint32_t At, uint32_t MaxFrames,
        float* ModGains, RFramePlan& P, bool& FrameGains, bool& Ended) const noexcept;
    void VibratoFrame(
        RVoiceFrame& S, uint32_t At, float Depth, float* Factors, float* Gains, RFramePlan& P) const noexcept;
    uint32_t VibratoFrames(RVoiceFrame& S, uint32_t At, uint32_t Count, int64_t Bound, float Depth,
        float* Factors, float* Gains, RFramePlan& P) const noexcept;
    uint32_t VibratoPitchFrames(RVoiceFrame& S, uint32_t At, uint32_t Count, int64_t Bound, float Depth,
        float* Factors, RFramePlan& P) const noexcept;
    uint32_t VibratoStretch(RVoiceFrame& S, const RRun& R, RDue& D, uint32_t At, uint32_t MaxFrames,
        float Depth, float* Factors, float* Gains, float* ModGains, RFramePlan& P,
        bool& Ended) const noexcept;
    uint32_t ModulationRun(
        uint32_t BlockFrame, uint32_t At, uint32_t MaxFrames, RFramePlan& P, bool& Ended) noexcept;
    void UpdateFilter(
        RVoiceFrame& S, uint32_t At, RFramePlan& P) const noexcept; // step F when its flag is set
    bool LfoConsumed(bool ToPitchOn, float ToPitch, bool OtherUse, uint8_t WheelId) const noexcept;

    TEngine* E = nullptr;
    RVoice* V = nullptr;
    const float* DecayTable = nullptr;
    const float* StepTable = nullptr;
    const float* SineTable = nullptr;
    const float* CutoffTable = nullptr;
    RPlanBlock Block;
    bool HasEnded = false;

    // Fixed for the block.
    uint32_t StopAt = 0;
    double CurInc = 0.0;
    RVolumeEnvelope VolEnv;
    RModEnvelope ModEnv;
    RLfo VibLfo;
    RLfo ModLfo;
    RFilter Filter;
    bool WheelOn = false;
    uint8_t WheelLfo = 0;
    bool Stereo = false;
    int64_t EndPos = 0;
    int32_t LoopStart = 0, LoopEnd = 0, LoopJump = 0;
    bool SustainPedal = false; // the channel's pedal, as ReleaseVoice will see it

    // Changing from frame to frame: the voice's own record (copied whole, so that the busiest
    // loops can work on a copy that the compiler keeps in registers), and its State, which only
    // ReleaseVoice changes.
    RVoiceFrame St;
    uint8_t State = 0;
};

} // namespace velotone
