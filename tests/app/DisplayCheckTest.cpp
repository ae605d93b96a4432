// When the window is not tried for want of a display.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/DisplayCheck.h"

using namespace velotone;

TEST(DisplayCheck, ADisplayIsNamedByX11WaylandOrAChosenQtPlatform)
{
    struct Case {
        std::map<std::string, std::string> Env;
        bool Named;
    } cases[] = {
        { {}, false }, { { { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } }, false }, // set but empty
        { { { "DISPLAY", ":0" } }, true }, { { { "WAYLAND_DISPLAY", "wayland-0" } }, true },
        { { { "QT_QPA_PLATFORM", "offscreen" } }, true },
        { { { "XDG_SESSION_TYPE", "x11" } }, false }, // a session type alone names no display
    };
    for (const Case& c : cases) {
        const auto getEnv = [&c](const char* Name) -> const char* {
            const auto it = c.Env.find(Name);
            return it == c.Env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(DisplayNamed(getEnv), c.Named) << c.Env.size() << " variables";
    }
}
