// Playing a song through the test host and comparing it with a render.
#include "lv2/Lv2Playback.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "RenderFixtures.h"
#include "RenderSession.h"
#include "audio/offline/FloatSample.h"

namespace velotone::test {

// Turns each event's time in milliseconds into a frame; at 44100 Hz it uses the render session's
// own conversion so the frames match the render, and at other rates floor(ms * rate / 1000): 1500
// ms at 48000 Hz gives frame 72000.
std::vector<RTimedMidi> SongFrames(const TMidiFile& Song, double Rate)
{
    std::vector<RTimedMidi> events;
    for (const RMidiFileEvent& ev : Song.Events()) {
        const uint64_t frame = Rate == 44100.0 ? TRenderSession::EventFrame(ev.TimeMs)
                                               : static_cast<uint64_t>(std::floor(ev.TimeMs * Rate / 1000.0));
        const uint8_t kind = ev.Status & 0xF0;
        // Program change and channel pressure carry one data byte; every other status is sent as
        // three bytes.
        const uint8_t size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
        // The offset inside the block is left at 0 here; PlaySong fills it in.
        events.push_back({ frame, { 0, { ev.Status, ev.Data1, ev.Data2 }, size } });
    }
    return events;
}

RPlayed PlaySong(
    TLv2Instance& Plugin, const std::vector<RTimedMidi>& Events, uint64_t Frames, uint32_t HostBlock)
{
    RPlayed played;
    std::vector<float> left, right;
    std::vector<RLv2Midi> block;
    size_t next = 0;
    uint64_t at = 0;
    // The first block always runs, because the latency is known only after a run.
    bool first = true;
    // Runs until the song's frames have come out behind the latency.
    while (first || at < Frames + played.Latency) {
        block.clear();
        // Events, taken in order, go into the block that contains their frame, at the offset
        // within it: with 256-frame blocks, frame 300 goes into the second block at offset 44.
        while (next < Events.size() && Events[next].Frame < at + HostBlock) {
            RLv2Midi m = Events[next].Message;
            m.Frame = static_cast<uint32_t>(Events[next].Frame - at);
            block.push_back(m);
            ++next;
        }
        Plugin.Run(HostBlock, block, left, right);
        at += HostBlock;
        // The latency after the first block is the one used; a later different value only clears
        // LatencySteady.
        const auto latency = static_cast<uint32_t>(std::lround(Plugin.Control("latency")));
        if (first)
            played.Latency = latency;
        else if (latency != played.Latency)
            played.LatencySteady = false;
        first = false;
    }
    // The song, lagged by the latency: 1000 frames at latency 64 in blocks of 256 need five blocks
    // (1280 frames, at least 1064), and the copy takes frames 64 to 1063.
    const auto from = static_cast<ptrdiff_t>(played.Latency);
    played.Left.assign(left.begin() + from, left.begin() + from + static_cast<ptrdiff_t>(Frames));
    played.Right.assign(right.begin() + from, right.begin() + from + static_cast<ptrdiff_t>(Frames));
    return played;
}

RSampleCompare CompareWithRender(const RPlayed& Plugin, const RWav& Render)
{
    RSampleCompare c;
    // Only the frames both sides have are compared.
    c.Frames = std::min(Plugin.Left.size(), Render.Frames());
    for (size_t i = 0; i < c.Frames; ++i) {
        bool differs = false;
        for (int ch = 0; ch < 2; ++ch) {
            const float value = ch == 0 ? Plugin.Left[i] : Plugin.Right[i];
            const int16_t want = Render.Samples[2 * i + static_cast<size_t>(ch)];
            int16_t got = 0;
            // Values FloatToSample rejects count as off the grid and are still compared with the
            // converted result.
            if (!FloatToSample(value, got))
                ++c.OffGrid;
            if (got != want) {
                differs = true;
                c.MaxDelta = std::max(c.MaxDelta, std::abs(int(got) - int(want)));
            }
        }
        // A frame counts once even when both channels differ.
        if (differs) {
            ++c.Differing;
            c.FirstDifference = std::min(c.FirstDifference, i);
        }
    }
    return c;
}

std::string RSampleCompare::Describe() const
{
    std::string text = std::to_string(Frames) + " frames compared, " + std::to_string(Differing) + " differ";
    if (Differing)
        text += " (first at frame " + std::to_string(FirstDifference) + ", largest difference "
            + std::to_string(MaxDelta) + " steps)";
    if (OffGrid)
        text += ", " + std::to_string(OffGrid) + " values off the 16-bit grid";
    return text;
}

} // namespace velotone::test
