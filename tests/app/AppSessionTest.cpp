// The player's run with fake devices: the start-up checks and the exit status each failure
// gives, the settings written at exit, and the options that hold for one run only.

#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "app/CallbackDriverList.h"
#include "app/HeadlessRun.h"
#include "engine/EngineState.h"
#include "settings/IniFile.h"
#include "soundfont/Sf2File.h"
#include "support/TestSupport.h"

using namespace velotone;
namespace fs = std::filesystem;

namespace {

// The exact fatal text shown when neither settings location can be written.
constexpr const char* CannotCreate = "Velotone cannot create a required file and cannot continue!";

// Every test gets a fresh temporary Dir holding an empty "program" folder and a playable tone
// SoundFont. LogLines and Messages record what the code under test logs and shows, so checks can
// be made after each run.
class AppSession : public testing::Test {
protected:
    AppSession()
    {
        fs::create_directories(Dir / "program");
        test::WriteToneSoundFont(SoundFont);
    }

    void WriteSettings(const std::string& Text) { test::WriteTextFile(Ini, Text); }

    TAppEnvironment Env()
    {
        TAppEnvironment env;
        // The program folder comes first and the per-user folder second. The settings file is
        // looked for under config/Orvalis (the Ini member), and the fallback checked later is
        // program/Velotone.ini.
        env.Folders = { (Dir / "program").string(), (Dir / "config").string() };
        // Names a file that is never created, so the only SoundFont a run can play is the one in
        // the settings or on the command line.
        env.SystemSoundFont = (Dir / "no-system.sf2").string();
        env.Status = [this](std::string_view Line) { StatusLines.emplace_back(Line); };
        return env;
    }

    // A whole run whose stop was requested before it began. With Io.RunWindow set, the window
    // is wanted unless --headless is given.
    int Run(const std::vector<std::string>& Args, const test::TFakeSetup& Setup = {}, TProgramIo Io = {})
    {
        // A fresh TSettings per run keeps runs from sharing state. The stop is requested before
        // the run begins, so RunProgram starts, reports "Velotone ON", and then ends at once as a
        // normal exit would.
        TSettings settings;
        TStopSignal stop;
        stop.Request();
        Io.Env = Env();
        Io.Print = [this](std::string_view Text) { Printed += Text; };
        return RunProgram(Args, test::FakeBackends(Setup), Io, stop, settings);
    }

    // True when any recorded message has the given kind and contains Part anywhere in its text.
    bool Shown(TMsgKind Kind, std::string_view Part) const
    {
        for (const auto& m : Messages.Messages())
            if (m.Kind == Kind && m.Text.find(Part) != std::string::npos)
                return true;
        return false;
    }

    test::TLogCapture LogLines;
    test::TRecordingMessageSink Messages;
    test::TTempDir Dir;
    fs::path SoundFont = Dir / "tone.sf2";
    fs::path Ini = Dir / "config" / "Orvalis" / "Velotone.ini";
    std::vector<std::string> StatusLines;
    std::string Printed;
};

} // namespace

TEST_F(AppSession, PlaysUntilStoppedAndWritesTheSettingsAtExit)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    // Exit status 0 with no message at all. The Texts().front() is streamed only when the count
    // check fails.
    EXPECT_EQ(Run({ "--headless" }), 0);
    EXPECT_EQ(Messages.Count(), 0u) << Messages.Texts().front();

    // Exactly two status lines: one when playing starts and one at the end.
    ASSERT_EQ(StatusLines.size(), 2u);
    EXPECT_EQ(StatusLines[0], "Velotone ON: MIDI input 0 \"fake midi\", audio output \"fake output\"");
    EXPECT_EQ(StatusLines[1], "Velotone OFF");
    EXPECT_TRUE(LogLines.Contains("Tamsel Starting..."));
    EXPECT_TRUE(LogLines.Contains(">> MsgStart"));

    // The file is read back after exit. Values the fixture never set are written with their
    // defaults: 6 buffers, volume 100, and "Room size" 3 in section "Reveeerb".
    const TIniFile ini(Ini.string());
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", -1), 6);
    EXPECT_EQ(ini.ReadInteger("Options", "LVolLevel", -1), 100);
    EXPECT_EQ(ini.ReadInteger("Reveeerb", "Room size", -1), 3);
    // The window's position is kept as it was read; what others wrote stays.
    EXPECT_EQ(ini.ReadInteger("Options", "Form left", -1), 33);
    EXPECT_EQ(ini.ReadInteger("Options", "Form top", -1), 44);
    EXPECT_EQ(ini.ReadString("Options", "Added by hand", ""), "kept");
    EXPECT_EQ(ini.ReadString("Somebody else", "Their key", ""), "their value");
}

