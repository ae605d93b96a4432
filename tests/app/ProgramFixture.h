#pragma once
// The program as a user runs it, for the end-to-end tests: a copy of it in a folder of its own,
// the per-user settings folder and a SoundFont, and what the tests need of JACK.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include "app/AppFixture.h"
#include "app/ChildProcess.h"
#include "support/TestSupport.h"

namespace velotone::test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Limits against a hung program; sanitizer builds start slowly.
constexpr auto StartLimit = 60s;
constexpr auto SoundLimit = 20s;
constexpr auto ExitLimit = 30s;

inline bool JackAnswers()
{
    jack_set_error_function([](const char*) {});
    jack_status_t status {};
    jack_client_t* client = jack_client_open("velotone-app-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

inline bool JackExpected()
{
    const char* ci = std::getenv("CI");
    const char* expect = std::getenv("VELOTONE_EXPECT_JACK");
    return (ci && std::string(ci) == "true") || (expect && std::string(expect) == "1");
}

#define REQUIRE_JACK()                                                                                       \
    do {                                                                                                     \
        if (!JackAnswers()) {                                                                                \
            if (JackExpected())                                                                              \
                FAIL() << "no JACK server answers although the test run started one";                        \
            GTEST_SKIP() << "no JACK server answers (jack_lsp); scripts/audio-servers.sh starts one "        \
                            "with the dummy driver";                                                         \
        }                                                                                                    \
    } while (0)

inline std::vector<std::string> NewPorts(
    const std::vector<std::string>& Now, const std::vector<std::string>& Before)
{
    std::vector<std::string> added;
    for (const std::string& p : Now)
        if (std::find(Before.begin(), Before.end(), p) == Before.end())
            added.push_back(p);
    std::sort(added.begin(), added.end());
    return added;
}

// A program folder with its own copy of the program (so no settings file beside the build's
// binary can interfere), the per-user folder with the fixture settings, and the SoundFont.
class HeadlessProgram : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(Dir / "program");
        fs::copy_file(VELOTONE_PROGRAM, Program);
        test::WriteToneSoundFont(SoundFont);
    }

    std::map<std::string, std::string> Env() const
    {
        std::map<std::string, std::string> env = ExtraEnv;
        env["XDG_CONFIG_HOME"] = (Dir / "config").string();
        return env;
    }

    std::unique_ptr<test::TChildProcess> Start(const std::vector<std::string>& Args, const std::string& Log)
    {
        return std::make_unique<test::TChildProcess>(Program.string(), Args, Env(), (Dir / Log).string());
    }

    std::string StderrOf(const std::string& Log) const { return test::ReadTextFile(Dir / Log); }

    // The index of our JACK MIDI input in the program's own list.
    std::optional<int> JackMidiIndex()
    {
        auto list = Start({ "--list-ports" }, "list.err");
        std::optional<int> index;
        while (auto line = list->ReadLine(StartLimit)) {
            const auto colon = line->find(": Velotone (JACK MIDI)");
            if (colon != std::string::npos)
                index = std::atoi(line->c_str());
        }
        EXPECT_EQ(list->WaitForExit(ExitLimit), 0) << StderrOf("list.err");
        return index;
    }

    std::map<std::string, std::string> ExtraEnv; // for the program, beside XDG_CONFIG_HOME
    test::TTempDir Dir;
    fs::path Program = Dir / "program" / "velotone";
    fs::path SoundFont = Dir / "tone.sf2";
    fs::path Ini = Dir / "config" / "Orvalis" / "Velotone.ini";
};

} // namespace velotone::test
