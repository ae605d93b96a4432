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
#include "app/ChildProcess.h"
#include "settings/IniFile.h"
#include "support/TestSupport.h"

using namespace velotone;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Limits against a hung program; sanitizer builds start slowly.
constexpr auto StartLimit = 60s;
constexpr auto SoundLimit = 20s;
constexpr auto ExitLimit = 30s;

bool JackAnswers()
{
    jack_set_error_function([](const char*) {});
    jack_status_t status {};
    jack_client_t* client = jack_client_open("velotone-app-probe", JackNoStartServer, &status);
    if (!client)
        return false;
    jack_client_close(client);
    return true;
}

bool JackExpected()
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

// A keyboard and a pair of ears: one MIDI output, two audio inputs. The process callback sends a
// requested message and keeps the peak level heard before the first note-on and after it.
class TListener {
public:
    TListener()
    {
        jack_status_t status {};
        Client = jack_client_open("velotone-app-test", JackNoStartServer, &status);
        if (!Client)
            return;
        MidiOut = jack_port_register(Client, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        In[0] = jack_port_register(Client, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        In[1] = jack_port_register(Client, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(Client, &Process, this);
        Active = MidiOut && In[0] && In[1] && jack_activate(Client) == 0;
    }
    ~TListener()
    {
        if (Client) {
            jack_deactivate(Client);
            jack_client_close(Client);
        }
    }
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;

    bool Ok() const { return Active; }

    std::vector<std::string> Ports(const char* Type, unsigned long Flags) const
    {
        std::vector<std::string> names;
        if (const char** ports = jack_get_ports(Client, nullptr, Type, Flags)) {
            for (const char** p = ports; *p; ++p)
                names.emplace_back(*p);
            jack_free(ports);
        }
        return names;
    }
    bool ConnectKeysTo(const std::string& Port)
    {
        return jack_connect(Client, jack_port_name(MidiOut), Port.c_str()) == 0;
    }
    bool ConnectToEar(const std::string& Port, int Ear)
    {
        return jack_connect(Client, Port.c_str(), jack_port_name(In[Ear])) == 0;
    }

    // Sends a three-byte message at the next period.
    void Send(uint8_t Status, uint8_t Data1, uint8_t Data2)
    {
        Message.store(uint32_t(Status) | uint32_t(Data1) << 8 | uint32_t(Data2) << 16 | 1u << 24);
    }
    bool Sent() const { return Message.load() == 0; }
    uint64_t Frames() const { return FrameCount.load(); }
    float PeakBefore() const { return Before.load(); }
    float PeakAfter(int Ear) const { return After[Ear].load(); }

private:
    static int Process(jack_nframes_t Frames, void* Arg)
    {
        auto* self = static_cast<TListener*>(Arg);
        void* midi = jack_port_get_buffer(self->MidiOut, Frames);
        jack_midi_clear_buffer(midi);
        if (const uint32_t m = self->Message.load(); m != 0) {
            const jack_midi_data_t bytes[3]
                = { jack_midi_data_t(m), jack_midi_data_t(m >> 8), jack_midi_data_t(m >> 16) };
            jack_midi_event_write(midi, 0, bytes, 3);
            if ((m & 0xF0) == 0x90)
                self->NoteSent.store(true);
            self->Message.store(0);
        }
        for (int ear = 0; ear < 2; ++ear) {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(self->In[ear], Frames));
            float peak = 0.0f;
            for (jack_nframes_t i = 0; i < Frames; ++i)
                peak = std::max(peak, std::abs(in[i]));
            // This period's input was rendered before our note-on can have reached the program.
            std::atomic<float>& slot = self->NoteSent.load() ? self->After[ear] : self->Before;
            if (peak > slot.load())
                slot.store(peak);
        }
        self->FrameCount.fetch_add(Frames);
        return 0;
    }

    jack_client_t* Client = nullptr;
    jack_port_t* MidiOut = nullptr;
    jack_port_t* In[2] = { nullptr, nullptr };
    bool Active = false;
    std::atomic<uint32_t> Message { 0 };
    std::atomic<bool> NoteSent { false };
    std::atomic<float> Before { 0.0f };
    std::atomic<float> After[2] = { 0.0f, 0.0f };
    std::atomic<uint64_t> FrameCount { 0 };
};

std::vector<std::string> NewPorts(const std::vector<std::string>& Now, const std::vector<std::string>& Before)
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
        return { { "XDG_CONFIG_HOME", (Dir / "config").string() } };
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

    test::TTempDir Dir;
    fs::path Program = Dir / "program" / "velotone";
    fs::path SoundFont = Dir / "tone.sf2";
    fs::path Ini = Dir / "config" / "Orvalis" / "Velotone.ini";
};

} // namespace

