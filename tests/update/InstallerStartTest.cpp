// Starting the verified installer: the very file that was opened and checked (not whatever the name
// leads to later, never through a symbolic link), executable, no shell, no arguments, its own folder
// and session, none of the program's open files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/TestSupport.h"
#include "update/InstallerStart.h"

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
    const auto other = dir / "other-file";
    std::ofstream(installer) << "#!/bin/sh\n"
                             << "{ echo \"$#\"; pwd; ps -o sid= -p $$ | tr -d ' ';"
                             << " for f in /proc/$$/fd/*; do readlink \"$f\"; done; } > '" << report.string()
                             << "'\nexit 0\n";
    std::ofstream(other) << "the program's own file\n";
    ::chmod(installer.c_str(), 0600); // not executable yet
    // An open file of the program that is not marked close-on-exec.
    const int leaked = ::open(other.c_str(), O_RDONLY);
    ASSERT_GE(leaked, 3);

    const TResult<TInstallerFile> file = TInstallerFile::Open(installer.string());
    ASSERT_TRUE(file) << file.Text();
    const TResult<pid_t> start = StartInstallerProcess(file.Value());
    ::close(leaked);
    ASSERT_TRUE(start) << start.Text();
    ASSERT_EQ(WaitFor(start.Value()), 0);

    struct stat st { };
    ASSERT_EQ(::stat(installer.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_FALSE(st.st_mode & (S_IXGRP | S_IXOTH));

    std::istringstream lines(ReadFile(report));
    std::string args, folder, session, target;
    std::getline(lines, args);
    std::getline(lines, folder);
    std::getline(lines, session);
    EXPECT_EQ(args, "0");
    EXPECT_EQ(folder, dir.Path().string());
    EXPECT_EQ(session, std::to_string(start.Value())) << "leads its own session";
    int files = 0;
    while (std::getline(lines, target)) {
        ++files;
        EXPECT_NE(target, other.string()) << "inherited the program's open file";
    }
    EXPECT_GE(files, 3);
}

// The name may lead elsewhere once the file has been checked: what runs is the file that was
// opened. A symbolic link is never followed, and only a regular file opens.
TEST(InstallerStart, RunsTheFileThatWasOpenedNotWhatTheNameLeadsToLater)
{
    test::TTempDir dir;
    const auto installer = dir / "VelotoneSetup.run";
    const auto swapped = dir / "swapped.run";
    const auto marker = dir / "marker";
    std::ofstream(installer) << "#!/bin/sh\necho checked > '" << marker.string() << "'\n";
    std::ofstream(swapped) << "#!/bin/sh\necho swapped > '" << marker.string() << "'\n";
    ::chmod(swapped.c_str(), 0700);

    const TResult<TInstallerFile> file = TInstallerFile::Open(installer.string());
    ASSERT_TRUE(file) << file.Text();
    ASSERT_EQ(::rename(swapped.c_str(), installer.c_str()), 0);
    const TResult<pid_t> start = StartInstallerProcess(file.Value());
    ASSERT_TRUE(start) << start.Text();
    ASSERT_EQ(WaitFor(start.Value()), 0);
    EXPECT_EQ(ReadFile(marker), "checked\n");

    const auto link = dir / "link.run";
    std::filesystem::create_symlink(installer, link);
    ASSERT_EQ(::mkfifo((dir / "fifo.run").c_str(), 0600), 0);
    for (const char* name : { "link.run", "fifo.run" }) {
        SCOPED_TRACE(name);
        const TResult<TInstallerFile> refused = TInstallerFile::Open((dir / name).string());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.Code(), TErrorCode::BadFormat);
        EXPECT_NE(refused.Text().find((dir / name).string()), std::string::npos) << refused.Text();
    }
}

TEST(InstallerStart, ReportsWhatCannotStart)
{
    test::TTempDir dir;
    std::ofstream(dir / "bad-interpreter") << "#!/nonexistent/interpreter\n";
    std::ofstream(dir / "plain-text") << "echo not a program\n"; // no shell falls back to run it
    for (const char* name : { "bad-interpreter", "plain-text" }) {
        SCOPED_TRACE(name);
        const TResult<TInstallerFile> file = TInstallerFile::Open((dir / name).string());
        ASSERT_TRUE(file) << file.Text();
        const TResult<pid_t> start = StartInstallerProcess(file.Value());
        ASSERT_FALSE(start);
        EXPECT_FALSE(start.Text().empty());
    }
    // What is not a file to start does not even open.
    EXPECT_EQ(TInstallerFile::Open((dir / "missing").string()).Code(), TErrorCode::NotFound);
    EXPECT_EQ(TInstallerFile::Open(dir.Path().string()).Code(), TErrorCode::BadFormat);
}

} // namespace
} // namespace velotone
