#pragma once
// Diagnostic channel: one line per call, to standard error or to the file named by
// the environment variable VELOTONE_LOG.
//
// Log/LogFmt write at once and may block briefly on the channel's mutex: [main], [midi], tools.
// LogRt/LogRtFmt never block or allocate: they format into a fixed slot of a lock-free ring
// that a logging thread drains. Use them on the render path. [render]

#include <cstdarg>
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
