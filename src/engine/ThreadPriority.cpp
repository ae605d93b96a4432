#include "engine/ThreadPriority.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/Log.h"

namespace velotone {
namespace {

constexpr int RealtimeFifoPriority = 70;
constexpr int HighFifoPriority = 40;
constexpr int HighNice = -10;

int SetFifo(int Priority) noexcept
{
    sched_param param {};
    param.sched_priority = Priority;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

bool ApplyThreadPriority(TPriorityLevel Level) noexcept
{
    switch (Level) {
    case TPriorityLevel::Normal:
        return true;
    case TPriorityLevel::Realtime: {
        const int error = SetFifo(RealtimeFifoPriority);
        if (error == 0)
            return true;
        LogRtFmt("Realtime thread priority refused (%s); staying at normal priority", std::strerror(error));
        return false;
    }
    case TPriorityLevel::High: {
        const int error = SetFifo(HighFifoPriority);
        if (error == 0)
            return true;
        // A per-thread nice value: setpriority on the thread id affects only this thread on Linux.
        const auto tid = static_cast<id_t>(syscall(SYS_gettid));
        if (setpriority(PRIO_PROCESS, tid, HighNice) == 0)
            return true;
        LogRtFmt("High thread priority refused (%s, nice: %s); staying at normal priority",
            std::strerror(error), std::strerror(errno));
        return false;
    }
    }
    return false;
}

bool RestoreNormalThreadPriority() noexcept
{
    sched_param param {};
    param.sched_priority = 0;
    const int error = pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // Lowering the nice value back to 0 may be refused without CAP_SYS_NICE; the thread then
    // keeps its raised (negative) nice value, which is harmless.
    const bool niceOk = setpriority(PRIO_PROCESS, tid, 0) == 0;
    if (error != 0 || !niceOk)
        LogRtFmt("Normal thread priority: scheduling %s, nice %s", std::strerror(error),
            niceOk ? "0" : std::strerror(errno));
    return error == 0 && niceOk;
}

} // namespace velotone
