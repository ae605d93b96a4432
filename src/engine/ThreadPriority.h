#pragma once
// Maps the "Thread priority level" setting onto the calling thread.

#include "common/Settings.h"

namespace velotone {

// Realtime: SCHED_FIFO 70. High: SCHED_FIFO 40, or nice -10 when real-time scheduling is refused.
// Normal: unchanged. When the system refuses (no rtprio/nice limits), the refusal is logged
// with LogRt and the thread goes on at its current priority. Returns true when the level was
// applied. Call on the thread itself.
bool ApplyThreadPriority(TPriorityLevel Level) noexcept;

// Puts the calling thread back to ordinary scheduling (SCHED_OTHER, nice 0), for a thread that
// was raised before and is now set to Normal. True when that worked.
bool RestoreNormalThreadPriority() noexcept;

} // namespace velotone
