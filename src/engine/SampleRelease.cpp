// The release of unused sample frames: the loader's sweep and the render cycle's acknowledgement.

#include "engine/SampleRelease.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <malloc.h>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "engine/EngineState.h"
#include "settings/OverrideTable.h"
#include "soundfont/Sf2File.h"

namespace velotone {

static_assert(2 * NumVoices <= 1024, "every voice slot's frames must fit the hand-off");

namespace {

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Which samples of each open SoundFont some preset in use plays.
class TUsedSamples {
public:
    explicit TUsedSamples(TEngine& E)
    {
        Add(E.DefaultSf2);
        for (size_t i = 0; i < E.OverrideFonts.Count(); ++i)
            Add(E.OverrideFonts.FontAt(i));
        for (const auto& preset : E.ChannelPreset)
            Mark(preset.load());
        if (E.Overrides)
            MarkOverrideRows(E);
    }

    // Every SoundFont and its marks.
    std::vector<std::pair<TSf2Riff*, std::vector<bool>>> Fonts;

    bool Used(const TSf2Riff* Font, size_t Index) const
    {
        for (const auto& [font, used] : Fonts)
            if (font == Font)
                return Index < used.size() && used[Index];
        return false;
    }

private:
    void Add(TSf2Riff* Font)
    {
        if (!Font)
            return;
        for (const auto& entry : Fonts)
            if (entry.first == Font)
                return;
        Fonts.emplace_back(Font, std::vector<bool>(Font->AllSamples.size(), false));
    }

    void Mark(const RPresetData* Preset)
    {
        if (!Preset || !Preset->Sf2)
            return;
        std::vector<bool>* used = nullptr;
        for (auto& [font, marks] : Fonts)
            if (font == Preset->Sf2)
                used = &marks;
        if (!used)
            return;
        for (const RPresetLayersData& layer : Preset->Layers) {
            const RInstData* inst = layer.InstDat.load();
            if (!inst)
                continue;
            for (const RInstGenList& split : inst->SplitIGENs)
                if (split.Gens[GenSampleID].defined) {
                    const size_t index = split.Gens[GenSampleID].genAmount.wAmount;
                    if (index < used->size())
                        (*used)[index] = true;
                }
        }
    }

    // The presets the override table's rows name in their files.
    void MarkOverrideRows(TEngine& E)
    {
        for (const uint8_t bank : { uint8_t { 0 }, uint8_t { 128 } })
            for (int program = 0; program < 128; ++program) {
                uint8_t b = bank, p = static_cast<uint8_t>(program);
                float volume = 1.0f;
                TOverridePathBuffer path;
                const std::string_view name = E.Overrides->GetDefSfOverrideFilename(b, p, volume, path);
                if (name.empty())
                    continue;
                bool known = false;
                TSf2Riff* font = E.OverrideFonts.Find(name, known);
                RPresetData* preset = nullptr;
                if (font && font->GetRPresetData(b, p, false, false, preset, false))
                    Mark(preset);
            }
    }
};

} // namespace

TSampleRelease::TSampleRelease()
    : Now(SteadyMs)
{
}

void TSampleRelease::Acknowledge(TEngine& E) noexcept
{
    const uint32_t asked = Asked.load(std::memory_order_acquire);
    if (asked == Acked.load(std::memory_order_relaxed))
        return;
    for (size_t i = 0; i < PostedCount; ++i)
        Posted[i].Font->WithdrawSample(Posted[i].Index);
    size_t n = 0;
    for (const RVoice& v : E.Voices) {
        if (!v.Active.load(std::memory_order_acquire))
            continue;
        VoiceFrames[n++] = v.Wave;
        if (v.Stereo)
            VoiceFrames[n++] = v.Wave2;
    }
    VoiceFrameCount = n;
    Acked.store(asked, std::memory_order_release);
}

void TSampleRelease::Sweep(TEngine& E)
{
    if (E.Settings.PreloadSf2.load())
        return; // every sample was asked to stay in memory
    if (Asked.load(std::memory_order_relaxed) != Acked.load(std::memory_order_acquire))
        return; // the render cycle has not picked the last hand-off up yet
    if (PostedCount > 0)
        Finish(E);
    Post(E, Now());
}

// The acknowledged hand-off: each withdrawn sample is freed unless a voice reads its frames or
// a preset put in use meanwhile plays it.
void TSampleRelease::Finish(TEngine& E)
{
    const TUsedSamples used(E);
    const auto end = VoiceFrames.begin() + static_cast<std::ptrdiff_t>(VoiceFrameCount);
    std::sort(VoiceFrames.begin(), end, std::less<const int16_t*> {});
    const auto playing = [this, end](const int16_t* Frames) {
        return std::binary_search(VoiceFrames.begin(), end, Frames, std::less<const int16_t*> {});
    };
    const int64_t now = Now();
    size_t freed = 0;
    for (size_t i = 0; i < PostedCount; ++i) {
        TSf2Riff& font = *Posted[i].Font;
        const uint32_t index = Posted[i].Index;
        if (used.Used(&font, index)) {
            font.RestoreWithdrawn(index);
            continue;
        }
        if (font.FreeWithdrawn(index, playing)) {
            font.AllSamples[index].UnusedSince = -1;
            ++freed;
        } else
            font.AllSamples[index].UnusedSince = now; // still sounding: its time starts again
    }
    PostedCount = 0;
    if (freed > 0) {
        FreedCount.fetch_add(freed, std::memory_order_relaxed);
        // Buffers below the allocator's mapping threshold leave free space inside its heaps,
        // which stays resident until it is handed back. The render cycle never allocates, so
        // it never waits for the locks this takes.
        malloc_trim(0);
        LogFmt("Released the frames of %zu unused samples", freed);
    }
}

void TSampleRelease::Post(TEngine& E, int64_t NowMs)
{
    const TUsedSamples used(E);
    size_t n = 0;
    for (const auto& [font, marks] : used.Fonts) {
        for (size_t s = 0; s < font->AllSamples.size(); ++s) {
            RSampleData& sample = font->AllSamples[s];
            if (marks[s] || !font->HoldsFrames(s)) {
                sample.UnusedSince = -1;
                continue;
            }
            if (sample.UnusedSince < 0)
                sample.UnusedSince = NowMs;
            if (NowMs - sample.UnusedSince >= ReleaseAfterMs && n < MaxPosted)
                Posted[n++] = { font, static_cast<uint32_t>(s) };
        }
    }
    PostedCount = n;
    if (n > 0)
        Asked.fetch_add(1, std::memory_order_release);
}

void TSampleRelease::Forget()
{
    const bool pending = Asked.load(std::memory_order_relaxed) != Acked.load(std::memory_order_acquire);
    if (!pending)
        for (size_t i = 0; i < PostedCount; ++i)
            Posted[i].Font->RestoreWithdrawn(Posted[i].Index);
    PostedCount = 0;
    Acked.store(Asked.load(std::memory_order_relaxed), std::memory_order_release);
}

} // namespace velotone
