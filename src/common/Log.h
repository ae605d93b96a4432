#pragma once
// Diagnostic channel: one line per call, to standard error or to the file named by
// the environment variable VELOTONE_LOG.
//
// Log/LogFmt write at once and may block briefly on the channel's mutex: [main blocking],
// [loader], tools. LogRt/LogRtFmt never block or allocate: they format into a fixed slot of a
// lock-free ring that a logging thread ("velotone-log", normal priority, started with the channel
// on first use) drains. Use them on real-time paths: [render] [midi] [audio].

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace velotone {

// Writes Text followed by a line feed; does nothing for an empty text.
void Log(std::string_view Text);
// printf-style formatting, then Log.
void LogFmt(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Real-time safe variants: the line is queued and written by the logging thread.
// A line longer than the slot (255 bytes) is cut; when the ring is full the line is
// dropped and counted (see LogRtDropped).
void LogRt(std::string_view Text) noexcept;
void LogRtFmt(const char* Format, ...) noexcept __attribute__((format(printf, 1, 2)));
unsigned long LogRtDropped() noexcept;

// Keeps a line that may come once per MIDI message (every volume change, every failed lookup)
// from flooding the log: at most Burst lines of one kind per second get through; the others are
// counted and the count is reported with the next line that gets through. [any]
class TLogRate {
public:
    static constexpr uint32_t Burst = 20;
    // True when a line may be written at NowMs (a millisecond clock); Held then receives the
    // number of lines held back since the last one written.
    bool Allow(uint64_t NowMs, unsigned long& Held) noexcept;

private:
    std::atomic<uint64_t> WindowStart { 0 };
    std::atomic<uint32_t> InWindow { 0 };
    std::atomic<unsigned long> Suppressed { 0 };
};

// LogRtFmt through Rate (on the steady clock): a held-back line is dropped, and the first line
// let through afterwards is followed by "(%lu similar lines not logged)".
void LogRtFmtLimited(TLogRate& Rate, const char* Format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Waits until every line queued by LogRt before this call has been written.
void LogFlush();

// Receives every line written (tests and the GUI's message view). The listener runs on
// the writing thread ([main] for Log, the logging thread for LogRt) under the channel's mutex.
class TLogListener {
public:
    virtual ~TLogListener() = default;
    virtual void OnLogLine(std::string_view Line) = 0;
};
void AddLogListener(TLogListener* Listener);
void RemoveLogListener(TLogListener* Listener);

// Silences the standard-error copy (tests that produce many lines); listeners still get them.
void SetLogToStderr(bool On);

} // namespace velotone
