// Loading sample frames on demand: one seek and one read per sample, straight into its array.

#include <algorithm>
#include <bit>
#include <new>

#include "common/UserMessages.h"
#include "soundfont/Sf2File_IO_2.h"
#include "soundfont/Sf2Stream.h"

namespace velotone {

void TWave::Publish(std::unique_ptr<int16_t[]> Frames, size_t FrameCount) noexcept
{
    Storage = std::move(Frames);
    Count = FrameCount;
    Published.store(Storage.get(), std::memory_order_release);
}

void TWave::Clear() noexcept
{
    Published.store(nullptr, std::memory_order_release);
    Storage.reset();
    Count = 0;
}

RSampleDataPtr TSf2Riff::GetRSampleDataPtr(int Index, bool GetWaveData)
{
    if (Index < 0 || static_cast<size_t>(Index) >= AllSamples.size())
        return nullptr;
    if (GetWaveData)
        LoadWave(static_cast<size_t>(Index));
    return &AllSamples[static_cast<size_t>(Index)];
}

bool TSf2Riff::GetRSampleDataWav(uint16_t Index)
{
    return LoadWave(Index);
}

bool TSf2Riff::LoadWave(size_t Index)
{
    if (Index >= AllSamples.size())
        return false;
    RSampleData& sample = AllSamples[Index];
    if (!sample.Wave.empty())
        return true; // loaded before: no file access, no lock
    if (sample.NumSamples == 0)
        return false;

    std::unique_lock lock(LoadMutex);
    if (!sample.Wave.empty())
        return true; // another thread loaded it while this one waited

    TSf2Stream file(FileName);
    if (!file.IsOpen()) {
        lock.unlock(); // a message box may wait for the user; other loaders need not
        ShowError("Could not open the file \"" + FileName + "\". Any idea why?");
        return false;
    }
    // A sample longer than the whole file can only come from a broken header (an end before the
    // start wraps to about four billion frames): it stays unloaded.
    const uint64_t frames = sample.NumSamples;
    if (frames > file.Size() / 2)
        return false;
    std::unique_ptr<int16_t[]> wave(new (std::nothrow) int16_t[frames]());
    if (!wave)
        return false;

    // Only frames inside the smpl chunk are read; frames beyond it, or beyond the end of a
    // truncated file, stay zero (silence rather than whatever bytes follow the chunk).
    const uint64_t chunkFrames = SampleChunkSize / 2;
    const uint64_t first = sample.FileOfs;
    const uint64_t inChunk = first < chunkFrames ? std::min(frames, chunkFrames - first) : 0;
    if (inChunk > 0) {
        file.SeekTo(SampleFPos + 2 * first);
        file.Read(wave.get(), static_cast<size_t>(inChunk * 2));
        if constexpr (std::endian::native == std::endian::big)
            for (uint64_t i = 0; i < inChunk; ++i) {
                auto v = static_cast<uint16_t>(wave[i]);
                wave[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
            }
    }
    sample.Wave.Publish(std::move(wave), static_cast<size_t>(frames));
    return true;
}

void TSf2Riff::GetAllRSampleDataWav()
{
    for (size_t i = 0; i < AllSamples.size(); ++i)
        LoadWave(i);
}

void TSf2Riff::FreeAllSampleData()
{
    for (RSampleData& s : AllSamples)
        s.Wave.Clear();
}

} // namespace velotone