TEST_F(HeadlessProgram, PlaysANoteFromJackMidiToJackAudioAndStopsOnSigterm)
{
    REQUIRE_JACK();
    test::WriteTextFile(Ini, test::FixtureSettings(SoundFont, -1));
    const auto midiIndex = JackMidiIndex();
    ASSERT_TRUE(midiIndex) << "--list-ports shows no JACK MIDI input";

    TListener listener;
    ASSERT_TRUE(listener.Ok());
    const auto audioBefore = listener.Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const auto midiBefore = listener.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);

    auto program = Start({ "--headless", "--jack", "--midi-port", std::to_string(*midiIndex) }, "run.err");
    ASSERT_TRUE(program->Started());
    const auto on = program->WaitForLine("Velotone ON", StartLimit);
    ASSERT_TRUE(on) << StderrOf("run.err");
    EXPECT_NE(on->find("\"Velotone (JACK MIDI)\""), std::string::npos) << *on;
    EXPECT_NE(on->find("audio output \"JACK\""), std::string::npos) << *on;

    // A second start with the same settings file is refused while this one plays.
    {
        auto second = Start({ "--headless", "--jack" }, "second.err");
        EXPECT_EQ(second->WaitForExit(ExitLimit), 1);
        EXPECT_NE(StderrOf("second.err").find("Velotone is aleady running"), std::string::npos);
        EXPECT_EQ(second->AllOutput().find("Velotone ON"), std::string::npos);
    }

    const auto ourAudio = NewPorts(listener.Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput), audioBefore);
    const auto ourMidi = NewPorts(listener.Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsInput), midiBefore);
    ASSERT_EQ(ourAudio.size(), 2u);
    ASSERT_EQ(ourMidi.size(), 1u);
    EXPECT_EQ(ourAudio[0].rfind("Velotone", 0), 0u) << ourAudio[0];
    EXPECT_NE(ourMidi[0].find(":midi_in"), std::string::npos) << ourMidi[0];
    ASSERT_TRUE(listener.ConnectToEar(ourAudio[0], 0));
    ASSERT_TRUE(listener.ConnectToEar(ourAudio[1], 1));
    ASSERT_TRUE(listener.ConnectKeysTo(ourMidi[0]));

    // A tenth of a second of the program's output before the note: silence.
    const uint64_t connected = listener.Frames();
    const auto until = std::chrono::steady_clock::now() + SoundLimit;
    while (listener.Frames() < connected + 4410 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    listener.Send(0x90, 60, 100);
    while (listener.PeakAfter(0) < 0.01f && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    listener.Send(0x80, 60, 0);
    while (!listener.Sent() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(listener.PeakBefore(), 0.0f);
    EXPECT_GT(listener.PeakAfter(0), 0.01f) << "no sound on the left output";
    EXPECT_GT(listener.PeakAfter(1), 0.01f) << "no sound on the right output";

    ASSERT_EQ(::kill(program->Pid, SIGTERM), 0);
    EXPECT_EQ(program->WaitForExit(ExitLimit), 0) << StderrOf("run.err");
    EXPECT_NE(program->AllOutput().find("Velotone OFF"), std::string::npos);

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
