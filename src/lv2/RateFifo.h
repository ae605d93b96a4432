#pragma once
// TRateFifo: the plugin's output queue. The engine's blocks (44,100 Hz) go in whole; the host
// takes any number of frames at its own rate. At 44,100 Hz the frames pass unchanged; at any
// other rate a streaming libsoxr converter sits in front of the queue. The queue starts with
// a fixed amount of silence, chosen so that it never runs dry while the engine renders a block
// only once every event of that block has arrived; that silence and the converter's delay are
// the latency the plugin reports.
//
// Threads: Setup on the host's instantiation thread [main]; Push and Pop on its audio thread
// [audio], which they never block: no allocation, no lock, no I/O.

#include <cstdint>
#include <vector>

struct soxr;

namespace velotone {

class TRateFifo {
public:
    TRateFifo();
    ~TRateFifo();
    TRateFifo(const TRateFifo&) = delete;
    TRateFifo& operator=(const TRateFifo&) = delete;

    // Sizes the queue for engine blocks of BlockFrames frames and a host at HostRate, sets up the
    // converter when HostRate is not 44,100 Hz (warmed up with silence, so that it has reached its
    // working sizes before the audio thread uses it) and fills the queue with the starting
    // silence. False when the converter cannot be created (logged).
    bool Setup(uint32_t HostRate, uint32_t BlockFrames);

    // [audio] One engine block (BlockFrames frames per channel).
    void Push(const float* Left, const float* Right) noexcept;
    // [audio] Frames frames of silence at the host's rate, straight into the queue.
    void PushSilence(uint32_t Frames) noexcept;
    // [audio] Frames frames at the host's rate, at most BlockFrames * HostRate / 44,100 + 1 per
    // call; silence for what the queue lacks (never, used as the plugin uses it).
    void Pop(float* Left, float* Right, uint32_t Frames) noexcept;

    // Host frames between an engine frame's place in the host's time line and the moment it is
    // heard: the starting silence plus the converter's delay, rounded to a whole frame.
    uint32_t Latency() const { return LatencyFrames; }
    bool Converting() const { return Resampler != nullptr; }
    // [audio] Frames the host took that the queue did not hold (a fault: zero in every test).
    uint64_t Shortfall() const { return Missing; }

private:
    void Convert(const float* Left, const float* Right, uint32_t Frames) noexcept;
    bool WarmUp(uint32_t HostRate);
    void Release();

    soxr* Resampler = nullptr;
    uint32_t BlockFrames = 0;
    std::vector<float> Queue; // interleaved L/R frames at the host's rate
    uint32_t Head = 0, Count = 0, Capacity = 0; // a ring of Capacity frames
    std::vector<float> Scratch; // the converter's output before it joins the ring
    uint32_t LatencyFrames = 0;
    uint64_t Missing = 0;
};

// The host frame, counted from an engine's start, by which every event of engine block Index
// has arrived: the first host frame whose engine frame lies past the block.
uint64_t BlockDueFrame(uint64_t Index, uint32_t BlockFrames, uint32_t HostRate);
// The engine frame (44,100 Hz) of host frame Frame, counted from the engine's start.
uint64_t EngineFrameOf(uint64_t Frame, uint32_t HostRate);

} // namespace velotone
