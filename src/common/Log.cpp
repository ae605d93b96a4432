#include "common/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace velotone {
namespace {

constexpr size_t SlotText = 255;
constexpr size_t RingSize = 1024; // power of two

// Bounded multi-producer ring (per-slot sequence numbers): producers never wait.
struct TSlot {
    std::atomic<size_t> Seq { 0 };
    uint16_t Len = 0;
    char Text[SlotText];
};

class TChannel {
public:
    TChannel()
    {
        for (size_t i = 0; i < RingSize; ++i)
            Ring[i].Seq.store(i, std::memory_order_relaxed);
        if (const char* path = std::getenv("VELOTONE_LOG"); path && *path)
            File = std::fopen(path, "a");
    }
    ~TChannel()
    {
        {
            std::lock_guard lock(WakeMutex);
            Quit = true;
        }
        Wake.notify_all();
        if (Writer.joinable())
            Writer.join();
        DrainRing();
        if (File)
            std::fclose(File);
    }

    void Write(std::string_view Text)
    {
        std::lock_guard lock(OutMutex);
        WriteLocked(Text);
    }

    bool Push(const char* Text, size_t Len) noexcept
    {
        size_t pos = Head.load(std::memory_order_relaxed);
        for (;;) {
            TSlot& slot = Ring[pos & (RingSize - 1)];
            size_t seq = slot.Seq.load(std::memory_order_acquire);
            auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                if (Head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    slot.Len = static_cast<uint16_t>(std::min(Len, SlotText));
                    std::memcpy(slot.Text, Text, slot.Len);
                    slot.Seq.store(pos + 1, std::memory_order_release);
                    Pending.fetch_add(1, std::memory_order_release);
                    EnsureWriter();
                    return true;
                }
            } else if (diff < 0) {
                Dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            } else {
                pos = Head.load(std::memory_order_relaxed);
            }
        }
    }

    void Flush()
    {
        while (Pending.load(std::memory_order_acquire) != 0) {
            DrainRing();
        }
    }

    void AddListener(TLogListener* L)
    {
        std::lock_guard lock(OutMutex);
        Listeners.push_back(L);
    }
    void RemoveListener(TLogListener* L)
    {
        Flush();
        std::lock_guard lock(OutMutex);
        std::erase(Listeners, L);
    }

    std::atomic<unsigned long> Dropped { 0 };
    std::atomic<bool> ToStderr { true };

private:
    void WriteLocked(std::string_view Text)
    {
        if (File) {
            std::fwrite(Text.data(), 1, Text.size(), File);
            std::fputc('\n', File);
            std::fflush(File);
        } else if (ToStderr.load(std::memory_order_relaxed)) {
            std::fwrite(Text.data(), 1, Text.size(), stderr);
            std::fputc('\n', stderr);
        }
        for (TLogListener* l : Listeners)
            l->OnLogLine(Text);
    }

    // The writer thread is started on first use; it wakes every few milliseconds,
    // because a real-time producer must not signal a condition variable.
    void EnsureWriter() noexcept
    {
        if (WriterStarted.load(std::memory_order_acquire))
            return;
        bool expected = false;
        if (!WriterStarting.compare_exchange_strong(expected, true))
            return;
        try {
            Writer = std::thread([this] { Run(); });
        } catch (...) {
            WriterStarting.store(false);
            return;
        }
        WriterStarted.store(true, std::memory_order_release);
    }

    void Run()
    {
        std::unique_lock lock(WakeMutex);
        while (!Quit) {
            lock.unlock();
            DrainRing();
            lock.lock();
            Wake.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    void DrainRing()
    {
        std::lock_guard lock(OutMutex);
        for (;;) {
            TSlot& slot = Ring[Tail & (RingSize - 1)];
            size_t seq = slot.Seq.load(std::memory_order_acquire);
            if (seq != Tail + 1)
                break;
            WriteLocked(std::string_view(slot.Text, slot.Len));
            slot.Seq.store(Tail + RingSize, std::memory_order_release);
            ++Tail;
            Pending.fetch_sub(1, std::memory_order_release);
        }
    }

    std::array<TSlot, RingSize> Ring;
    std::atomic<size_t> Head { 0 };
    size_t Tail = 0; // guarded by OutMutex
    std::atomic<long> Pending { 0 };
    std::mutex OutMutex;
    std::vector<TLogListener*> Listeners;
    FILE* File = nullptr;

    std::mutex WakeMutex;
    std::condition_variable Wake;
    bool Quit = false;
    std::atomic<bool> WriterStarting { false };
    std::atomic<bool> WriterStarted { false };
    std::thread Writer;
};

TChannel& Channel()
{
    static TChannel channel;
    return channel;
}

} // namespace

void Log(std::string_view Text)
{
    if (Text.empty())
        return;
    Channel().Write(Text);
}

void LogFmt(const char* Format, ...)
{
    char buf[1024];
    va_list args;
    va_start(args, Format);
    int n = std::vsnprintf(buf, sizeof buf, Format, args);
    va_end(args);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof buf) {
        Log(std::string_view(buf, static_cast<size_t>(n)));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    va_start(args, Format);
    std::vsnprintf(big.data(), big.size(), Format, args);
    va_end(args);
    big.resize(static_cast<size_t>(n));
    Log(big);
}

void LogRt(std::string_view Text) noexcept
{
    if (Text.empty())
        return;
    Channel().Push(Text.data(), Text.size());
}

void LogRtFmt(const char* Format, ...) noexcept
{
    char buf[SlotText + 1];
    va_list args;
    va_start(args, Format);
    int n = std::vsnprintf(buf, sizeof buf, Format, args);
    va_end(args);
    if (n <= 0)
        return;
    Channel().Push(buf, std::min(static_cast<size_t>(n), SlotText));
}

unsigned long LogRtDropped() noexcept
{
    return Channel().Dropped.load(std::memory_order_relaxed);
}

void LogFlush()
{
    Channel().Flush();
}

void AddLogListener(TLogListener* Listener)
{
    Channel().AddListener(Listener);
}
void RemoveLogListener(TLogListener* Listener)
{
    Channel().RemoveListener(Listener);
}
void SetLogToStderr(bool On)
{
    Channel().ToStderr.store(On, std::memory_order_relaxed);
}

} // namespace velotone
