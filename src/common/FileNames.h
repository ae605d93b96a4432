#pragma once
// File-name helpers shared by the library and the programs.

#include <string>
#include <string_view>

namespace velotone {

// The extension of FileName with its point, in lower case ("" when the name has none).
// Only the last path component is looked at: "/a.b/c" has no extension.
std::string LowerFileExt(std::string_view FileName);

// The per-user configuration folder: $XDG_CONFIG_HOME, else $HOME/.config, ending in '/';
// empty when neither is set. The folder need not exist.
std::string XdgConfigHome();

// Folder of the running executable, ending in '/'; empty when it cannot be found.
std::string ExecutableDir();

// Name part of a path (after the last '/').
std::string FileNamePart(std::string_view Path);

} // namespace velotone
