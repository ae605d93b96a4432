#pragma once
// The program's own dialogs behind the main window's seam (ShellDialogs.h): the override table
// dialog, "Setup and Options" and the presets chooser, created in that order after the main
// window, the About box, and the one version checker that the start-up sequence, the About box
// and the setup dialog share. Thread: [main].

#include <memory>

#include "gui/ShellDialogs.h"

namespace velotone {

std::unique_ptr<TShellDialogs> MakeDesktopDialogs(TShellContext& Context);

} // namespace velotone
