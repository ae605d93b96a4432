#pragma once
// The 2000 ms idle rule: once MIDI has stopped arriving for more than two seconds and no voice
// is left sounding, the output ring is cleared once (dropping any reverb tail still queued) and
// the window says so. It fires at most once per pause in the input. [render]

#include <cstdint>

namespace velotone {

class TIdleRule {
public:
    static constexpr uint32_t IdleMs = 2000;

    // A block with queued MIDI events is about to be rendered at millisecond clock Now.
    void OnEvents(uint32_t Now) noexcept
    {
        LastEventTime = Now;
        RecentMidi = true;
    }

    // A block without events at clock Now; ActiveVoices as counted by the previous block.
    // True when the buffers are to be cleared now. The clock is compared as unsigned and only
    // while it is above LastEventTime, so a wrap of the millisecond clock never fires it.
    bool OnQuietBlock(uint32_t Now, int ActiveVoices) noexcept
    {
        if (!RecentMidi || Now <= LastEventTime || Now - LastEventTime <= IdleMs)
            return false;
        RecentMidi = false;
        return ActiveVoices == 0;
    }

    void Forget() noexcept { RecentMidi = false; }
    bool Recent() const noexcept { return RecentMidi; }

private:
    bool RecentMidi = false; // a block had queued events within the last 2000 ms
    uint32_t LastEventTime = 0; // clock when the last block with events was rendered
};

} // namespace velotone
