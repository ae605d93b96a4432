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

} // namespace velotone