TEST_F(AppSession, CommandLineChoicesAreNotSaved)
{
    // The stored SoundFont does not exist, so the run can only play because --soundfont overrides
    // it.
    WriteSettings(test::FixtureSettings(Dir / "elsewhere.sf2", 0));
    test::TFakeSetup setup;
    setup.MidiInputs = { "first", "second" };
    setup.Drivers = { "JACK" };
    EXPECT_EQ(
        Run({ "--headless", "--midi-port", "1", "--soundfont", SoundFont.string(), "--jack" }, setup), 0);
    ASSERT_FALSE(StatusLines.empty());
    // The 256 frames come from TListingHost, which reports 256 once a driver index is set; the two
    // channel names are its fixed fake names.
    EXPECT_EQ(StatusLines[0],
        "Velotone ON: MIDI input 1 \"second\", audio output \"JACK\" (256 frames per buffer, fake:left, "
        "fake:right)");

    // After exit, the stored port and SoundFont are the ones read, and the output keys that --jack
    // set in memory were never added to the file.
    const TIniFile ini(Ini.string());
    EXPECT_EQ(ini.ReadInteger("Options", "MidiInputPort0", -1), 0);
    EXPECT_EQ(ini.ReadString("Files", "Default SoundFont", ""), (Dir / "elsewhere.sf2").string());
    EXPECT_FALSE(ini.Load().Find("Options", "Use ASIO"));
    EXPECT_FALSE(ini.Load().Find("Options", "ASIOOutputPort"));
}

TEST_F(AppSession, WithoutHeadlessItSaysSoAndPlaysAnyway)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    // The default TProgramIo sets no RunWindow, so the run only shows an information message and
    // plays as if headless.
    EXPECT_EQ(Run({}), 0);
    EXPECT_TRUE(Shown(TMsgKind::Information, "desktop window is not built yet"));
    ASSERT_FALSE(StatusLines.empty());
    // rfind with position 0 tests that the line starts with "Velotone ON".
    EXPECT_EQ(StatusLines[0].rfind("Velotone ON", 0), 0u);
}

TEST_F(AppSession, NoMidiInputEndsTheStartWithTheTwoLineMessage)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    test::TFakeSetup setup;
    // With an empty list of MIDI inputs the start fails before playing, so no status line is
    // written.
    setup.MidiInputs.clear();
    EXPECT_EQ(Run({ "--headless" }, setup), 2);
    const auto shown = Messages.Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TMsgKind::Error);
    // The second line says how to get a port on Linux.
    EXPECT_EQ(shown[0].Text.rfind("You need at least one midi port to play from.\n", 0), 0u);
    for (const char* named : { "ALSA sequencer", "modprobe snd-virmidi", "JACK", "keyboard" })
        EXPECT_NE(shown[0].Text.find(named), std::string::npos) << named;
    // The only button offered is Abort.
    EXPECT_EQ(shown[0].Buttons, unsigned(MbAbort));
    EXPECT_TRUE(StatusLines.empty());
}

