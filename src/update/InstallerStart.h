#pragma once
// Starting a verified installer: the very file that was checked, through the descriptor it was read from
// (TInstallerFile), made executable for its owner, then run directly (never through a shell) with no
// arguments, in its own folder and its own session, holding none of the program's open files or devices
// except that descriptor (a "#!" installer's interpreter reads the script through it).
// Thread: [main].

#include <string>
#include <sys/types.h>

#include "update/InstallerSignature.h"

namespace velotone {

// The installer's process id, or why it did not start.
TResult<pid_t> StartInstallerProcess(const TInstallerFile& File);

} // namespace velotone
