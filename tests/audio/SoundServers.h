#pragma once
// Guards for tests that need a running sound server. Without the server the test is skipped
// with a message; when scripts/audio-servers.sh started it (VELOTONE_EXPECT_JACK=1 or
// VELOTONE_EXPECT_PULSE=1, as in CI) a missing server is a failure instead.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace velotone::test {

inline bool ServerExpected(const char* Variable)
{
    const char* v = std::getenv(Variable);
    return v && std::string(v) == "1";
}

// Selects the JACK server the next clients of this process talk to.
inline void UseJackServer(const std::string& Name)
{
    ::setenv("JACK_DEFAULT_SERVER", Name.c_str(), 1);
}

} // namespace velotone::test
