// Calls run on a thread of their own with a time limit (device closes at exit).
#include "app/BoundedCall.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/Log.h"

namespace velotone {

namespace {

std::atomic<int> Abandoned { 0 };

// Shared by the waiting thread and the worker, so that either may be the last to go.
struct RCallState {
    std::mutex M;
    std::condition_variable Done;
    bool Returned = false;
};

} // namespace

bool RunBounded(std::string_view What, std::function<void()> Work, std::chrono::milliseconds Limit)
{
    auto state = std::make_shared<RCallState>();
    std::thread worker([state, work = std::move(Work)] {
        work();
        {
            std::lock_guard lock(state->M);
            state->Returned = true;
        }
        state->Done.notify_all();
    });
    bool returned;
    {
        std::unique_lock lock(state->M);
        returned = state->Done.wait_for(lock, Limit, [&] { return state->Returned; });
    }
    if (returned) {
        worker.join();
        return true;
    }
    worker.detach();
    Abandoned.fetch_add(1);
    LogFmt("%s did not return within %d ms; left behind", std::string(What).c_str(),
        static_cast<int>(Limit.count()));
    return false;
}

int AbandonedCalls() noexcept
{
    return Abandoned.load();
}

} // namespace velotone
