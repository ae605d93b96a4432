// Loading sample frames on demand: one positioned read per sample, straight into its array,
// from the descriptor kept since the file was opened.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UserMessages.h"
#include "soundfont/Sf2File_IO_2.h"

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
    Queued.store(false, std::memory_order_relaxed);
    Failed.store(false, std::memory_order_relaxed);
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

ESampleState TSf2Riff::SampleState(size_t Index) const noexcept
{
    if (Index >= AllSamples.size())
        return ESampleState::Unplayable;
    const RSampleData& sample = AllSamples[Index];
    if (!sample.Wave.empty())
        return ESampleState::Loaded;
    // No frames, or a length no file of this size can hold (an end before the start wraps to
    // about four billion frames): never loadable, known without a read.
    if (sample.Wave.Failed.load(std::memory_order_acquire) || sample.NumSamples == 0
        || (SampleFd >= 0 && sample.NumSamples > OpenedSize / 2))
        return ESampleState::Unplayable;
    return sample.Wave.Queued.load(std::memory_order_acquire) ? ESampleState::Queued
                                                              : ESampleState::NotLoaded;
}

bool TSf2Riff::MarkQueued(size_t Index) noexcept
{
    if (SampleState(Index) != ESampleState::NotLoaded)
        return false;
    bool expected = false;
    return AllSamples[Index].Wave.Queued.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

void TSf2Riff::UnmarkQueued(size_t Index) noexcept
{
    if (Index < AllSamples.size())
        AllSamples[Index].Wave.Queued.store(false, std::memory_order_release);
}

bool TSf2Riff::ReadSampleBytes(void* Dst, size_t Bytes, uint64_t Offset, size_t& Arrived)
{
    Arrived = 0;
    // A file rewritten in place (copied over, edited) holds other bytes at these positions now.
    struct stat st { };
    if (fstat(SampleFd, &st) != 0 || static_cast<uint64_t>(st.st_size) != OpenedSize
        || static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != OpenedMtimeNs)
        return false;
    auto* dst = static_cast<char*>(Dst);
    while (Arrived < Bytes) {
        const ssize_t n
            = pread(SampleFd, dst + Arrived, Bytes - Arrived, static_cast<off_t>(Offset + Arrived));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        Arrived += static_cast<size_t>(n);
    }
    return true;
}

bool TSf2Riff::LoadWave(size_t Index)
{
    if (Index >= AllSamples.size())
        return false;
    RSampleData& sample = AllSamples[Index];
    if (!sample.Wave.empty())
        return true; // loaded before: no file access, no lock
    if (SampleState(Index) == ESampleState::Unplayable)
        return false; // silently: nothing can be read

    std::unique_lock lock(LoadMutex);
    if (!sample.Wave.empty())
        return true; // another thread loaded it while this one waited

    if (SampleFd < 0) {
        sample.Wave.Failed.store(true, std::memory_order_release);
        lock.unlock(); // a message box may wait for the user; other loaders need not
        if (!OpenWarned.exchange(true))
            ShowError("Could not open the file \"" + FileName + "\". Any idea why?");
        return false;
    }
    const uint64_t frames = sample.NumSamples;
    std::unique_ptr<int16_t[]> wave(new (std::nothrow) int16_t[frames]());
    if (!wave) {
        sample.Wave.Failed.store(true, std::memory_order_release);
        return false;
    }

    // Only frames inside the smpl chunk are read; frames beyond it, or beyond the end of a file
    // that was truncated when it was opened, stay zero (silence rather than whatever bytes
    // follow the chunk).
    const uint64_t chunkFrames = SampleChunkSize / 2;
    const uint64_t first = sample.FileOfs;
    uint64_t inChunk = first < chunkFrames ? std::min(frames, chunkFrames - first) : 0;
    const uint64_t offset = SampleFPos + 2 * first;
    inChunk = offset < OpenedSize ? std::min(inChunk, (OpenedSize - offset) / 2) : 0;
    bool changed = false;
    if (inChunk > 0) {
        size_t arrived = 0;
        changed = !ReadSampleBytes(wave.get(), static_cast<size_t>(inChunk * 2), offset, arrived)
            || arrived < inChunk * 2;
        if (changed)
            std::fill(wave.get(), wave.get() + inChunk, int16_t { 0 }); // never half of another file
        if constexpr (std::endian::native == std::endian::big)
            for (uint64_t i = 0; i < inChunk; ++i) {
                auto v = static_cast<uint16_t>(wave[i]);
                wave[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
            }
    }
    sample.Wave.Publish(std::move(wave), static_cast<size_t>(frames));
    lock.unlock();
    if (changed && !ChangedWarned.exchange(true))
        ShowWarning("The file \"" + FileName
            + "\" has changed since it was opened; its samples not loaded before play as silence");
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
