#pragma once
// Calls that must not hold up the program's exit: a device close that hangs (a stopped JACK
// server never answers) is left behind on a thread of its own after a time limit.

#include <chrono>
#include <functional>
#include <string_view>

namespace velotone {

// How long a device close may take before it is left behind.
inline constexpr std::chrono::milliseconds DeviceCloseLimit { 2000 };

// [main blocking] Runs Work on a thread of its own and waits up to Limit for it. True when it
// returned in time. Otherwise the thread is detached and keeps whatever Work uses (the caller
// must not free it), the line "<What> did not return within <n> ms; left behind" is logged,
// and AbandonedCalls() counts it.
bool RunBounded(
    std::string_view What, std::function<void()> Work, std::chrono::milliseconds Limit = DeviceCloseLimit);

// [any] Calls left behind so far; the program then ends without running static destructors,
// which could meet the objects such a call still uses.
int AbandonedCalls() noexcept;

} // namespace velotone
