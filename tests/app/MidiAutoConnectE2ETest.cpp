// "Auto connect MIDI": velotone --headless --jack on a JACK server of the test's own (dummy
// driver, no MIDI ports of its own) connects the hardware MIDI sources to Velotone:midi_in, the
// one there at start and one that appears while it plays, as a keyboard plugged in through an
// ALSA bridge shows up; other MIDI outputs are left to the user. With the option off nothing is
// connected.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jack/jack.h>

#include "app/PrivateServers.h"
#include "app/ProgramFixture.h"
#include "support/JackPorts.h"

using namespace velotone;
using namespace velotone::test;
using namespace std::chrono_literals;

namespace {

constexpr auto ConnectLimit = 20s; // a safety limit against a hung program

// A client that stands for the ALSA bridge of the test's server: it registers MIDI outputs
// flagged as physical (hardware) or not, whenever the test asks.
class THardwareMidi {
public:
    THardwareMidi()
    {
        jack_status_t status {};
        Client = jack_client_open("velotone-test-hw", JackNoStartServer, &status);
        Active = Client && jack_activate(Client) == 0;
    }
    ~THardwareMidi()
    {
        if (Client) {
            jack_deactivate(Client);
            jack_client_close(Client);
        }
    }
    THardwareMidi(const THardwareMidi&) = delete;
    THardwareMidi& operator=(const THardwareMidi&) = delete;

    bool Ok() const { return Active; }
    // The port's full name; empty when the server refused it.
    std::string AddOutput(const std::string& Name, bool Physical)
    {
        const unsigned long flags = JackPortIsOutput | (Physical ? JackPortIsPhysical : 0);
        jack_port_t* port = jack_port_register(Client, Name.c_str(), JACK_DEFAULT_MIDI_TYPE, flags, 0);
        return port ? jack_port_name(port) : "";
    }
    std::vector<std::string> ConnectionsOf(const std::string& Port) const
    {
        std::vector<std::string> names = JackConnectionsOf(Client, Port);
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    jack_client_t* Client = nullptr;
    bool Active = false;
};

class MidiAutoConnect : public HeadlessProgram {
protected:
    void SetUp() override
    {
        HeadlessProgram::SetUp();
        const char* shared = std::getenv("JACK_DEFAULT_SERVER");
        SharedJack = shared ? shared : "";
    }
    void TearDown() override
    {
        if (SharedJack.empty())
            ::unsetenv("JACK_DEFAULT_SERVER");
        else
            ::setenv("JACK_DEFAULT_SERVER", SharedJack.c_str(), 1);
    }

    // Starts a private server and points this process and the program at it.
    bool StartServer(TPrivateJack& Server)
    {
        if (!Server.Start())
            return false;
        ::setenv("JACK_DEFAULT_SERVER", Server.ServerName().c_str(), 1);
        ExtraEnv["JACK_DEFAULT_SERVER"] = Server.ServerName();
        return true;
    }

    // OptionLines: added to [Options].
    std::unique_ptr<TChildProcess> StartPlayer(const std::string& OptionLines)
    {
        std::string settings = FixtureSettings(SoundFont, -1);
        settings.insert(settings.find('\n') + 1, OptionLines);
        WriteTextFile(Ini, settings);
        const auto midiIndex = JackMidiIndex();
        if (!midiIndex)
            return nullptr;
        return Start({ "--headless", "--jack", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    }

    std::string SharedJack;
};

#define REQUIRE_JACKD()                                                                                      \
    do {                                                                                                     \
        if (!OnPath("jackd")) {                                                                              \
            if (JackExpected())                                                                              \
                FAIL() << "jackd is not installed although the test run expects sound servers";              \
            GTEST_SKIP() << "jackd is not installed (scripts/install-deps.sh installs it)";                  \
        }                                                                                                    \
    } while (0)

} // namespace

TEST_F(MidiAutoConnect, HardwareMidiSourcesThereAtStartAndAppearingLaterAreConnected)
{
    REQUIRE_JACKD();
    TPrivateJack server("midi-connect", Dir.Path());
    ASSERT_TRUE(StartServer(server)) << "jackd did not start:\n" << server.Log();

    THardwareMidi hardware;
    ASSERT_TRUE(hardware.Ok());
    const std::string early = hardware.AddOutput("keyboard_early", true);
    ASSERT_FALSE(early.empty());

    auto program = StartPlayer(""); // the option is on by default
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->WaitForLine("Velotone ON", StartLimit)) << StderrOf("run.err");
    EXPECT_TRUE(WaitUntil(
        [&] { return hardware.ConnectionsOf(early) == std::vector<std::string> { "Velotone:midi_in" }; },
        ConnectLimit))
        << "the keyboard there at start\n"
        << StderrOf("run.err");

    // A sequencer's output is not hardware: it stays unconnected. The keyboard registered after it
    // is connected, and the program handles the ports in the order they came.
    const std::string sequencer = hardware.AddOutput("sequencer_out", false);
    const std::string late = hardware.AddOutput("keyboard_late", true);
    ASSERT_FALSE(sequencer.empty());
    ASSERT_FALSE(late.empty());
    EXPECT_TRUE(WaitUntil(
        [&] { return hardware.ConnectionsOf(late) == std::vector<std::string> { "Velotone:midi_in" }; },
        ConnectLimit))
        << "the keyboard plugged in while playing\n"
        << StderrOf("run.err");
    EXPECT_EQ(hardware.ConnectionsOf("Velotone:midi_in"), (std::vector<std::string> { early, late }));
    EXPECT_TRUE(hardware.ConnectionsOf(sequencer).empty());

    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
    const std::string err = StderrOf("run.err");
    EXPECT_NE(err.find("MIDI input: connected " + late + " to Velotone:midi_in"), std::string::npos) << err;
}

TEST_F(MidiAutoConnect, OptionOffLeavesHardwareMidiSourcesUnconnected)
{
    REQUIRE_JACKD();
    TPrivateJack server("midi-connect", Dir.Path());
    ASSERT_TRUE(StartServer(server)) << "jackd did not start:\n" << server.Log();

    THardwareMidi hardware;
    ASSERT_TRUE(hardware.Ok());
    const std::string early = hardware.AddOutput("keyboard_early", true);
    auto program = StartPlayer("Auto connect MIDI=0\n");
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->WaitForLine("Velotone ON", StartLimit)) << StderrOf("run.err");
    const std::string late = hardware.AddOutput("keyboard_late", true);
    ASSERT_FALSE(late.empty());
    // Nothing to wait for when nothing happens: give the program the time the test above needs
    // many times over, then look.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(hardware.ConnectionsOf("Velotone:midi_in").empty());

    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
    EXPECT_EQ(StderrOf("run.err").find("MIDI input: connected"), std::string::npos);
}