TEST_F(AppSession, MissingOrUnusableSoundFontIsNamed)
{
    const fs::path missing = Dir / "gone.sf2";
    WriteSettings(test::FixtureSettings(missing, 0));
    // The SoundFont is checked before playing: a missing path is named as not existing and ends
    // with status 2.
    EXPECT_EQ(Run({ "--headless" }), 2);
    EXPECT_TRUE(Shown(TMsgKind::Error, "\"" + missing.string() + "\" does not exist"));
    EXPECT_TRUE(StatusLines.empty());

    // Cleared so that the second check cannot be met by the first run's message.
    Messages.Clear();
    const fs::path broken = Dir / "broken.sf2";
    // A file that exists but does not parse as a SoundFont gets a different message, "cannot be
    // used", with the same status 2.
    test::WriteTextFile(broken, "RIFF, but not really a SoundFont");
    EXPECT_EQ(Run({ "--headless", "--soundfont", broken.string() }), 2);
    EXPECT_TRUE(Shown(TMsgKind::Error, "\"" + broken.string() + "\" cannot be used"));
    EXPECT_TRUE(StatusLines.empty());
}

TEST_F(AppSession, SettingsFileThatCannotBeCreatedEndsTheStart)
{
    // The per-user folder lies under a plain file and the program folder does not exist.
    test::WriteTextFile(Dir / "config", "a file, not a folder");
    fs::remove_all(Dir / "program");
    EXPECT_EQ(Run({ "--headless" }), 2);
    EXPECT_TRUE(Shown(TMsgKind::Error, CannotCreate));
    EXPECT_TRUE(StatusLines.empty());
    // The failed start must not create the program folder it could not find.
    EXPECT_FALSE(fs::exists(Dir / "program"));
}

TEST_F(AppSession, AChosenMidiPortThatDoesNotExistEndsTheStart)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    // A port given on the command line must exist: 1 is out of range for the single fake input,
    // and the message reports the count of inputs.
    EXPECT_EQ(Run({ "--headless", "--midi-port", "1" }), 2);
    EXPECT_TRUE(Shown(TMsgKind::Error, "There is no MIDI input 1 (there are 1"));
}

TEST_F(AppSession, StoredMidiPortOutsideTheListWarnsAndPlays)
{
    // A stored port outside the list, here -1, only warns, unlike a port chosen on the command
    // line.
    WriteSettings(test::FixtureSettings(SoundFont, -1));
    EXPECT_EQ(Run({ "--headless" }), 0);
    EXPECT_TRUE(Shown(TMsgKind::Warning, "No MIDI input is chosen"));
    ASSERT_FALSE(StatusLines.empty());
    EXPECT_EQ(StatusLines[0], "Velotone ON: no MIDI input, audio output \"fake output\"");
}

TEST_F(AppSession, JackWithoutAServerEndsTheStart)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    // The default setup lists no callback drivers, so --jack has nothing to open and the start
    // ends with status 2.
    EXPECT_EQ(Run({ "--headless", "--jack" }), 2);
    EXPECT_TRUE(Shown(TMsgKind::Error, "JACK output is not available"));
}

TEST_F(AppSession, AudioOutputThatDoesNotOpenEndsTheRun)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    test::TFakeSetup setup;
    // TUnplayedWaveOut hands this status back from Open, so the output fails as a busy device
    // would.
    setup.WaveOpenResult = Fail(TErrorCode::Busy, "busy");
    EXPECT_EQ(Run({ "--headless" }, setup), 2);
    EXPECT_TRUE(Shown(TMsgKind::Error, "Cannot open the audio output: the device is busy"));
    EXPECT_TRUE(StatusLines.empty());
    // The run still ends as the window's Exit does.
    EXPECT_EQ(TIniFile(Ini.string()).ReadInteger("Options", "Num buffers", -1), 6);
}

