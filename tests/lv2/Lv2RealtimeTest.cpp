// The plugin's audio thread while SoundFonts load on the host's worker thread: no allocation
// inside run(), work_response() or end_run(), counted by replacing the allocation functions of
// this process. Allocations that make no system call (most of them) are caught this way; file
// access and lock waits of the same loop are watched at the system-call level by
// audio_thread_strace.sh, which runs the loop below under strace.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RenderFixtures.h"
#include "lv2/Lv2Host.h"
#include "support/TestSupport.h"

namespace {

std::atomic<uint64_t> AudioAllocations { 0 };

void CountAllocation()
{
    if (velotone::test::InsidePluginAudioCall())
        AudioAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

// Every allocation of the process passes here (every form of operator new, so each pairs with
// its delete); only those made inside the plugin's audio calls are counted. The sanitizers bring
// their own malloc, so there only operator new is counted.
void* operator new(size_t Size)
{
    CountAllocation();
    if (void* p = std::malloc(Size ? Size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t Size)
{
    return operator new(Size);
}
void* operator new(size_t Size, std::align_val_t Align)
{
    CountAllocation();
    if (void* p = std::aligned_alloc(static_cast<size_t>(Align),
            (Size + static_cast<size_t>(Align) - 1) & ~(static_cast<size_t>(Align) - 1)))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t Size, std::align_val_t Align)
{
    return operator new(Size, Align);
}
void* operator new(size_t Size, const std::nothrow_t&) noexcept
{
    CountAllocation();
    return std::malloc(Size ? Size : 1);
}
void* operator new[](size_t Size, const std::nothrow_t&) noexcept
{
    CountAllocation();
    return std::malloc(Size ? Size : 1);
}
void* operator new(size_t Size, std::align_val_t Align, const std::nothrow_t&) noexcept
{
    CountAllocation();
    return std::aligned_alloc(static_cast<size_t>(Align),
        (Size + static_cast<size_t>(Align) - 1) & ~(static_cast<size_t>(Align) - 1));
}
void* operator new[](size_t Size, std::align_val_t Align, const std::nothrow_t& Tag) noexcept
{
    return operator new(Size, Align, Tag);
}
void operator delete(void* P, const std::nothrow_t&) noexcept
{
    std::free(P);
}
void operator delete[](void* P, const std::nothrow_t&) noexcept
{
    std::free(P);
}
void operator delete(void* P, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(P);
}
void operator delete[](void* P, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(P);
}
void operator delete(void* P) noexcept
{
    std::free(P);
}
void operator delete[](void* P) noexcept
{
    std::free(P);
}
void operator delete(void* P, size_t) noexcept
{
    std::free(P);
}
void operator delete[](void* P, size_t) noexcept
{
    std::free(P);
}
void operator delete(void* P, std::align_val_t) noexcept
{
    std::free(P);
}
void operator delete[](void* P, std::align_val_t) noexcept
{
    std::free(P);
}
void operator delete(void* P, size_t, std::align_val_t) noexcept
{
    std::free(P);
}
void operator delete[](void* P, size_t, std::align_val_t) noexcept
{
    std::free(P);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t Size)
{
    CountAllocation();
    return __libc_malloc(Size);
}
void* calloc(size_t Count, size_t Size)
{
    CountAllocation();
    return __libc_calloc(Count, Size);
}
void* realloc(void* P, size_t Size)
{
    CountAllocation();
    return __libc_realloc(P, Size);
}
void* aligned_alloc(size_t Align, size_t Size)
{
    CountAllocation();
    return __libc_memalign(Align, Size);
}
void* memalign(size_t Align, size_t Size)
{
    CountAllocation();
    return __libc_memalign(Align, Size);
}
int posix_memalign(void** P, size_t Align, size_t Size)
{
    CountAllocation();
    *P = __libc_memalign(Align, Size);
    return *P ? 0 : 12; // ENOMEM
}
}
#endif

namespace velotone::test {
namespace {

namespace fs = std::filesystem;

const char* const GmSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The audio thread of a host: blocks of 256 frames with notes, and a new SoundFont asked for every
// 40 blocks, alternating between a fixture font and a General MIDI font (6 MB, so its load spans
// many blocks), for Rounds loads. Returns the blocks run.
int PlayWhileLoading(TLv2Instance& Plugin, const fs::path& Small, const fs::path& Large, int Rounds)
{
    std::vector<float> left, right;
    left.reserve(1 << 22);
    right.reserve(1 << 22);
    int blocks = 0;
    std::thread audio([&] {
        if (std::getenv("VELOTONE_PRINT_AUDIO_TID"))
            std::printf("audio thread %ld\n", static_cast<long>(::syscall(SYS_gettid)));
        std::fflush(stdout);
        for (int round = 0; round < Rounds; ++round) {
            Plugin.SetPath(SoundFontParameter, (round % 2 ? Small : Large).string());
            for (int b = 0; b < 40; ++b, ++blocks) {
                std::vector<RLv2Midi> events;
                if (b % 4 == 0)
                    events.push_back({ 10, { 0x90, static_cast<uint8_t>(48 + b), 100 }, 3 });
                if (b % 4 == 2)
                    events.push_back({ 200, { 0x80, static_cast<uint8_t>(48 + b - 2), 0 }, 3 });
                if (b == 20)
                    events.push_back({ 0, { 0xC0, static_cast<uint8_t>(round), 0 }, 2 });
                Plugin.Run(256, events, left, right);
                if (left.size() > (1u << 22) - 256) {
                    left.clear();
                    right.clear();
                }
            }
        }
    });
    audio.join();
    return blocks;
}

TEST(Lv2Realtime, AudioThreadAllocatesNothingWhileSoundFontsLoad)
{
    if (!TLv2World::Get().Plugin())
        GTEST_SKIP() << TLv2World::Get().Problem() << " (the lv2_install_bundle test installs it)";
    if (!fs::exists(GmSoundFont))
        GTEST_SKIP() << GmSoundFont << " not installed (Debian package timgm6mb-soundfont)";
    TTempDir dir;
    SineFont(-1200).WriteTo(dir / "small.sf2");
    TLv2Instance plugin({ .Rate = 44100.0, .MaxBlock = 4096, .Worker = TWorkerMode::Thread });
    ASSERT_TRUE(plugin.Ok()) << plugin.Problem();
    AudioAllocations = 0;
    const int blocks = PlayWhileLoading(plugin, dir / "small.sf2", GmSoundFont, 6);
    plugin.WaitForWorker();
    EXPECT_EQ(AudioAllocations.load(), 0u) << "allocations on the audio thread in " << blocks << " blocks";
    // The loads really happened: the plugin told the host which SoundFont it plays.
    size_t fontsNotified = 0;
    for (const auto& [property, value] : plugin.Notifications())
        fontsNotified += property == SoundFontParameter ? 1 : 0;
    EXPECT_GE(fontsNotified, 1u);
}

} // namespace
} // namespace velotone::test
