// The window's start-up checks through the session, with fake devices and hooks that record
// what the window would show: the default-SoundFont chooser loop, the first-run forms in their
// order, the weekly version check, the autostart question, and the program's own MIDI input
// for a first start.

#include <algorithm>
#include <ctime>

#include <gtest/gtest.h>

#include "app/AppFixture.h"
#include "app/AppSession.h"
#include "engine/EngineState.h"
#include "settings/IniFile.h"
#include "support/TestSupport.h"

using namespace velotone;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A settings file that has run this version before, with autostart on: no form, no question.
const std::string Known = "[Files]\nCurrent version=1.030\n[Options]\nStart up=1\n";

class DesktopChecks : public testing::Test {
protected:
    DesktopChecks() { test::WriteToneSoundFont(SoundFont); }

    TAppEnvironment Env()
    {
        TAppEnvironment env;
        env.Folders = { (Dir / "program").string(), (Dir / "config").string() };
        env.SystemSoundFont = (Dir / "no-system.sf2").string();
        TStartupHooks hooks;
        hooks.ShowLoading = [this] { Shown.push_back("loading"); };
        hooks.ChooseDefaultSoundFont = [this] {
            Shown.push_back("chooser");
            if (Chooser)
                Chooser();
        };
        hooks.ShowHints = [this] { Shown.push_back("hints"); };
        hooks.ShowNewOptions = [this] { Shown.push_back("new options"); };
        hooks.StartVersionCheck = [this] { Shown.push_back("version check"); };
        hooks.AskAutoStart = [this] {
            Shown.push_back("autostart?");
            return AnswerYes;
        };
        env.Desktop = hooks;
        return env;
    }

    // The main window's creation and the start-up sequence; failed with the reason to end.
    TStep StartWindow(const test::TFakeSetup& Setup = {})
    {
        Settings = std::make_unique<TSettings>();
        Backends = test::FakeBackends(Setup);
        Backends.IsOwnMidiInput = [](const std::string& Name) { return Name == "Velotone (JACK MIDI)"; };
        Session = std::make_unique<TAppSession>(*Settings, Options, Backends, Env());
        return Session->Start();
    }

    void EndWindow()
    {
        Session->Exit();
        Session.reset();
    }

    void WriteSettings(const std::string& Text) { test::WriteTextFile(Ini, Text); }

    test::TLogCapture LogLines;
    test::TRecordingMessageSink Messages;
    test::TTempDir Dir;
    fs::path SoundFont = Dir / "tone.sf2";
    fs::path Ini = Dir / "config" / "Orvalis" / "Velotone.ini";
    std::vector<std::string> Shown;
    std::function<void()> Chooser;
    bool AnswerYes = true;
    TAppOptions Options;
    TAppBackends Backends;
    std::unique_ptr<TSettings> Settings;
    std::unique_ptr<TAppSession> Session;
};

} // namespace

TEST_F(DesktopChecks, FirstStartShowsHintsAndTheQuestionInOrderAndNoVersionCheck)
{
    fs::create_directories(Dir / "config" / "Orvalis"); // a fresh per-user folder, no file yet
    Options.SoundFont = SoundFont.string();
    ASSERT_TRUE(StartWindow());
    // A first install: nothing is new to this user.
    EXPECT_EQ(Shown, (std::vector<std::string> { "loading", "hints", "autostart?" }));
    EXPECT_TRUE(Settings->AutoStart);
    const TIniFile ini(Ini.string());
    EXPECT_EQ(ini.ReadString("Files", "Current version", ""), "1.030");
    EXPECT_EQ(ini.ReadInteger("Options", "Start up", 0), 1);
    EndWindow();

    // The next start: nothing to show, no question; the check is due (never made yet).
    Shown.clear();
    ASSERT_TRUE(StartWindow());
    EXPECT_EQ(Shown, (std::vector<std::string> { "loading", "version check" }));
    EndWindow();
}

TEST_F(DesktopChecks, NoToTheQuestionKeepsAutostartOffAndWritesNothing)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0));
    AnswerYes = false;
    ASSERT_TRUE(StartWindow());
    EXPECT_EQ(Shown, (std::vector<std::string> { "loading", "new options", "autostart?" }));
    EXPECT_FALSE(Settings->AutoStart);
    EXPECT_FALSE(TIniFile(Ini.string()).Load().Find("Options", "Start up"));
    EndWindow();
}

TEST_F(DesktopChecks, TheQuestionIsAskedOnlyWithoutAutostartAndWithoutAStoredVersion)
{
    struct RCase {
        const char* Extra;
        bool Asked;
    };
    const RCase cases[] = {
        { "", true },
        { "[Options]\nStart up=1\n", false },
        { "[Files]\nCurrent version=1.020\n", false }, // older: new options, but no question
        { "[Files]\nCurrent version=1.030\n", false },
    };
    for (const RCase& c : cases) {
        WriteSettings(test::FixtureSettings(SoundFont, 0) + c.Extra);
        Shown.clear();
        ASSERT_TRUE(StartWindow());
        const bool asked = std::find(Shown.begin(), Shown.end(), "autostart?") != Shown.end();
        EXPECT_EQ(asked, c.Asked) << c.Extra;
        EndWindow();
    }
}