// While one instance plays, every further start with the same settings file is refused, writes
// nothing, asks the running instance to show its window and ends with status 1; a refused start
// does not release the running instance's claim.
TEST_F(AppSession, SecondAndThirdInstancesAreRefusedWhileTheFirstPlays)
{
    // The first instance is driven directly through TAppSession so it stays playing while
    // RunProgram is started again.
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    TSettings firstSettings;
    TAppOptions options;
    options.Headless = true;
    const TAppBackends backends = test::FakeBackends({});
    TAppSession first(firstSettings, options, backends, Env());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(first.Play());

    // The file's bytes before the refused starts; each refused start must leave them exactly as
    // they were.
    const std::string before = test::ReadTextFile(Ini);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Messages.Clear();
        EXPECT_EQ(Run({ "--headless" }), 1);
        const auto shown = Messages.Messages();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, TMsgKind::Information);
        EXPECT_EQ(shown[0].Text, "Velotone is already running");
        EXPECT_EQ(test::ReadTextFile(Ini), before);
    }
    // Each refused start left one show request. Taking them returns the count and clears it, so a
    // second take gives 0.
    EXPECT_EQ(first.TakeShowRequests(), 2);
    EXPECT_EQ(first.TakeShowRequests(), 0);

    // After Sleep and Exit, a new start succeeds without messages, which shows that Exit released
    // the claim.
    first.Sleep();
    first.Exit();
    Messages.Clear();
    EXPECT_EQ(Run({ "--headless" }), 0);
    EXPECT_EQ(Messages.Count(), 0u);
}

// The JACK server went away while playing: the watchdog let go of the driver and says so; the
// user then sleeps and plays again, and Play opens the driver again first.
TEST_F(AppSession, PlayAfterALostDriverOpensItAgain)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    test::TFakeSetup setup;
    setup.Drivers = { "JACK" };
    // The shared state lets the test mark the server as lost and see which driver index the
    // session holds.
    setup.Host = std::make_shared<test::THostState>();
    const TAppBackends backends = test::FakeBackends(setup);
    TSettings settings;
    TAppOptions options;
    options.Headless = true;
    options.Jack = true;
    TAppSession session(settings, options, backends, Env());
    ASSERT_TRUE(session.Start());
    ASSERT_TRUE(session.Play());
    EXPECT_EQ(setup.Host->Index.load(), 0);

    // The fake reports the loss; the next Poll notices it, reports the change by returning true,
    // and releases the driver, which leaves the index at -1.
    setup.Host->Lost = true;
    EXPECT_TRUE(session.Poll());
    EXPECT_EQ(session.DeviceStatus().State, TDeviceState::AudioLost);
    EXPECT_EQ(session.DeviceStatus().Text, "Audio output lost: JACK");
    EXPECT_EQ(StatusLines.back(), "Audio output lost: JACK");
    EXPECT_EQ(setup.Host->Index.load(), -1);

    session.Sleep();
    // Sleep ends the watch, so the state reads Playing again even though no driver is open.
    EXPECT_EQ(session.DeviceStatus().State, TDeviceState::Playing) << "nothing is watched while asleep";
    // Play opens driver 0 again without showing any message.
    EXPECT_TRUE(session.Play());
    EXPECT_EQ(setup.Host->Index.load(), 0);
    EXPECT_TRUE(session.Running());
    EXPECT_EQ(Messages.Count(), 0u);
    session.Exit();
}

TEST_F(AppSession, HelpListPortsAndBadOptionsAnswerWithoutStarting)
{
    // --help answers on the print channel; the usage must contain the exit code table.
    EXPECT_EQ(Run({ "--help" }), 0);
    EXPECT_NE(Printed.find("Exit codes:"), std::string::npos);

    Printed.clear();
    test::TFakeSetup setup;
    setup.MidiInputs = { "Velotone", "Velotone (JACK MIDI)" };
    setup.Drivers = { "JACK" };
    // --list-ports prints the three lists with their indices. The callback list comes from the
    // driver names of the setup.
    EXPECT_EQ(Run({ "--list-ports" }, setup), 0);
    EXPECT_EQ(Printed,
        "MIDI inputs (--midi-port N):\n"
        "  0: Velotone\n"
        "  1: Velotone (JACK MIDI)\n"
        "Audio outputs:\n"
        "  0: fake output\n"
        "Callback outputs (--jack, --pipewire):\n"
        "  0: JACK\n");

    // An unknown option ends with status 64 and an error message, before any settings file is
    // looked for.
    EXPECT_EQ(Run({ "--headless", "--volume", "3" }), 64);
    EXPECT_TRUE(Shown(TMsgKind::Error, "unknown option: --volume"));
    // None of these looked for a settings file.
    EXPECT_FALSE(fs::exists(Ini));
    EXPECT_FALSE(fs::exists(Dir / "program" / "Velotone.ini"));
    EXPECT_TRUE(StatusLines.empty());
}

