// Starting the verified installer: executable, no shell, no arguments, its own folder and session,
// none of the program's open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "app/InstallerStart.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

std::string ReadFile(const std::filesystem::path& Path)
{
    std::string text;
    if (FILE* f = std::fopen(Path.c_str(), "rb")) {
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, f))
            text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

int WaitFor(pid_t Pid)
{
    int status = 0;
    if (::waitpid(Pid, &status, 0) != Pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallerStart, RunsTheFileItselfInItsFolderWithoutArgumentsOrOpenFiles)
{
    test::TTempDir dir;
    const auto installer = dir / "Velotone Setup's.run"; // a name a shell would split and choke on
    const auto report = dir / "report";
    std::ofstream(installer) << "#!/bin/sh\n"
                             << "{ echo \"$#\"; pwd; ps -o sid= -p $$ | tr -d ' '; ls /proc/self/fd; } > '"
                             << report.string() << "'\n";
    ::chmod(installer.c_str(), 0600); // not executable yet
    // An open file of the program that is not marked close-on-exec.
    const int leaked = ::open(installer.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 3);

    const TInstallerStart start = StartInstallerProcess(installer.string());
    ::close(leaked);
    ASSERT_TRUE(start.Started) << start.Error;
    ASSERT_EQ(WaitFor(start.Pid), 0);

    struct stat st { };
    ASSERT_EQ(::stat(installer.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_FALSE(st.st_mode & (S_IXGRP | S_IXOTH));

    std::istringstream lines(ReadFile(report));
    std::string args, folder, session, fd;
    std::getline(lines, args);
    std::getline(lines, folder);
    std::getline(lines, session);
    EXPECT_EQ(args, "0");
    EXPECT_EQ(folder, dir.Path().string());
    EXPECT_EQ(session, std::to_string(start.Pid)) << "leads its own session";
    std::vector<int> fds;
    while (std::getline(lines, fd))
        fds.push_back(std::stoi(fd));
    for (int f : fds)
        EXPECT_LE(f, 3) << "inherited descriptor " << f; // 0..2, and 3 for the listing itself
}

TEST(InstallerStart, ReportsWhatCannotStart)
{
    test::TTempDir dir;
    std::ofstream(dir / "bad-interpreter") << "#!/nonexistent/interpreter\n";
    std::ofstream(dir / "plain-text") << "echo not a program\n"; // no shell falls back to run it
    for (const char* name : { "bad-interpreter", "plain-text", "missing" }) {
        SCOPED_TRACE(name);
        const TInstallerStart start = StartInstallerProcess((dir / name).string());
        EXPECT_FALSE(start.Started);
        EXPECT_FALSE(start.Error.empty());
    }
    const TInstallerStart folder = StartInstallerProcess(dir.Path().string());
    EXPECT_FALSE(folder.Started);
}

} // namespace
} // namespace velotone
