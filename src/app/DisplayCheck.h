#pragma once
// Whether the desktop window has a display to open on. Without one the toolkit would abort the
// program, so the window is not tried and the user is told about --headless instead.

#include <functional>

namespace velotone {

inline constexpr const char* NoDisplayMessage = "no display; use --headless to play without a window";

// GetEnv reads one environment variable (nullptr when unset). A display is named when DISPLAY
// (X11) or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM chooses a platform (offscreen, vnc, ...).
bool DisplayNamed(const std::function<const char*(const char*)>& GetEnv);

} // namespace velotone
