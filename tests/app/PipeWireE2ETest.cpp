// velotone --headless on a private PipeWire stack (tests/app/PrivatePipeWire.h), as on a
// Debian 12 desktop: the program and the test's JACK client use PipeWire's libjack (ctest runs
// this binary under pw-jack). The note goes to the program's JACK MIDI input; it is heard on
// PipeWire's stream "Velotone", on the JACK outputs, and through the pulse side on the null
// sink's monitor. The stream comes back after the daemon is killed and started again, and a
// first start on such a machine chooses the PipeWire driver.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include "app/JackListener.h"
#include "app/PrivatePipeWire.h"
#include "app/ProgramFixture.h"
#include "settings/IniFile.h"

using namespace velotone;
using namespace velotone::test;
using namespace std::chrono_literals;

// The test's own JACK clients run on PipeWire's libjack, which keeps its client and port records
// after jack_client_close, and whose buffers are mapped and handed between its threads inside
// libpipewire, where the sanitizers cannot follow. Reports about our code still fail the test.
// Unused in normal builds.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:pipewire-0.3/jack/libjack.so\nleak:libpipewire-0.3.so\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libpipewire-0.3.so\nrace:pipewire-0.3/jack/libjack.so\n";
}

namespace {

constexpr auto ServerBackLimit = 30s; // a safety limit: the program retries every second

bool PipeWireExpected()
{
    const char* expect = std::getenv("VELOTONE_EXPECT_PIPEWIRE");
    return expect && std::string(expect) == "1";
}

// The audio output ports whose names hold Part, once at least two are there.
std::vector<std::string> PortsWith(TListener& Listener, const std::string& Part)
{
    std::vector<std::string> found;
    WaitUntil(
        [&] {
            found.clear();
            for (const std::string& p : Listener.Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput))
                if (p.find(Part) != std::string::npos)
                    found.push_back(p);
            return found.size() >= 2;
        },
        20s);
    return found;
}

// Plays one note into Velotone:midi_in and listens on the first two ports whose names hold Part;
// when it is not heard, says what the listener saw.
testing::AssertionResult NoteIsHeardOn(const std::string& Part)
{
    TListener listener;
    if (!listener.Ok())
        return testing::AssertionFailure() << "the listener could not open its JACK client";
    const std::vector<std::string> ports = PortsWith(listener, Part);
    if (ports.size() < 2)
        return testing::AssertionFailure() << "no two audio outputs named *" << Part << "* within 20 s";
    if (!listener.ConnectToEar(ports[0], 0) || !listener.ConnectToEar(ports[1], 1)
        || !listener.ConnectKeysTo("Velotone:midi_in"))
        return testing::AssertionFailure() << "could not connect; " << listener.Describe();
    const bool heard = listener.PlayUntilHeard(
                           60, [&] { return listener.PeakAfter(0) > 0.01f && listener.PeakAfter(1) > 0.01f; },
                           std::chrono::steady_clock::now() + 20s)
        > 0;
    const std::string seen = listener.Describe();
    listener.Send(0x80, 60, 0);
    WaitUntil([&] { return listener.Sent(); }, 20s);
    if (heard)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
        << "no note heard on " << ports[0] << " and " << ports[1] << "; " << seen;
}

class PipeWireProgram : public HeadlessProgram {
protected:
    // Tag: a short name for the stack's folder (socket paths must stay short).
    void StartStack(const std::string& Tag)
    {
        for (const char* program : { "pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl" })
            if (!OnPath(program)) {
                if (PipeWireExpected())
                    FAIL() << program << " is not installed although the test run expects PipeWire";
                GTEST_SKIP() << program << " is not installed (scripts/install-deps.sh installs it)";
            }
        // The configured folder, or pw-jack's ${LIB} form.
        const char* libraries = std::getenv("LD_LIBRARY_PATH");
        if (!libraries || std::string(libraries).find("pipewire-0.3/jack") == std::string::npos)
            GTEST_SKIP() << "PipeWire's libjack is not on LD_LIBRARY_PATH (ctest puts it there when "
                            "pipewire-jack is installed; or run the binary under pw-jack): JACK clients "
                            "would not reach PipeWire";
        Stack = std::make_unique<TPrivatePipeWire>(fs::path(VELOTONE_PIPEWIRE_RUNTIME) / Tag);
        if (!Stack->Start()) {
            if (PipeWireExpected())
                FAIL() << "the PipeWire stack did not start; its logs are in " << Stack->Folder();
            GTEST_SKIP() << "the PipeWire stack did not start; its logs are in " << Stack->Folder();
        }
        // This process's JACK clients and the program's reach the private stack.
        for (const auto& [name, value] : Stack->Env()) {
            ::setenv(name.c_str(), value.c_str(), 1);
            ExtraEnv[name] = value;
        }
    }

    std::unique_ptr<TPrivatePipeWire> Stack;
};