TEST_F(AppSession, WithoutADisplayTheWindowIsNotTriedAndHeadlessStillPlays)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    // Each case gives the arguments, whether a display is reported, the expected status, whether
    // the window ran and whether playing began.
    struct Case {
        std::vector<std::string> Args;
        bool Display;
        int Code;
        bool WindowRan;
        bool Played;
    } cases[] = {
        { {}, false, 3, false, false },
        { {}, true, 0, true, false },
        { { "--headless" }, false, 0, false, true },
    };
    // The lambdas capture c and windowRan by reference; both live until Run returns.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "display " << c.Display << ", " << c.Args.size() << " arguments");
        Messages.Clear();
        StatusLines.clear();
        bool windowRan = false;
        TProgramIo io;
        io.HasDisplay = [&c] { return c.Display; };
        io.RunWindow = [&windowRan](const TAppOptions&) {
            windowRan = true;
            return 0;
        };
        // Without a display and without --headless the run ends with status 3 and never calls
        // RunWindow. With a display the window's return value 0 becomes the status, and nothing
        // plays because the window was not real.
        EXPECT_EQ(Run(c.Args, {}, io), c.Code);
        EXPECT_EQ(windowRan, c.WindowRan);
        const bool refused = c.Code == 3;
        EXPECT_EQ(Shown(TMsgKind::Error, "no display; use --headless to play without a window"), refused);
        EXPECT_EQ(Messages.Count(), refused ? 1u : 0u);
        EXPECT_EQ(!StatusLines.empty(), c.Played);
    }
}

// What the setup dialog changes while the program runs: the default SoundFont (the engine is
// paused around it and plays the new file), the wave device and the bank selector at the next Play.
TEST_F(AppSession, DialogChoicesReachTheEngineAtTheNextPlay)
{
    // A second [Options] section adds a stored audio output of 7, which the two-entry list below
    // cannot hold.
    WriteSettings(test::FixtureSettings(SoundFont, 0) + "[Options]\nAudioOutputPort=7\n");
    TSettings settings;
    TAppOptions options;
    options.Headless = true;
    std::vector<int> created;
    TAppBackends backends = test::FakeBackends({});
    backends.WaveOutputNames = [] { return std::vector<std::string> { "default", "second" }; };
    // Records the device index of every wave output that is created, to show when the session
    // opens a new one.
    backends.CreateWaveOut = [&](int Device) -> std::unique_ptr<TWaveOutDevice> {
        created.push_back(Device);
        return std::make_unique<test::TUnplayedWaveOut>(TStatus());
    };
    TAppSession session(settings, options, backends, Env());
    ASSERT_TRUE(session.Start());
    // Start replaced the stored 7 with 0 because the list has only two entries.
    EXPECT_EQ(settings.AudioOutputPort, 0); // the stored 7 is not in the list
    ASSERT_TRUE(session.Play());
    EXPECT_EQ(created, (std::vector<int> { 0 }));
    const TSf2Riff* first = session.DefaultSoundFont();
    ASSERT_NE(first, nullptr);

    const fs::path other = Dir / "other.sf2";
    test::WriteToneSoundFont(other);
    // Replaced: the engine was paused around the swap and now points its default font and channel
    // 0's preset at the new file, and the settings keep its path.
    EXPECT_EQ(session.ChangeDefaultSoundFont(other.string()), TDefaultFontChange::Replaced);
    EXPECT_TRUE(session.Running()); // paused around the change, playing again
    EXPECT_EQ(session.Synth()->Engine().DefaultSf2, session.DefaultSoundFont());
    EXPECT_EQ(session.Synth()->Engine().ChannelPreset[0].load()->Sf2, session.DefaultSoundFont());
    EXPECT_EQ(settings.DefaultSoundFont, other.string());
    // A path that cannot be loaded gives Restored, and the settings keep the previous file.
    EXPECT_EQ(session.ChangeDefaultSoundFont((Dir / "missing.sf2").string()), TDefaultFontChange::Restored);
    EXPECT_EQ(settings.DefaultSoundFont, other.string());

    session.Sleep();
    // Changed while asleep; they take effect only at the next Play, which opens device 1.
    settings.AudioOutputPort = 1;
    settings.BankSelectCC = 1;
    ASSERT_TRUE(session.Play());
    EXPECT_EQ(created, (std::vector<int> { 0, 1 }));
    EXPECT_EQ(session.Synth()->Engine().BankSelectCC.load(), 1);
    session.Sleep();
    // A second Play with an unchanged output choice creates no new device.
    ASSERT_TRUE(session.Play()); // the same choice keeps its device
    EXPECT_EQ(created.size(), 2u);
    session.Exit();
}

