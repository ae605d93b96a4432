/*
 * Implements the diagnostic channel as one static TChannel built on first use. Log and LogFmt
 * write at once under the channel's output mutex. The real-time variants copy the line into a slot
 * of a lock-free, sequence-numbered ring, which the writer thread, Flush or the destructor later
 * drains under that same mutex. Each written line goes to the VELOTONE_LOG file if it opened, else
 * to standard error unless silenced, then to every listener. TLogRate caps lines per second in
 * front of the ring.
 */
#include "common/Log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/ThreadSetup.h"

namespace velotone {
namespace {

// Text bytes per ring slot. It also sizes the real-time formatters' stack buffers and must fit in
// the uint16_t Len.
constexpr size_t SlotText = 255;
constexpr size_t RingSize = 1024; // power of two

// Bounded multi-producer ring (per-slot sequence numbers): producers never wait. The texts are
// apart from the sequence numbers and left to the channel's zeroed static storage, so their
// pages take memory only once lines reach them.
struct TSlotText {
    uint16_t Len;
    char Text[SlotText];
};

class TChannel {
public:
    TChannel() // NOLINT(cppcoreguidelines-pro-type-member-init): Ring is left to the zeroed storage
    {
        for (size_t i = 0; i < RingSize; ++i)
            Seq[i].store(i, std::memory_order_relaxed);
        if (const char* path = std::getenv("VELOTONE_LOG"); path && *path)
            File = std::fopen(path, "a");
        StartWriter();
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
        // Once the writer thread has stopped, lines still in the ring are written here before the
        // file is closed.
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
            // A slot is free for position pos when its sequence equals pos. After the write it
            // holds pos+1, and after the drain pos+RingSize, so exactly one lap later the same
            // slot is free again.
            const size_t index = pos & (RingSize - 1);
            TSlotText& slot = Ring[index];
            size_t seq = Seq[index].load(std::memory_order_acquire);
            auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
            if (diff == 0) {
                if (Head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    slot.Len = static_cast<uint16_t>(std::min(Len, SlotText));
                    std::memcpy(slot.Text, Text, slot.Len);
                    Seq[index].store(pos + 1, std::memory_order_release);
                    Pending.fetch_add(1, std::memory_order_release);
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
        // Draining first lets lines already queued still reach this listener before it goes.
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

    // The writer thread starts with the channel, so no producer ever creates a thread (a real-time
    // one must not). It wakes every few milliseconds, because a real-time producer must not
    // signal a condition variable. Without it (the thread could not be created) Flush still
    // writes the ring out.
    void StartWriter() noexcept
    {
        try {
            Writer = std::thread([this] { Run(); });
        } catch (...) {
        }
    }

    void Run()
    {
        // The channel may be created by a real-time thread's first line: its policy is not ours.
        NameThisThread("velotone-log");
        UseNormalPriority();
        std::unique_lock lock(WakeMutex);
        while (!Quit) {
            lock.unlock();
            DrainRing();
            lock.lock();
            // The 5 ms timeout bounds how long a queued line waits. notify_all, sent only from the
            // destructor, just ends the wait early.
            Wake.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

    void DrainRing()
    {
        std::lock_guard lock(OutMutex);
        for (;;) {
            const size_t index = Tail & (RingSize - 1);
            const TSlotText& slot = Ring[index];
            size_t seq = Seq[index].load(std::memory_order_acquire);
            // Tail+1 means the producer at position Tail has finished copying. A claimed but
            // unfinished slot stops the drain here, so lines stay in order.
            if (seq != Tail + 1)
                break;
            WriteLocked(std::string_view(slot.Text, slot.Len));
            // Tail+RingSize hands the slot to the producer one lap on. With Tail 5 it stores 1029,
            // the position that next maps to slot 5.
            Seq[index].store(Tail + RingSize, std::memory_order_release);
            ++Tail;
            Pending.fetch_sub(1, std::memory_order_release);
        }
    }

    std::array<std::atomic<size_t>, RingSize> Seq;
    // Not initialised here: the one channel lives in static storage, zeroed before it is built.
    std::array<TSlotText, RingSize> Ring;
    std::atomic<size_t> Head { 0 };
    size_t Tail = 0; // guarded by OutMutex
    std::atomic<long> Pending { 0 };
    std::mutex OutMutex;
    std::vector<TLogListener*> Listeners;
    FILE* File = nullptr;

    std::mutex WakeMutex;
    std::condition_variable Wake;
    bool Quit = false;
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
    // vsnprintf reports the full length even when it cuts, so a longer line is formatted again
    // into exactly n+1 bytes. The va_list is restarted because the first pass consumed it.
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

bool TLogRate::Allow(uint64_t NowMs, unsigned long& Held) noexcept
{
    uint64_t start = WindowStart.load(std::memory_order_relaxed);
    // A new one-second window opens when a second has passed or the clock went back. Only the
    // thread whose compare-exchange wins resets the count.
    if (NowMs < start || NowMs - start >= 1000) {
        if (WindowStart.compare_exchange_strong(start, NowMs, std::memory_order_relaxed))
            InWindow.store(0, std::memory_order_relaxed);
    }
    // fetch_add returns the count before this line, so the first Burst lines of a window pass.
    // With Burst 20, the 21st is held back and counted.
    if (InWindow.fetch_add(1, std::memory_order_relaxed) >= Burst) {
        Suppressed.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Taking and clearing the held count here gives each suppressed count to just one passed line.
    Held = Suppressed.exchange(0, std::memory_order_relaxed);
    return true;
}

void LogRtFmtLimited(TLogRate& Rate, const char* Format, ...) noexcept
{
    using namespace std::chrono;
    const auto now
        = static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    unsigned long held = 0;
    if (!Rate.Allow(now, held))
        return;
    char buf[SlotText + 1];
    va_list args;
    va_start(args, Format);
    int n = std::vsnprintf(buf, sizeof buf, Format, args);
    va_end(args);
    if (n <= 0)
        return;
    Channel().Push(buf, std::min(static_cast<size_t>(n), SlotText));
    // The note follows the line it reports with and goes straight to the ring, bypassing Rate.
    if (held > 0)
        LogRtFmt("(%lu similar lines not logged)", held);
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
