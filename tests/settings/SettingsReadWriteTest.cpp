// Reading the settings at start (defaults, ranges, clamping) and writing them back.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "settings/SettingsRead.h"
#include "settings/SettingsWrite.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory with Velotone.ini in it. WriteIni and ReadIni work on
// raw bytes, outside TIniFile. Dir, Path and Ini must stay declared in this order because each is
// initialised from the one before it.
class SettingsReadWrite : public ::testing::Test {
protected:
    // Binary mode writes the text byte for byte, with no newline translation, and replaces any
    // earlier contents.
    void WriteIni(const std::string& Text) { std::ofstream(Path, std::ios::binary) << Text; }
    // Returns the whole file unchanged, so tests can compare it exactly with the expected text.
    std::string ReadIni() const
    {
        std::ifstream in(Path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Both reads of a start: main window, then setup dialog.
    void ReadAtStart(TSettings& Settings, int CallbackDrivers = 0)
    {
        TSetupDataHooks hooks;
        // The system SoundFont hook points at a file that is never created. The default SoundFont
        // therefore stays "GMSTOCK.SF2" unless the file names another one.
        hooks.SystemSoundFont = (Dir / "no-system.sf2").string();
        ReadSetupData(Ini, Settings, hooks);
        ReadSetupDialogValues(Ini, Settings);
        // The driver count is applied after both reads. With the default of 0, a stored callback
        // output is switched off, as the driver test below shows.
        ApplyCallbackDriverCount(Settings, CallbackDrivers);
    }

    test::TTempDir Dir;
    fs::path Path = Dir / "Velotone.ini";
    TIniFile Ini { Path.string() };
};

// Only the Running marker is present, so every other value comes from its default. Small buffer
// index 2 gives a 15 ms block, and LGain of 1.0 follows from the 100% level at 0 dB.
TEST_F(SettingsReadWrite, AnEmptyFileGivesEveryDefault)
{
    WriteIni("[Options]\nRunning=1\n");
    TSettings s;
    ReadAtStart(s);
    EXPECT_EQ(s.MidiInputPort, -1);
    EXPECT_EQ(s.ASIOOutputPort, -1);
    EXPECT_FALSE(s.UseCallbackOutput);
    EXPECT_FALSE(s.PreloadSf2);
    EXPECT_EQ(s.OutputVolumeDb, 0);
    EXPECT_FLOAT_EQ(s.OutputVolumeFactor, 1.0f);
    EXPECT_EQ(s.LVolLevel, 100);
    EXPECT_EQ(s.RVolLevel, 100);
    EXPECT_FLOAT_EQ(s.LGain, 1.0f);
    EXPECT_FALSE(s.AutoStart);
    EXPECT_EQ(s.FormLeft, -1);
    EXPECT_EQ(s.FormTop, -1);
    EXPECT_EQ(s.MaxPolyphony, 120);
    EXPECT_EQ(s.NumBuffers, 6);
    EXPECT_EQ(s.SmallBufferIndex, 2);
    EXPECT_EQ(s.BlockMs(), 15);
    EXPECT_EQ(s.BankSelectCC, 0);
    EXPECT_TRUE(s.TurnOffOverlapping);
    EXPECT_EQ(s.MaxNoteLength, "50");
    EXPECT_EQ(s.Priority, TPriorityLevel::High);
    EXPECT_EQ(s.RenderThreads, 1);
    EXPECT_TRUE(s.JackAutoConnect);
    EXPECT_TRUE(s.MidiAutoConnect);
    EXPECT_EQ(s.RoomSize, 3);
    EXPECT_EQ(s.RoomWidth, 80);
    EXPECT_EQ(s.ReverbAmount, 50);
    EXPECT_TRUE(s.ReverbOn);
    EXPECT_EQ(s.DefaultSoundFont, "GMSTOCK.SF2");
}

// Out-of-range values are clamped for some keys (polyphony 500 to 200, buffers 40 to 18, volume 40
// dB to 12). For others they are replaced by the default: polyphony -5 gives 120, and priority 5
// gives High. Bank selector values are reduced to a byte (257 gives 1, and 7 then falls back to
// 0). Unparsable or empty text keeps the default, and a note length of 60, not being an allowed
// choice, becomes "50".
TEST_F(SettingsReadWrite, StoredValuesAreClampedOrReplacedAsTheirControlsAllow)
{
    struct Case {
        // A line may hold several keys separated by "\n".
        const char* Line; // in [Options] unless it names its section
        std::function<void(const TSettings&)> Check;
    };
    const Case cases[] = {
        { "Max polpyphony=500", [](const TSettings& s) { EXPECT_EQ(s.MaxPolyphony, 200); } },
        { "Max polpyphony=170", [](const TSettings& s) { EXPECT_EQ(s.MaxPolyphony, 170); } },
        { "Max polpyphony=-5", [](const TSettings& s) { EXPECT_EQ(s.MaxPolyphony, 120); } },
        { "Num buffers=40", [](const TSettings& s) { EXPECT_EQ(s.NumBuffers, 18); } },
        { "Num buffers=0", [](const TSettings& s) { EXPECT_EQ(s.NumBuffers, 1); } },
        { "Num buffers=lots", [](const TSettings& s) { EXPECT_EQ(s.NumBuffers, 6); } },
        { "Bank selector=7", [](const TSettings& s) { EXPECT_EQ(s.BankSelectCC, 0); } },
        { "Bank selector=1", [](const TSettings& s) { EXPECT_EQ(s.BankSelectCC, 1); } },
        { "Bank selector=257", [](const TSettings& s) { EXPECT_EQ(s.BankSelectCC, 1); } }, // taken as a byte
        { "Thread priority level=5",
            [](const TSettings& s) { EXPECT_EQ(s.Priority, TPriorityLevel::High); } },
        { "Thread priority level=0",
            [](const TSettings& s) { EXPECT_EQ(s.Priority, TPriorityLevel::Realtime); } },
        { "Thread priority level=2",
            [](const TSettings& s) { EXPECT_EQ(s.Priority, TPriorityLevel::Normal); } },
        { "Render threads=2", [](const TSettings& s) { EXPECT_EQ(s.RenderThreads, 2); } },
        { "Render threads=16", [](const TSettings& s) { EXPECT_EQ(s.RenderThreads, 2); } },
        { "Render threads=0", [](const TSettings& s) { EXPECT_EQ(s.RenderThreads, 1); } },
        { "Render threads=two", [](const TSettings& s) { EXPECT_EQ(s.RenderThreads, 1); } },
        { "Small Buffer Size=4", [](const TSettings& s) { EXPECT_EQ(s.BlockMs(), 30); } },
        { "Small Buffer Size=9", [](const TSettings& s) { EXPECT_EQ(s.BlockMs(), 15); } },
        { "Small Buffer Size=-1", [](const TSettings& s) { EXPECT_EQ(s.BlockMs(), 15); } },
        { "Maximum note length=500", [](const TSettings& s) { EXPECT_EQ(s.MaxNoteLength, "500"); } },
        { "Maximum note length=60", [](const TSettings& s) { EXPECT_EQ(s.MaxNoteLength, "50"); } },
        { "Turn off overlapping notes=0", [](const TSettings& s) { EXPECT_FALSE(s.TurnOffOverlapping); } },
        { "JACK auto connect=0", [](const TSettings& s) { EXPECT_FALSE(s.JackAutoConnect); } },
        { "JACK auto connect=yes", [](const TSettings& s) { EXPECT_TRUE(s.JackAutoConnect); } },
        { "Auto connect MIDI=0", [](const TSettings& s) { EXPECT_FALSE(s.MidiAutoConnect); } },
        { "Auto connect MIDI=", [](const TSettings& s) { EXPECT_TRUE(s.MidiAutoConnect); } },
        { "Output volume adjustment=6",
            [](const TSettings& s) {
                // 6 dB gives 10^(6/20) ≈ 1.99526. The left gain is the 100% level times this
                // factor, so it equals the factor.
                EXPECT_NEAR(s.OutputVolumeFactor, 1.9952623f, 1e-6);
                EXPECT_NEAR(s.LGain, 1.9952623f, 1e-6);
            } },
        { "Output volume adjustment=40",
            [](const TSettings& s) { EXPECT_NEAR(s.OutputVolumeFactor, 3.9810717f, 1e-6); } },
        { "Output volume adjustment=-40", [](const TSettings& s) { EXPECT_EQ(s.OutputVolumeDb, -12); } },
        { "LVolLevel=999",
            [](const TSettings& s) {
                // 999 is clamped to 300, so the gain is 300/100 = 3.0 at 0 dB.
                EXPECT_EQ(s.LVolLevel, 300);
                EXPECT_FLOAT_EQ(s.LGain, 3.0f);
            } },
        { "RVolLevel=-4",
            [](const TSettings& s) {
                // -4 is clamped to 0, which silences the right channel.
                EXPECT_EQ(s.RVolLevel, 0);
                EXPECT_FLOAT_EQ(s.RGain, 0.0f);
            } },
        { "Use ASIO=1\nASIOOutputPort=-1", [](const TSettings& s) { EXPECT_FALSE(s.UseCallbackOutput); } },
        { "ASIOOutputPort=1",
            [](const TSettings& s) { EXPECT_TRUE(s.UseCallbackOutput); } }, // default follows the port
        { "ASIOOutputPort=1\nUse ASIO=0", [](const TSettings& s) { EXPECT_FALSE(s.UseCallbackOutput); } },
        { "Form left=-20\nForm top=300",
            [](const TSettings& s) {
                // Window coordinates are kept as stored, negative values included.
                EXPECT_EQ(s.FormLeft, -20);
                EXPECT_EQ(s.FormTop, 300);
            } },
        { "[Reveeerb]\nRoom size=9\nRoom width=-1\nAmount=101\nState=0",
            [](const TSettings& s) {
                EXPECT_EQ(s.RoomSize, 5);
                EXPECT_EQ(s.RoomWidth, 0);
                EXPECT_EQ(s.ReverbAmount, 100);
                EXPECT_FALSE(s.ReverbOn);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        std::string line = c.Line;
        // Lines without a section header are placed under [Options]. Each write replaces the file,
        // so every case starts from only its own keys.
        WriteIni(line.starts_with("[") ? line + "\n" : "[Options]\n" + line + "\n");
        TSettings s;
        // Two drivers are passed, so stored port 1 counts as a valid driver in the callback-output
        // cases.
        ReadAtStart(s, 2);
        c.Check(s);
    }
}

// Stored port 3 with only 2 drivers falls back to port 0 and stays on. Port 1 is kept when it
// exists. With no drivers, the port number is kept but the output is turned off, and port -1 stays
// off.
TEST_F(SettingsReadWrite, CallbackDriversDecideWhetherTheLowLatencyOutputStaysOn)
{
    struct Case {
        int StoredPort;
        int Drivers;
        int Port;
        bool Use;
    };
    // Each case lists the stored port, the driver count, the expected port and whether callback
    // output is expected on.
    const Case cases[] = { { 3, 2, 0, true }, { 1, 2, 1, true }, { 1, 0, 1, false }, { -1, 2, -1, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "port " << c.StoredPort << ", drivers " << c.Drivers);
        WriteIni("[Options]\nASIOOutputPort=" + std::to_string(c.StoredPort) + "\nUse ASIO=1\n");
        TSettings s;
        ReadAtStart(s, c.Drivers);
        EXPECT_EQ(s.ASIOOutputPort, c.Port);
        EXPECT_EQ(s.UseCallbackOutput, c.Use);
    }
}

// The ini entry wins when its file exists; otherwise the system SoundFont is used if it exists. If
// neither exists, "GMSTOCK.SF2" is kept and nothing is opened. Loading is shown on every call,
// even the first, which opens nothing. Each call logs its entry and exit markers. With
// NoSaveOnExit set, nothing is read.
TEST_F(SettingsReadWrite, DefaultSoundFontIsOpenedOnlyWhenItExists)
{
    const fs::path system = Dir / "default-GM.sf2";
    std::vector<std::string> opened;
    std::vector<std::string> log;
    TSetupDataHooks hooks;
    hooks.SystemSoundFont = system.string();
    hooks.ShowLoading = [&] { log.push_back("loading"); };
    hooks.OpenDefaultSoundFont = [&](const std::string& Path) { opened.push_back(Path); };
    test::TLogCapture capture;

    WriteIni("[Options]\nRunning=1\n");
    TSettings s;
    ReadSetupData(Ini, s, hooks);
    EXPECT_EQ(s.DefaultSoundFont, "GMSTOCK.SF2"); // no system SoundFont, none here either
    EXPECT_TRUE(opened.empty());

    // Only the file's existence matters here, because the open hook records the path without
    // parsing the file.
    std::ofstream(system) << "RIFF";
    ReadSetupData(Ini, s, hooks);
    EXPECT_EQ(s.DefaultSoundFont, system.string());
    ASSERT_EQ(opened.size(), 1u);

    const fs::path mine = Dir / "mine.sf2";
    std::ofstream(mine) << "RIFF";
    // A SoundFont stored in the file takes priority over the system one.
    WriteDefaultSoundFont(Ini, mine.string());
    ReadSetupData(Ini, s, hooks);
    EXPECT_EQ(s.DefaultSoundFont, mine.string());
    EXPECT_EQ(opened.back(), mine.string());
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(capture.CountOf(">> ReadSetupData"), 3u);
    EXPECT_EQ(capture.CountOf("<< ReadSetupData"), 3u);

    s.NoSaveOnExit = true; // start refused: nothing is read
    s.DefaultSoundFont = "???";
    ReadSetupData(Ini, s, hooks);
    EXPECT_EQ(s.DefaultSoundFont, "???");
}

// WriteAtExit keeps the leading comment line and the existing keys. It appends the window, level
// and buffer keys to [Options] in a fixed order, then adds the reverb section after a blank line.
// When NoSaveOnExit is set, it returns false and leaves the bytes unchanged.
TEST_F(SettingsReadWrite, ExitWritesItsKeysInOrderAndKeepsTheRest)
{
    WriteIni("; mine\n[Options]\nRunning=1\nMidiInputPort0=2\n");
    TSettings s;
    s.FormLeft = 10;
    s.FormTop = 20;
    s.ReverbOn = false;
    s.RoomSize = 4;
    s.RoomWidth = 70;
    s.ReverbAmount = 30;
    s.LVolLevel = 120;
    s.RVolLevel = 110;
    s.NumBuffers = 5;
    // All members not set above keep their defaults. The expected text shows only the listed keys
    // being written.
    ASSERT_TRUE(WriteAtExit(Ini, s));
    EXPECT_EQ(ReadIni(),
        "; mine\n[Options]\nRunning=1\nMidiInputPort0=2\nForm left=10\nForm top=20\n"
        "LVolLevel=120\nRVolLevel=110\nNum buffers=5\n\n[Reveeerb]\nState=0\nRoom size=4\n"
        "Room width=70\nAmount=30\n");
    // Written values read back the same.
    TSettings back;
    // The values are read back through the normal start path, with no callback drivers.
    ReadAtStart(back);
    EXPECT_EQ(back.FormLeft, 10);
    EXPECT_EQ(back.RoomSize, 4);
    EXPECT_EQ(back.LVolLevel, 120);
    EXPECT_EQ(back.NumBuffers, 5);

    // A snapshot of the raw bytes, to prove that the refused write changes nothing.
    const std::string before = ReadIni();
    s.NoSaveOnExit = true;
    EXPECT_FALSE(WriteAtExit(Ini, s));
    EXPECT_EQ(ReadIni(), before);
}

// WriteSetupOk appends the dialog values in a fixed order. Callback output is written as 0 because
// no port is chosen, priority Normal is stored as 2, and small buffer index 4 reads back as a 30
// ms block.
TEST_F(SettingsReadWrite, SetupOkWritesTheDialogValuesInOrder)
{
    WriteIni("[Options]\nRunning=1\n");
    TSettings s;
    s.AudioOutputPort = 1;
    s.OutputVolumeDb = -3;
    s.ASIOOutputPort = -1;
    s.UseCallbackOutput = true; // no driver chosen: written off
    s.AutoStart = true;
    s.MidiInputPort = 2;
    s.SmallBufferIndex = 4;
    s.PreloadSf2 = true;
    s.MaxPolyphony = 170;
    s.NumBuffers = 3;
    s.BankSelectCC = 1;
    s.TurnOffOverlapping = false;
    s.MaxNoteLength = "500";
    s.Priority = TPriorityLevel::Normal;
    s.RenderThreads = 2;
    s.JackAutoConnect = false;
    s.MidiAutoConnect = false;
    ASSERT_TRUE(WriteSetupOk(Ini, s));
    EXPECT_EQ(ReadIni(),
        "[Options]\nRunning=1\nAudioOutputPort=1\nOutput volume adjustment=-3\n"
        "ASIOOutputPort=-1\nUse ASIO=0\nStart up=1\nMidiInputPort0=2\nSmall Buffer Size=4\n"
        "Preload SF2=1\nMax polpyphony=170\nNum buffers=3\nBank selector=1\n"
        "Turn off overlapping notes=0\nMaximum note length=500\nThread priority level=2\n"
        "Render threads=2\nJACK auto connect=0\nAuto connect MIDI=0\n");
    TSettings back;
    ReadAtStart(back);
    EXPECT_EQ(back.OutputVolumeDb, -3);
    EXPECT_TRUE(back.AutoStart);
    EXPECT_EQ(back.MidiInputPort, 2);
    EXPECT_EQ(back.BlockMs(), 30);
    EXPECT_TRUE(back.PreloadSf2);
    EXPECT_EQ(back.MaxPolyphony, 170);
    EXPECT_EQ(back.NumBuffers, 3);
    EXPECT_EQ(back.BankSelectCC, 1);
    EXPECT_FALSE(back.TurnOffOverlapping);
    // The note-length text "500" reads back as 500 seconds.
    EXPECT_EQ(back.MaxNoteLengthSeconds(), 500);
    EXPECT_EQ(back.Priority, TPriorityLevel::Normal);
    EXPECT_EQ(back.RenderThreads, 2);
    EXPECT_FALSE(back.JackAutoConnect);
    EXPECT_FALSE(back.MidiAutoConnect);
}

// The version keys go to a new [Files] section written after a blank line, with the date in
// YYYY-MM-DD form. "Start up" is inserted into the existing [Options] section, ahead of [Files].
TEST_F(SettingsReadWrite, SingleWritesReadBack)
{
    using namespace std::chrono;
    WriteIni("[Options]\nRunning=1\n");
    // Before any write, the date read tests false and the version reads as an empty string.
    EXPECT_FALSE(ReadLastVersionCheck(Ini));
    EXPECT_EQ(ReadCurrentVersion(Ini), "");
    ASSERT_TRUE(WriteLastVersionCheck(Ini, 2025y / March / 9d));
    ASSERT_TRUE(WriteCurrentVersion(Ini, "1.030"));
    ASSERT_TRUE(WriteAutoStart(Ini, true));
    EXPECT_EQ(ReadLastVersionCheck(Ini), 2025y / March / 9d);
    EXPECT_EQ(ReadCurrentVersion(Ini), "1.030");
    EXPECT_TRUE(Ini.ReadBool("Options", "Start up", false));
    EXPECT_EQ(ReadIni(),
        "[Options]\nRunning=1\nStart up=1\n\n[Files]\nLast version check=2025-03-09\n"
        "Current version=1.030\n");
}

} // namespace
} // namespace velotone
