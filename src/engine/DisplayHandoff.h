#pragma once
// The figures the render cycle hands to the main window about four times a second: the left
// and right levels, the voices sounding on each track, and one-off notices (the idle rule's
// status text, a channel's volume change). The render side never waits: it publishes into
// atomics (a sequence lock for the figures) and the main thread polls and applies them.

#include <array>
#include <atomic>
#include <cstdint>

#include "engine/SynthConstants.h"

namespace velotone {

// Levels and voice counts of one display update.
struct TDisplaySnapshot {
    int32_t LeftLevel = 0; // mean of the last four block peaks, percent of 32767; above 100 when clipping
    int32_t RightLevel = 0;
    std::array<int32_t, NumChannels> TrackVoices {}; // [track - 1]; a stereo voice counts once
    int32_t ActiveVoices = 0; // as the block counted them: a stereo voice counts twice
    bool RecentMidi = false; // a block had queued MIDI events within the last 2000 ms
    uint32_t Serial = 0; // counts the updates published so far
};

// The block peaks of the last four display updates and the levels drawn from them. [render]
class TPeakHistory {
public:
    void Clear() noexcept
    {
        HistoryL.fill(0);
        HistoryR.fill(0);
        Index = 0;
    }
    // Stores one block's peaks and returns the new levels in Snapshot.
    void Add(int32_t PeakL, int32_t PeakR, TDisplaySnapshot& Snapshot) noexcept
    {
        HistoryL[Index] = PeakL;
        HistoryR[Index] = PeakR;
        Index = Index == 3 ? 0 : Index + 1;
        Snapshot.LeftLevel = Level(HistoryL);
        Snapshot.RightLevel = Level(HistoryR);
    }

private:
    // (sum div 4) * 100 div 32767, truncating; summed in 64 bits because peaks of an
    // overdriven mix may be large enough to overflow 32.
    static int32_t Level(const std::array<int32_t, 4>& History) noexcept
    {
        int64_t sum = 0;
        for (int32_t peak : History)
            sum += peak;
        return static_cast<int32_t>(sum / 4 * 100 / 32767);
    }

    std::array<int32_t, 4> HistoryL {}, HistoryR {};
    uint16_t Index = 0; // next slot, 0..3
};

// Status texts the render cycle may ask the window to show.
enum class TStatusNotice : uint8_t { None = 0, BuffersCleared = 1 };
inline constexpr const char* BuffersClearedText = "Reset - all buffers cleared";

class TDisplayHandoff {
public:
    TDisplayHandoff() noexcept
    {
        for (auto& volume : Volume)
            volume.store(-1, std::memory_order_relaxed);
    }

    // [render] Publishes new figures; never blocks. A sequence lock without fences: the odd
    // count is stored first, every field with release order (so a reader that sees a new field
    // also sees the odd count), then the even count.
    void Publish(const TDisplaySnapshot& S) noexcept
    {
        const uint32_t seq = Sequence.load(std::memory_order_relaxed);
        Sequence.store(seq + 1, std::memory_order_relaxed); // odd: writing
        Left.store(S.LeftLevel, std::memory_order_release);
        Right.store(S.RightLevel, std::memory_order_release);
        for (int t = 0; t < NumChannels; ++t)
            Tracks[t].store(S.TrackVoices[t], std::memory_order_release);
        Voices.store(S.ActiveVoices, std::memory_order_release);
        Recent.store(S.RecentMidi, std::memory_order_release);
        Sequence.store(seq + 2, std::memory_order_release);
    }

    // [main] Copies the latest figures into S; false when nothing new was published since the
    // last successful take (or an update is being written right now: try at the next poll).
    bool Take(TDisplaySnapshot& S) noexcept
    {
        const uint32_t before = Sequence.load(std::memory_order_acquire);
        if ((before & 1) != 0 || before == LastTaken)
            return false;
        TDisplaySnapshot copy;
        copy.LeftLevel = Left.load(std::memory_order_acquire);
        copy.RightLevel = Right.load(std::memory_order_acquire);
        for (int t = 0; t < NumChannels; ++t)
            copy.TrackVoices[t] = Tracks[t].load(std::memory_order_acquire);
        copy.ActiveVoices = Voices.load(std::memory_order_acquire);
        copy.RecentMidi = Recent.load(std::memory_order_acquire);
        if (Sequence.load(std::memory_order_relaxed) != before)
            return false;
        LastTaken = before;
        copy.Serial = before / 2;
        S = copy;
        return true;
    }

    // [render] Asks for a status text.
    void PostStatus(TStatusNotice Notice) noexcept { Status.store(Notice, std::memory_order_release); }
    // [main] The status text asked for since the last call, or None.
    TStatusNotice TakeStatus() noexcept
    {
        return Status.exchange(TStatusNotice::None, std::memory_order_acquire);
    }

    // [render] A channel's volume (controller 7 value) for the window's volume column.
    void PostChannelVolume(int Channel, uint8_t Value) noexcept
    {
        if (Channel >= 0 && Channel < NumChannels)
            Volume[Channel].store(Value, std::memory_order_release);
    }
    // [main] The volume posted for Channel since the last call, or -1.
    int TakeChannelVolume(int Channel) noexcept
    {
        if (Channel < 0 || Channel >= NumChannels)
            return -1;
        return Volume[Channel].exchange(-1, std::memory_order_acquire);
    }

    // [midi] [render] The channel's preset changed: the window shows it again (program column).
    void PostPresetChanged(int Channel) noexcept
    {
        if (Channel >= 0 && Channel < NumChannels)
            PresetChanged.fetch_or(1u << Channel, std::memory_order_release);
    }
    // [main] The channels whose preset changed since the last call, bit per channel.
    uint32_t TakePresetChanged() noexcept { return PresetChanged.exchange(0, std::memory_order_acquire); }

    // [render] The channel's controllers were reset: its activity cell empties, its volume shows 100.
    void PostChannelReset(int Channel) noexcept
    {
        if (Channel >= 0 && Channel < NumChannels)
            ChannelReset.fetch_or(1u << Channel, std::memory_order_release);
    }
    // [main] The channels reset since the last call, bit per channel.
    uint32_t TakeChannelReset() noexcept { return ChannelReset.exchange(0, std::memory_order_acquire); }

private:
    std::atomic<uint32_t> PresetChanged { 0 };
    std::atomic<uint32_t> ChannelReset { 0 };
    std::atomic<uint32_t> Sequence { 0 };
    std::atomic<int32_t> Left { 0 }, Right { 0 };
    std::array<std::atomic<int32_t>, NumChannels> Tracks {};
    std::atomic<int32_t> Voices { 0 };
    std::atomic<bool> Recent { false };
    uint32_t LastTaken = 0; // [main]
    std::atomic<TStatusNotice> Status { TStatusNotice::None };
    std::array<std::atomic<int16_t>, NumChannels> Volume {};
};

} // namespace velotone