// The output of a first start (no settings file yet): PipeWire's stream when a PipeWire daemon
// answers, else JACK's callback when a JACK server answers, else the queued output; the choice
// is written. A settings file keeps what the user chose, and a stored driver whose server does
// not answer plays through the queued output for this run without changing the file.
TEST_F(AppSession, AFirstStartChoosesPipeWireElseJackElseTheQueuedOutput)
{
    // The callback list built below puts JACK at index 0 and PipeWire at index 1, which is what
    // StoredDriver means.
    struct RCase {
        const char* Name;
        bool JackAnswers, PipeWireAnswers;
        const char* Stored; // settings file text after the fixture's; nullptr: no file
        const char* Output; // how "Velotone ON" names the output
        int StoredDriver; // "ASIOOutputPort" in the file afterwards
        int StoredUse; // "Use ASIO" afterwards; -1: absent
    };
    const RCase cases[] = {
        { "both answer", true, true, nullptr, "audio output \"PipeWire\"", 1, 1 },
        { "only JACK", true, false, nullptr, "audio output \"JACK\"", 0, 1 },
        { "none", false, false, nullptr, "audio output \"fake output\"", -1, -1 },
        { "a file without a driver", true, true, "", "audio output \"fake output\"", -1, -1 },
        { "stored PipeWire not answering", true, false, "ASIOOutputPort=1\nUse ASIO=1\n",
            "audio output \"fake output\"", 1, 1 },
    };
    for (const RCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both settings locations are cleared, so a case with no Stored text starts without any
        // settings file.
        fs::remove_all(Dir / "config");
        fs::remove(Dir / "program" / "Velotone.ini");
        // An empty Stored text still writes a file, with an empty extra [Options] section, so "a
        // file without a driver" is not a first start.
        if (c.Stored)
            WriteSettings(test::FixtureSettings(SoundFont, 0) + "[Options]\n" + c.Stored);
        StatusLines.clear();
        TAppBackends backends = test::FakeBackends({});
        // A fake host answers when it lists at least one driver; a host with an empty list counts
        // as a server that did not answer.
        auto host = [](bool Answers) {
            return [Answers]() -> std::unique_ptr<TCallbackHost> {
                return std::make_unique<test::TListingHost>(
                    Answers ? std::vector<std::string> { "answers" } : std::vector<std::string> {}, nullptr);
            };
        };
        backends.CreateCallbackHost = [&]() -> std::unique_ptr<TCallbackHost> {
            return std::make_unique<TCallbackDriverList>(std::vector<RCallbackDriver> {
                { "JACK", host(c.JackAnswers) }, { "PipeWire", host(c.PipeWireAnswers) } });
        };
        TSettings settings;
        TStopSignal stop;
        stop.Request();
        TProgramIo io;
        io.Env = Env();
        EXPECT_EQ(
            RunProgram({ "--headless", "--soundfont", SoundFont.string() }, backends, io, stop, settings), 0);
        ASSERT_FALSE(StatusLines.empty());
        EXPECT_NE(StatusLines[0].find(c.Output), std::string::npos) << StatusLines[0];
        // The written file is read from the per-user location if it exists, else from the program
        // folder.
        const fs::path file = fs::exists(Ini) ? Ini : Dir / "program" / "Velotone.ini";
        const TIniFile ini(file.string());
        EXPECT_EQ(ini.ReadInteger("Options", "ASIOOutputPort", -1), c.StoredDriver);
        EXPECT_EQ(ini.ReadInteger("Options", "Use ASIO", -1), c.StoredUse);
    }
}

