#include "common/ThreadSetup.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velotone {

void NameThisThread(const char* Name) noexcept
{
    char name[16] = {};
    std::strncpy(name, Name, sizeof name - 1);
    pthread_setname_np(pthread_self(), name);
}

void UseNormalPriority() noexcept
{
    int policy = SCHED_OTHER;
    sched_param param {};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER) {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
    // The nice value belongs to the thread on Linux; a raised one (the "High" render priority
    // without real-time rights) is inherited by threads the render thread creates.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && nice < 0)
        setpriority(PRIO_PROCESS, tid, 0);
}

} // namespace velotone