TEST_F(DesktopChecks, VersionCheckIsDueAWeekAfterTheLastOne)
{
    const auto day = [](int Y, unsigned M, unsigned D) { return year { Y } / month { M } / D; };
    EXPECT_FALSE(VersionCheckDue(day(2024, 3, 1), day(2024, 3, 7)));
    EXPECT_TRUE(VersionCheckDue(day(2024, 3, 1), day(2024, 3, 8)));
    EXPECT_TRUE(VersionCheckDue(day(2023, 12, 30), day(2024, 1, 6)));
    EXPECT_FALSE(VersionCheckDue(day(2024, 3, 8), day(2024, 3, 1))); // a clock set back

    // A check made today is not due; one long ago is. Same version: no new-options form.
    char today[16];
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    std::strftime(today, sizeof today, "%Y-%m-%d", &local);
    for (const auto& [date, due] :
        { std::pair { std::string("2000-01-01"), true }, { std::string(today), false } }) {
        WriteSettings(
            test::FixtureSettings(SoundFont, 0) + Known + "[Files]\nLast version check=" + date + "\n");
        Shown.clear();
        ASSERT_TRUE(StartWindow());
        const bool checked = std::find(Shown.begin(), Shown.end(), "version check") != Shown.end();
        EXPECT_EQ(checked, due) << date;
        EndWindow();
    }
}

TEST_F(DesktopChecks, MissingDefaultSoundFontOpensTheChooserUntilOneIsUsable)
{
    WriteSettings(test::FixtureSettings(Dir / "gone.sf2", 0) + Known);
    // First the user cancels (Retry), then picks a folder that is no SoundFont (Retry), then the file.
    int round = 0;
    Chooser = [&] {
        ++round;
        if (round == 2)
            Settings->DefaultSoundFont = Dir.Path().string();
        if (round == 3) {
            Session->ChangeDefaultSoundFont(SoundFont.string());
        }
    };
    Messages.Answer = TMsgButton::Retry;
    ASSERT_TRUE(StartWindow());
    EXPECT_EQ(round, 3);
    size_t asked = 0;
    for (const auto& m : Messages.Messages())
        if (m.Text == SelectSoundFontMessage) {
            ++asked;
            EXPECT_EQ(m.Buttons, unsigned(MbAbort | MbRetry));
        }
    EXPECT_EQ(asked, 2u);
    ASSERT_NE(Session->DefaultSoundFont(), nullptr);
    EXPECT_EQ(Session->Synth()->Engine().DefaultSf2, Session->DefaultSoundFont());
    EndWindow();

    // Abort ends the program.
    Chooser = nullptr;
    Messages.Answer = TMsgButton::Abort;
    const TStep aborted = StartWindow();
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.Error(), TExitReason::NoDefaultSoundFont);
    EXPECT_EQ(Session->Synth(), nullptr);
    EndWindow();
}

TEST_F(DesktopChecks, EndingWhileAFormIsShownStopsTheSequence)
{
    fs::create_directories(Dir / "config" / "Orvalis");
    Options.SoundFont = SoundFont.string();
    bool ending = false;
    TAppEnvironment env = Env();
    env.Desktop->ShowHints = [&] {
        Shown.push_back("hints");
        ending = true; // SIGTERM while the form is open
    };
    env.Desktop->Ending = [&] { return ending; };
    TSettings settings;
    Backends = test::FakeBackends({});
    TAppSession session(settings, Options, Backends, env);
    const TStep started = session.Start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.Error(), TExitReason::CleanStop);
    EXPECT_EQ(Shown, (std::vector<std::string> { "loading", "hints" }));
    EXPECT_EQ(session.Synth(), nullptr);
}

// The weekly check only starts when due: the engine is built and started without waiting for it.
TEST_F(DesktopChecks, TheWeeklyCheckIsStartedAndTheSequenceGoesOn)
{
    WriteSettings(test::FixtureSettings(SoundFont, 0) + Known + "[Files]\nLast version check=2000-01-01\n");
    TSettings settings;
    Backends = test::FakeBackends({});
    TAppSession session(settings, Options, Backends, Env());
    EXPECT_TRUE(session.Start());
    EXPECT_EQ(Shown, (std::vector<std::string> { "loading", "version check" }));
    EXPECT_NE(session.Synth(), nullptr);
}

// A first start ("MidiInputPort0" -1) plays from the program's own port instead of from nothing;
// a chosen port is kept, and the file keeps -1 until the user chooses.
TEST_F(DesktopChecks, FirstStartPlaysFromTheProgramsOwnMidiInput)
{
    struct RCase {
        int Stored;
        std::vector<std::string> Inputs;
        int Used;
    };
    const RCase cases[] = {
        { -1, { "Midi Through:0", "Velotone (JACK MIDI)" }, 1 },
        { -1, { "Midi Through:0" }, -1 }, // no port of our own: nothing chosen
        { 0, { "Midi Through:0", "Velotone (JACK MIDI)" }, 0 },
    };
    for (const RCase& c : cases) {
        WriteSettings(test::FixtureSettings(SoundFont, c.Stored) + Known);
        test::TFakeSetup setup;
        setup.MidiInputs = c.Inputs;
        ASSERT_TRUE(StartWindow(setup));
        EXPECT_EQ(Settings->MidiInputPort, c.Used) << c.Stored << " " << c.Inputs.size();
        EndWindow();
        EXPECT_EQ(TIniFile(Ini.string()).ReadInteger("Options", "MidiInputPort0", 99), c.Stored);
    }
}
