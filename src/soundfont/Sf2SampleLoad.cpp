// Loading sample frames on demand: one positioned read per sample, straight into its array,
// from the descriptor kept since the file was opened.

#include <algorithm>
#include <bit>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "common/UserMessages.h"
#include "soundfont/Sf2File.h"

namespace velotone {

namespace {

// Where a sample whose frames all lie beyond the file's data points: silence, no memory.
constexpr int16_t NoFrames[WaveGuardFrames + 1] {};

} // namespace

void TWave::Publish(const int16_t* Frames, size_t FrameCount, size_t HeldCount) noexcept
{
    Count = FrameCount;
    Held = HeldCount;
    Published.store(Frames, std::memory_order_release);
}

void TWave::Clear() noexcept
{
    Published.store(nullptr, std::memory_order_release);
    Count = 0;
    Held = 0;
    Kept = nullptr;
    KeptBuffer = nullptr;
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

uint64_t TSf2Riff::PresentFrames() const noexcept
{
    // The smpl chunk as declared, cut where a file that was truncated when it was opened ends.
    const uint64_t inFile = SampleFPos < OpenedSize ? (OpenedSize - SampleFPos) / 2 : 0;
    return std::min<uint64_t>(SampleChunkSize / 2, inFile);
}

bool TSf2Riff::ReadFrames(int16_t* Dst, uint64_t First, uint64_t Count)
{
    size_t arrived = 0;
    if (!ReadSampleBytes(Dst, static_cast<size_t>(Count * 2), SampleFPos + 2 * First, arrived)
        || arrived < Count * 2)
        return false;
    if constexpr (std::endian::native == std::endian::big)
        for (uint64_t i = 0; i < Count; ++i) {
            auto v = static_cast<uint16_t>(Dst[i]);
            Dst[i] = static_cast<int16_t>(static_cast<uint16_t>((v >> 8) | (v << 8)));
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
    if (sample.Wave.Kept) {
        sample.Wave.Published.store(sample.Wave.Kept, std::memory_order_release); // withdrawn, not freed yet
        return true;
    }

    if (SampleFd < 0) {
        sample.Wave.Failed.store(true, std::memory_order_release);
        lock.unlock(); // a message box may wait for the user; other loaders need not
        if (!OpenWarned.exchange(true))
            ShowError("Could not open the file \"" + FileName + "\". Any idea why?");
        return false;
    }

    // Only frames inside the smpl chunk are read and held; the frames a header claims beyond
    // it, or beyond the end of a file that was truncated when it was opened, are silence rather
    // than whatever bytes follow the chunk, and take no memory.
    const uint64_t present = PresentFrames();
    const uint64_t first = sample.FileOfs;
    uint64_t held = first < present ? std::min<uint64_t>(sample.NumSamples, present - first) : 0;
    const int16_t* frames = NoFrames;
    const int16_t* buffer = nullptr;
    bool changed = false;
    if (held > 0) {
        frames = Store.Frames(
            first, held, present,
            [&](int16_t* Dst, uint64_t First, uint64_t Count) {
                changed = !ReadFrames(Dst, First, Count);
                return !changed;
            },
            buffer);
        if (changed) {
            frames = NoFrames; // never half of another file
            held = 0;
        } else if (!frames) {
            sample.Wave.Failed.store(true, std::memory_order_release);
            return false;
        }
    }
    sample.Wave.Kept = frames;
    sample.Wave.KeptBuffer = buffer;
    sample.Wave.Publish(frames, sample.NumSamples, static_cast<size_t>(held));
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
    Store.Clear();
}

bool TSf2Riff::HoldsFrames(size_t Index) const noexcept
{
    return Index < AllSamples.size() && AllSamples[Index].Wave.held() > 0;
}

void TSf2Riff::WithdrawSample(size_t Index) noexcept
{
    if (Index < AllSamples.size())
        AllSamples[Index].Wave.Published.store(nullptr, std::memory_order_release);
}

bool TSf2Riff::FreeWithdrawn(size_t Index, const std::function<bool(const int16_t* Frames)>& InUse)
{
    if (Index >= AllSamples.size())
        return false;
    TWave& wave = AllSamples[Index].Wave;
    std::lock_guard lock(LoadMutex);
    if (!wave.empty() || !wave.Kept)
        return false; // given back already (a load asked for it), or nothing held
    if (InUse(wave.Kept)) {
        wave.Published.store(wave.Kept, std::memory_order_release);
        return false;
    }
    Store.Release(wave.KeptBuffer);
    wave.Kept = nullptr;
    wave.KeptBuffer = nullptr;
    return true;
}

void TSf2Riff::RestoreWithdrawn(size_t Index)
{
    if (Index >= AllSamples.size())
        return;
    TWave& wave = AllSamples[Index].Wave;
    std::lock_guard lock(LoadMutex);
    if (wave.empty() && wave.Kept)
        wave.Published.store(wave.Kept, std::memory_order_release);
}

size_t TSf2Riff::SampleBytesHeld()
{
    std::lock_guard lock(LoadMutex);
    return Store.BytesHeld();
}

} // namespace velotone
