// velotone --headless as a user runs it, on the JACK server that scripts/audio-servers.sh
// starts with the dummy driver: a JACK client written here plays a note into the program's
// MIDI input and listens to its audio outputs; SIGTERM ends the program, which writes its
// settings file.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include "app/AppFixture.h"
#include "app/JackListener.h"
#include "app/ProgramFixture.h"
#include "settings/IniFile.h"
#include "support/TestSupport.h"

using namespace velotone;
using namespace velotone::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(HeadlessProgram, PlaysANoteFromJackMidiToJackAudioAndStopsOnSigterm)
{
    REQUIRE_JACK();
    test::WriteTextFile(Ini, test::FixtureSettings(SoundFont, -1));
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex) << "--list-ports shows no JACK MIDI input";

    test::TListener listener;
    ASSERT_TRUE(listener.Ok());
    const auto audioBefore = listener.Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const auto midiBefore = listener.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);

    auto program = Start({ "--headless", "--jack", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    ASSERT_TRUE(program->Started());
    const auto on = program->WaitForLine("Velotone ON", StartLimit);
    ASSERT_TRUE(on) << StderrOf("run.err");
    EXPECT_NE(on->find("\"Velotone (JACK MIDI)\""), std::string::npos) << *on;
    EXPECT_NE(on->find("audio output \"JACK\""), std::string::npos) << *on;

    // A second start with the same settings file is refused while this one plays (status 1).
    {
        auto second = Start({ "--headless", "--jack" }, "second.err");
        EXPECT_EQ(second->WaitForExit(ExitLimit), 1);
        EXPECT_NE(StderrOf("second.err").find("Velotone is already running"), std::string::npos);
        EXPECT_EQ(second->AllOutput().find("Velotone ON"), std::string::npos);
    }

    const auto ourAudio = NewPorts(listener.Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput), audioBefore);
    const auto ourMidi = NewPorts(listener.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput), midiBefore);
    // One client, with the port names patchbays expect, its outputs on the playback ports.
    ASSERT_EQ(ourAudio, (std::vector<std::string> { "Velotone:out_left", "Velotone:out_right" }));
    ASSERT_EQ(ourMidi, std::vector<std::string> { "Velotone:midi_in" });
    EXPECT_EQ(listener.ConnectionsOf("Velotone:out_left"), std::vector<std::string> { "system:playback_1" });
    EXPECT_EQ(listener.ConnectionsOf("Velotone:out_right"), std::vector<std::string> { "system:playback_2" });
    ASSERT_TRUE(listener.ConnectToEar(ourAudio[0], 0));
    ASSERT_TRUE(listener.ConnectToEar(ourAudio[1], 1));
    ASSERT_TRUE(listener.ConnectKeysTo(ourMidi[0]));

    // A tenth of a second of the program's output before the note: silence.
    const uint64_t connected = listener.Frames();
    const auto until = std::chrono::steady_clock::now() + SoundLimit;
    while (listener.Frames() < connected + 4410 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    const int tries = listener.PlayUntilHeard(
        60, [&] { return listener.PeakAfter(0) > 0.01f && listener.PeakAfter(1) > 0.01f; }, until);
    listener.Send(0x80, 60, 0);
    while (!listener.Sent() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(listener.PeakBefore(), 0.0f);
    EXPECT_GT(tries, 0) << "no sound within " << SoundLimit.count() << " s\n"
                        << listener.Describe() << "\n"
                        << StderrOf("run.err");
    EXPECT_GT(listener.PeakAfter(0), 0.01f) << "no sound on the left output";
    EXPECT_GT(listener.PeakAfter(1), 0.01f) << "no sound on the right output";

    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
    EXPECT_NE(program->AllOutput().find("Velotone OFF"), std::string::npos);
    // The refused start asked this one to show its window; without a window it only says so.
    EXPECT_NE(StderrOf("run.err").find("A second start asked to show the window: there is none (--headless)"),
        std::string::npos);

    // Written at exit, with what others keep in the file left alone and this run's choices unsaved.
    const TIniFile ini(Ini.string());
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", -1), 6);
    EXPECT_EQ(ini.ReadInteger("Reveeerb", "Amount", -1), 50);
    EXPECT_EQ(ini.ReadInteger("Options", "Form left", -1), 33);
    EXPECT_EQ(ini.ReadString("Options", "Added by hand", ""), "kept");
    EXPECT_EQ(ini.ReadString("Somebody else", "Their key", ""), "their value");
    EXPECT_EQ(ini.ReadInteger("Options", "MidiInputPort0", 99), -1);
    EXPECT_FALSE(ini.Load().Find("Options", "Use ASIO"));
    EXPECT_FALSE(fs::exists(Dir / "program" / "Velotone.ini"));
}

TEST_F(HeadlessProgram, MissingDefaultSoundFontEndsWithTheFileNamed)
{
    REQUIRE_JACK();
    const fs::path missing = Dir / "not here.sf2";
    test::WriteTextFile(Ini, test::FixtureSettings(missing, 0));
    auto program = Start({ "--headless", "--jack" }, "run.err");
    EXPECT_EQ(program->WaitForExit(ExitLimit), 2);
    EXPECT_NE(StderrOf("run.err").find("\"" + missing.string() + "\" does not exist"), std::string::npos)
        << StderrOf("run.err");
    EXPECT_EQ(program->AllOutput().find("Velotone ON"), std::string::npos);
}
