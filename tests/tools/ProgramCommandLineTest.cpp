// The four programs answer their command lines alike: --help on standard output with every option,
// --version, and an unknown option named on standard error with the program's usage exit code.
// Also: velotone without a display says so in one line instead of aborting inside the toolkit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/ProgramVersion.h"
#include "support/TestSupport.h"

extern char** environ;

namespace velotone {
namespace {

struct RRun {
    int Code = -1;
    std::string Out;
    std::string Err;
};

std::string ReadAll(const std::string& File)
{
    std::ifstream in(File);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs Program with Args, standard output and error into files; Unset names variables removed
// from this process's environment.
RRun RunProgram(const std::string& Program, const std::vector<std::string>& Args,
    const std::vector<std::string>& Unset = {})
{
    test::TTempDir dir;
    const std::string out = (dir / "out").string(), err = (dir / "err").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool keep = true;
        for (const std::string& name : Unset)
            keep = keep && !entry.starts_with(name + "=");
        if (keep)
            env.push_back(entry);
    }
    // Settings, if any were looked for, go to the temporary folder.
    env.push_back("HOME=" + dir.Path().string());
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    std::vector<char*> argv { const_cast<char*>(Program.c_str()) };
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(
        &actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    RRun run;
    if (::posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.Out = ReadAll(out);
    run.Err = ReadAll(err);
    return run;
}

struct RProgramCase {
    const char* Name;
    std::string Path;
    int UsageCode; // what scripts already rely on
    std::vector<std::string> Options; // each must be described in --help
};

std::vector<RProgramCase> Programs()
{
    return {
        { "velotone", VELOTONE_PROGRAM, 64,
            { "--headless", "--midi-port N", "--soundfont FILE", "--jack", "--list-ports", "--help",
                "--version" } },
        { "velotone-render", VELOTONE_RENDER_PROGRAM, 2,
            { "-o, --output", "-f, --soundfont", "--settings", "--no-reverb", "--block-ms", "--seconds",
                "--threads", "-v, --verbose", "-h, --help", "--version" } },
        { "velotone-sf2", VELOTONE_SF2_PROGRAM, 2, { "--load-all", "--dump", "-h, --help", "--version" } },
        { "velotone-sign", VELOTONE_SIGN_PROGRAM, 2,
            { "keygen SECRET_KEY_FILE", "sign SECRET_KEY_FILE INSTALLER", "verify PUBLIC_KEY INSTALLER",
                "-h, --help", "--version" } },
    };
}

// A line of Help starts with two blanks and Option, and a description follows it after a gap of
// blanks on that line or, for a long option, on the next line.
bool Describes(const std::string& Help, const std::string& Option)
{
    std::istringstream lines(Help);
    bool optionLine = false;
    for (std::string line; std::getline(lines, line);) {
        if (optionLine)
            return line.starts_with("        ") && line.find_first_not_of(' ') != std::string::npos;
        if (line.starts_with("  " + Option)) {
            const std::string rest = line.substr(2 + Option.size());
            const auto gap = rest.find("  ");
            if (gap != std::string::npos && rest.find_first_not_of(' ', gap) != std::string::npos)
                return true;
            optionLine = true;
        }
    }
    return false;
}

TEST(ProgramCommandLine, HelpVersionAndUnknownOptionAnswerAlike)
{
    for (const RProgramCase& p : Programs()) {
        SCOPED_TRACE(p.Name);
        const RRun help = RunProgram(p.Path, { "--help" });
        EXPECT_EQ(help.Code, 0);
        EXPECT_EQ(help.Err, "");
        EXPECT_TRUE(help.Out.starts_with(std::string("Usage: ") + p.Name + " ")) << help.Out;
        EXPECT_NE(help.Out.find("Exit codes:"), std::string::npos);
        EXPECT_NE(help.Out.find("  " + std::to_string(p.UsageCode) + " "), std::string::npos)
            << "the usage exit code is documented";
        for (const std::string& option : p.Options)
            EXPECT_TRUE(Describes(help.Out, option)) << option << " is not described";

        const RRun version = RunProgram(p.Path, { "--version" });
        EXPECT_EQ(version.Code, 0);
        EXPECT_EQ(version.Out, std::string(p.Name) + " " + ProgramVersionText() + "\n");
        EXPECT_EQ(version.Err, "");

        const RRun unknown = RunProgram(p.Path, { "--no-such-option" });
        EXPECT_EQ(unknown.Code, p.UsageCode);
        EXPECT_EQ(unknown.Out, "");
        EXPECT_NE(unknown.Err.find("--no-such-option"), std::string::npos) << unknown.Err;
    }
}

TEST(ProgramCommandLine, VelotoneWithoutADisplaySaysSoInOneLine)
{
#ifndef VELOTONE_PROGRAM_HAS_WINDOW
    GTEST_SKIP() << "this build has no window: velotone plays headless";
#endif
    const RRun run = RunProgram(VELOTONE_PROGRAM, {}, { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" });
    EXPECT_EQ(run.Code, 3);
    EXPECT_EQ(run.Err, "error: no display; use --headless to play without a window\n");
    EXPECT_EQ(run.Out, "");
}

} // namespace
} // namespace velotone
