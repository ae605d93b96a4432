/*
 * Helpers for '/'-separated path text. XdgConfigHome reads the environment, ExecutableDir follows
 * the /proc/self/exe link, and the other two work on the string alone. Folder results end in '/'
 * so a file name can be appended directly.
 */
#include "common/FileNames.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velotone {

std::string LowerFileExt(std::string_view FileName)
{
    size_t slash = FileName.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? FileName : FileName.substr(slash + 1);
    // Searching only the name part keeps a point in a folder name from counting. "a.tar.GZ" gives
    // ".gz", and a leading point counts too, so ".cfg" gives ".cfg".
    size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return {};
    std::string ext(name.substr(dot));
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string XdgConfigHome()
{
    std::string dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        dir = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        dir = std::string(home) + "/.config";
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    return dir;
}

std::string ExecutableDir()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string FileNamePart(std::string_view Path)
{
    size_t slash = Path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? Path : Path.substr(slash + 1));
}

} // namespace velotone