// StartStack, ending the test when it failed or skipped.
#define START_STACK(Tag)                                                                                     \
    do {                                                                                                     \
        StartStack(Tag);                                                                                     \
        if (HasFatalFailure() || IsSkipped())                                                                \
            return;                                                                                          \
    } while (0)

struct RSide {
    const char* Name;
    std::vector<std::string> Flags; // the output the program is told to use
    const char* Output; // how the "Velotone ON" line names it
    const char* Ports; // where the note is heard
};

} // namespace

TEST_F(PipeWireProgram, PlaysANoteThroughTheStreamTheJackSideAndThePulseSide)
{
    START_STACK("sides");
    const RSide sides[] = {
        { "PipeWire stream", { "--pipewire" }, "audio output \"PipeWire\"", "Velotone output:output_F" },
        { "PipeWire's JACK", { "--jack" }, "audio output \"JACK\"", "Velotone:out_" },
        { "PipeWire's pulse", {}, "audio output \"Default output (PulseAudio)\"", "monitor_F" },
    };
    WriteTextFile(Ini, FixtureSettings(SoundFont, -1));
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex) << "--list-ports shows no JACK MIDI input";
    for (const RSide& side : sides) {
        SCOPED_TRACE(side.Name);
        std::vector<std::string> args { "--headless", "--midi-port", std::to_string(*midiIndex) };
        args.insert(args.end(), side.Flags.begin(), side.Flags.end());
        auto program = Start(args, "run.err");
        const auto on = program->WaitForLine("Velotone ON", StartLimit);
        ASSERT_TRUE(on) << StderrOf("run.err");
        EXPECT_NE(on->find(side.Output), std::string::npos) << *on;
        EXPECT_TRUE(NoteIsHeardOn(side.Ports)) << StderrOf("run.err");
        ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
        EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
    }
}

TEST_F(PipeWireProgram, DaemonKilledAndStartedAgainTheStreamComesBack)
{
    START_STACK("loss");
    WriteTextFile(Ini, FixtureSettings(SoundFont, -1));
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex);
    auto program
        = Start({ "--headless", "--pipewire", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    ASSERT_TRUE(program->WaitForLine("Velotone ON", StartLimit)) << StderrOf("run.err");
    EXPECT_TRUE(NoteIsHeardOn("Velotone output:output_F")) << "before the daemon went away\n"
                                                           << StderrOf("run.err");

    Stack->Stop(SIGKILL); // wireplumber and pipewire-pulse are ended with it
    ASSERT_TRUE(program->WaitForLine("Audio output lost: PipeWire", ServerBackLimit)) << StderrOf("run.err");
    ASSERT_TRUE(Stack->Start()) << "logs in " << Stack->Folder();
    ASSERT_TRUE(program->WaitForLine("Audio output back: PipeWire", ServerBackLimit)) << StderrOf("run.err");
    EXPECT_TRUE(NoteIsHeardOn("Velotone output:output_F")) << "after the daemon came back\n"
                                                           << StderrOf("run.err");

    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
}

TEST_F(PipeWireProgram, AFirstStartWherePipeWireRunsChoosesThePipeWireDriver)
{
    START_STACK("first");
    // No settings file yet: the program plays from its own MIDI input.
    auto program = Start({ "--headless", "--soundfont", SoundFont.string() }, "run.err");
    const auto on = program->WaitForLine("Velotone ON", StartLimit);
    ASSERT_TRUE(on) << StderrOf("run.err");
    EXPECT_NE(on->find("audio output \"PipeWire\""), std::string::npos) << *on;
    EXPECT_TRUE(NoteIsHeardOn("Velotone output:output_F")) << StderrOf("run.err");
    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");

    // The choice is kept for the next start, wherever the settings file was made.
    const fs::path file = fs::exists(Ini) ? Ini : Dir / "program" / "Velotone.ini";
    ASSERT_TRUE(fs::exists(file));
    const TIniFile ini(file.string());
    EXPECT_EQ(ini.ReadInteger("Options", "ASIOOutputPort", -1), 1);
    EXPECT_EQ(ini.ReadInteger("Options", "Use ASIO", 0), 1);
}

// With "JACK auto connect" off the stream waits for the user's links: it cannot learn the graph's
// rate before, so it plays at 44100 Hz, and it sounds once something is linked to it.
TEST_F(PipeWireProgram, AStreamLeftForTheUserToLinkSoundsOnceLinked)
{
    START_STACK("unlinked");
    std::string settings = FixtureSettings(SoundFont, -1);
    settings.replace(settings.find("[Options]\n"), 10, "[Options]\nJACK auto connect=0\n");
    WriteTextFile(Ini, settings);
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex);
    auto program
        = Start({ "--headless", "--pipewire", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    ASSERT_TRUE(program->WaitForLine("Velotone ON", StartLimit)) << StderrOf("run.err");
    EXPECT_NE(StderrOf("run.err").find("at 44100 Hz"), std::string::npos) << StderrOf("run.err");
    EXPECT_TRUE(NoteIsHeardOn("Velotone output:output_F")) << StderrOf("run.err");
    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
}
