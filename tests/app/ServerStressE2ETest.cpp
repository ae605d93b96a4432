// Start and stop of the program and of its JACK server in random order, round after round, on
// a server of the test's own: the server killed or stopped while the program starts, plays or
// pauses, one or two SIGTERMs to the program, the server back before or after. Whatever the
// order, the program ends by itself with status 0 (or 2 when no server answered at its start),
// and never with a crash or a sanitizer report. The run lasts VELOTONE_STRESS_SECONDS (20 by
// default); VELOTONE_STRESS_SEED repeats a run.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/PrivateServers.h"
#include "app/ProgramFixture.h"

using namespace velotone;
using namespace velotone::test;
using namespace std::chrono_literals;

namespace {

double EnvNumber(const char* Name, double Default)
{
    const char* v = std::getenv(Name);
    return v && *v ? std::atof(v) : Default;
}

enum class TStep { StopServer, StartServer, StopProgram };

const char* StepName(TStep Step)
{
    switch (Step) {
    case TStep::StopServer:
        return "server stopped";
    case TStep::StartServer:
        return "server started";
    case TStep::StopProgram:
        return "program stopped";
    }
    return "?";
}

} // namespace

TEST_F(HeadlessProgram, ProgramAndServerStartAndStopInAnyOrder)
{
#if defined(__SANITIZE_THREAD__)
    // libjack stops its threads with an asynchronous pthread_cancel; when a server goes away
    // while a client closes, that cancel can land inside ThreadSanitizer's own runtime and abort
    // the program ("exception not rethrown") or hang it. The AddressSanitizer and plain builds
    // run this test.
    GTEST_SKIP() << "libjack's thread cancellation and ThreadSanitizer do not go together";
#endif
    if (!OnPath("jackd")) {
        if (JackExpected())
            FAIL() << "jackd is not installed although the test run expects sound servers";
        GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs it)";
    }
    const auto seed
        = static_cast<uint32_t>(EnvNumber("VELOTONE_STRESS_SEED", double(std::random_device {}())));
    const auto budget = std::chrono::duration<double>(EnvNumber("VELOTONE_STRESS_SECONDS", 20));
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);
    auto chance = [&](int Percent) { return int(rng() % 100) < Percent; };
    auto pause
        = [&](int MaxMs) { std::this_thread::sleep_for(std::chrono::milliseconds(rng() % (MaxMs + 1))); };

    TPrivateJack server("stress", Dir.Path());
    ExtraEnv["JACK_DEFAULT_SERVER"] = server.ServerName();
    // JACK MIDI is the first input where no ALSA sequencer exists; otherwise our ALSA port is.
    WriteTextFile(Ini, FixtureSettings(SoundFont, 0));

    const auto end = std::chrono::steady_clock::now() + budget;
    int rounds = 0;
    for (; std::chrono::steady_clock::now() < end; ++rounds) {
        const bool serverAtStart = chance(80);
        if (serverAtStart && !server.Running()) {
            ASSERT_TRUE(server.Start()) << "jackd did not start:\n" << server.Log();
        }
        if (!serverAtStart && server.Running())
            server.Stop(SIGKILL);

        const std::string log = "round-" + std::to_string(rounds) + ".err";
        auto program = Start({ "--headless", "--jack" }, log);
        ASSERT_TRUE(program->Started());
        pause(1500);

        std::vector<TStep> steps { TStep::StopProgram };
        if (server.Running())
            steps.push_back(TStep::StopServer);
        if (chance(50))
            steps.push_back(TStep::StartServer);
        std::shuffle(steps.begin(), steps.end(), rng);
        int stopSignal = 0; // the signal sent to the server in this round
        bool twice = false; // two SIGTERMs to the program
        std::ostringstream story;
        story << "seed " << seed << ", round " << rounds << ": server " << (serverAtStart ? "up" : "down")
              << " at start";
        for (TStep step : steps) {
            story << ", " << StepName(step);
            switch (step) {
            case TStep::StopServer:
                // Killed at once, or ending politely (which takes it a while) while the next
                // step already happens.
                stopSignal = chance(50) ? SIGKILL : SIGTERM;
                server.Signal(stopSignal);
                story << (stopSignal == SIGKILL ? " (killed)" : " (terminated)");
                break;
            case TStep::StartServer:
                if (stopSignal != 0)
                    server.Stop(stopSignal); // waits for the end of a server that is stopping
                stopSignal = 0;
                if (!server.Running()) {
                    ASSERT_TRUE(server.Start()) << story.str() << ": jackd did not start:\n" << server.Log();
                }
                break;
            case TStep::StopProgram:
                // A signal before the program has set up its handling ends it as any process;
                // from its first log line on, the handling is in place.
                WaitUntil([&] { return StderrOf(log).find("Tamsel Starting...") != std::string::npos; },
                    StartLimit);
                ::kill(program->Pid, SIGTERM);
                if (chance(30)) {
                    pause(50);
                    ::kill(program->Pid, SIGTERM); // a second, impatient one
                    twice = true;
                    story << " twice";
                }
                break;
            }
            pause(300);
        }

        if (stopSignal != 0)
            server.Stop(stopSignal);
        const auto status = program->WaitForExit(ExitLimit);
        const std::string err = StderrOf(log);
        ASSERT_TRUE(status) << story.str() << ": the program did not end\n" << err;
        // 2: the server was away when the program looked for it or opened its output.
        const bool noServer = err.find("JACK output is not available") != std::string::npos
            || err.find("The audio output \"JACK\" cannot be opened") != std::string::npos;
        // 143: a SIGTERM that came in the program's last moments, after it had handed the
        // signals back: a second one, or one while it was ending by itself for want of a server.
        EXPECT_TRUE(
            *status == 0 || (*status == 2 && noServer) || (*status == 128 + SIGTERM && (twice || noServer)))
            << story.str() << ": exit status " << *status << "\n"
            << err;
        for (const char* report :
            { "AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:" })
            ASSERT_EQ(err.find(report), std::string::npos) << story.str() << "\n" << err;
        if (HasFailure())
            break;
    }
    RecordProperty("rounds", std::to_string(rounds));
    EXPECT_GT(rounds, 0);
}