namespace {
// A MIDI input whose entry 1 is our own port, which others connect to under Name while it is
// open; it keeps AutoConnect as each Open saw it.
class TAddressedMidiIn final : public TMidiInputDevice {
public:
    TAddressedMidiIn(std::string Name, std::vector<bool>& Opens)
        : Name(std::move(Name))
        , Opens(Opens)
    {
    }
    TStatus Open(int Device, TMidiInProc, void*) override
    {
        // Only entry 1 counts as open. Each Open records the AutoConnect value it saw, whatever
        // the device index.
        IsOpen = Device == 1;
        Opens.push_back(AutoConnect);
        return {};
    }
    TStatus Start() override { return {}; }
    TStatus Stop() override { return {}; }
    void Close() override { IsOpen = false; }
    // The name is given only while open, so a closed input reports an empty address.
    std::string Address() const override { return IsOpen ? Name : std::string(); }

private:
    std::string Name;
    std::vector<bool>& Opens;
    bool IsOpen = false;
};
} // namespace

TEST_F(AppSession, TheMidiInputHintSaysWhereToConnectAndTheInputTakesTheAutoConnectChoice)
{
    TAppOptions options;
    options.Headless = true;
    std::vector<bool> opens;
    // The setup's first member is the MIDI input list: entry 0 is a plain keyboard, entry 1 the
    // program's own port.
    TAppBackends backends = test::FakeBackends({ { "USB keyboard 20:0", "Velotone (JACK MIDI)" } });
    // While asleep, the hint for entry 1 comes from this address lookup; all other names give an
    // empty address.
    backends.OwnMidiInputAddress = [](const std::string& Name) {
        return Name == "Velotone (JACK MIDI)" ? std::string("Velotone:midi_in (JACK)") : std::string();
    };
    backends.CreateMidiIn = [&opens]() -> std::unique_ptr<TMidiInputDevice> {
        return std::make_unique<TAddressedMidiIn>("Velotone-01:midi_in (JACK)", opens);
    };
    const struct {
        int Port;
        bool AutoConnect;
        const char* Asleep;
        const char* Playing; // the open input's own name wins
    } cases[] = {
        { 1, true, "MIDI input: connect your keyboard to Velotone:midi_in (JACK)",
            "MIDI input: connect your keyboard to Velotone-01:midi_in (JACK)" },
        { 1, false, "MIDI input: connect your keyboard to Velotone:midi_in (JACK)",
            "MIDI input: connect your keyboard to Velotone-01:midi_in (JACK)" },
        { 0, true, "MIDI input: USB keyboard 20:0", "MIDI input: USB keyboard 20:0" },
        { -1, true, "MIDI input: none chosen (Options)", "MIDI input: none chosen (Options)" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port);
        // Each case writes its own port and "Auto connect MIDI" value before a fresh session
        // starts.
        WriteSettings(test::FixtureSettings(SoundFont, c.Port)
            + "[Options]\nAuto connect MIDI=" + (c.AutoConnect ? "1" : "0") + "\n");
        opens.clear();
        TSettings settings;
        TAppSession session(settings, options, backends, Env());
        ASSERT_TRUE(session.Start());
        // Asleep, port 1 is named by OwnMidiInputAddress, port 0 by its list name, and -1 as none
        // chosen.
        EXPECT_EQ(session.MidiInputHint(), c.Asleep);
        ASSERT_TRUE(session.Play());
        // Playing, the open input's own Address takes precedence, which is why port 1 now shows
        // the "-01" name.
        EXPECT_EQ(session.MidiInputHint(), c.Playing);
        // Accepts either no Open at all or exactly one, and that one must carry the chosen
        // AutoConnect value.
        EXPECT_EQ(opens, std::vector<bool>(opens.empty() ? 0 : 1, c.AutoConnect));
        session.Exit();
    }
}
