#pragma once
// Starting a verified installer: made executable for its owner, then run directly (never through a
// shell) with no arguments, in its own folder and its own session, holding none of the program's open
// files or devices. Thread: [main].

#include <string>
#include <sys/types.h>

namespace velotone {

struct TInstallerStart {
    bool Started = false;
    pid_t Pid = 0;
    std::string Error; // why it did not start
};

TInstallerStart StartInstallerProcess(const std::string& FileName);

} // namespace velotone
