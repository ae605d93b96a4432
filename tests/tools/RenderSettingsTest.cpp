// velotone-render --settings: every key the engine takes changes the render as it changes the
// live sound; every other key of the settings file leaves the render as it is, for its reason.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RenderFixtures.h"
#include "settings/SettingsTable.h"
#include "support/TestSupport.h"

namespace velotone::test {
namespace {

struct RKeyCase {
    std::string Section;
    std::string Key;
    std::string Value; // not the default; "other.sf2" is replaced by the fixture's path
    const char* Reason = ""; // why it cannot change a render (for keys that do not)
};

// Keys that shape the sound, each with a value the fixture song makes audible.
const std::vector<RKeyCase> EngineKeys = {
    { "Options", "Output volume adjustment", "-6" },
    { "Options", "LVolLevel", "50" },
    { "Options", "RVolLevel", "50" },
    { "Options", "Max polpyphony", "1" }, // the released note is cut when the next one starts
    { "Options", "Bank selector", "1" }, // controller 32 chooses bank 1, the octave-higher preset
    { "Options", "Turn off overlapping notes", "0" }, // the repeated key keeps its first voice
    { "Options", "Maximum note length", "5" }, // the held note ends after 5 s
    { "Files", "Default SoundFont", "other.sf2" },
    { "Reveeerb", "Room size", "0" },
    { "Reveeerb", "Room width", "10" },
    { "Reveeerb", "Amount", "100" },
    { "Reveeerb", "State", "0" },
};

// Keys a render does not take, and why.
const std::vector<RKeyCase> NotEngineKeys = {
    { "Options", "MidiInputPort0", "2", "MIDI input device: a render plays the song" },
    { "Options", "ASIOOutputPort", "0", "audio output device: a render writes a file" },
    { "Options", "Use ASIO", "0", "audio output device: a render writes a file" },
    { "Options", "AudioOutputPort", "1", "audio output device: a render writes a file" },
    { "Options", "Start up", "1", "starts the engine with the program" },
    { "Options", "Form left", "100", "window position" },
    { "Options", "Form top", "100", "window position" },
    { "Options", "Num buffers", "12", "latency: blocks queued ahead for a sound card" },
    { "Options", "Small Buffer Size", "4", "latency: a render's block length is --block-ms" },
    { "Options", "Thread priority level", "0", "scheduling of the render thread" },
    { "Options", "Preload SF2", "1", "when the samples are read, not which" },
    { "Options", "Render threads", "2", "how the voices are shared out (--threads); the same samples" },
    { "Options", "JACK auto connect", "0", "connections of the live outputs" },
    { "Options", "Auto connect MIDI", "0", "connections of the live MIDI input" },
    { "Options", "Running", "0", "marks a settings file as created" },
};

class RenderSettings : public ::testing::Test {
protected:
    RenderSettings()
    {
        // Bank 0 program 0 plays 441 Hz, bank 1 program 0 882 Hz; a half-second release.
        TSf2Builder font;
        const int low = font.AddSample(
            { .Name = "low", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
        const int high = font.AddSample(
            { .Name = "high", .Frames = TSf2Builder::Sine(4400, 50), .LoopStart = 100, .LoopEnd = 4100 });
        // 54 sampleModes (1: loop), 38 releaseVolEnv (-1200: 0.5 s).
        const int lowInst = font.AddInstrument(
            { "low", { { { TSf2Gen::Set(54, 1), TSf2Gen::Set(38, -1200), TSf2Gen::Sample(low) } } } });
        const int highInst = font.AddInstrument(
            { "high", { { { TSf2Gen::Set(54, 1), TSf2Gen::Set(38, -1200), TSf2Gen::Sample(high) } } } });
        font.AddPreset({ "Low", 0, 0, { { { TSf2Gen::Inst(lowInst) } } } });
        font.AddPreset({ "High", 0, 1, { { { TSf2Gen::Inst(highInst) } } } });
        font.WriteTo(Dir / "font.sf2");
        SineFont(-3600).WriteTo(Dir / "other.sf2"); // the same tone with a shorter release

        // Channel 0: bank select by controller 32, a key struck twice (overlapping), then two
        // notes where the first one's release meets the second. Channel 1: a note held 5.2 s.
        WriteSong(Dir / "song.mid",
            { { 0, 0xB0, 32, 1 }, { 0, 0xC0, 0, 0 }, { 0, 0x91, 67, 100 }, { 0, 0x90, 60, 100 },
                { 100, 0x90, 60, 100 }, { 300, 0x80, 60, 0 }, { 400, 0x90, 64, 100 }, { 500, 0x80, 64, 0 },
                { 600, 0x90, 72, 100 }, { 700, 0x80, 72, 0 }, { 5200, 0x81, 67, 0 } });
        Options.SongFile = (Dir / "song.mid").string();
        Options.OutputFile = (Dir / "out.wav").string();
        Options.SettingsFile = (Dir / "velotone.ini").string();
        Options.BlockMs = 10;
        Options.Threads = 1;
        Options.Seconds = 5.2;
    }

    // The default SoundFont and, when given, one more key.
    uint64_t RenderWith(const RKeyCase* Case)
    {
        std::string font = (Dir / "font.sf2").string();
        std::string extra;
        if (Case && Case->Section == "Files")
            font = (Dir / Case->Value).string();
        else if (Case)
            extra = "[" + Case->Section + "]\n" + Case->Key + "=" + Case->Value + "\n";
        std::ofstream(Options.SettingsFile, std::ios::trunc) << "[Files]\nDefault SoundFont=" << font << "\n"
                                                             << extra;
        const RRenderResult r = RenderSong(Options);
        EXPECT_EQ(r.Exit, RenderExitOk) << ::testing::PrintToString(Messages.Texts());
        EXPECT_GT(r.Wav.Frames(), 0u);
        return Checksum(r.Wav);
    }

    TTempDir Dir;
    TRecordingMessageSink Messages;
    TLogCapture Log;
    TRenderOptions Options;
};

TEST_F(RenderSettings, EveryStoredKeyIsListedOnceAsEngineKeyOrNot)
{
    for (const TSettingDesc& d : SettingsTable()) {
        const auto listed = [&](const RKeyCase& c) { return c.Section == d.Section && c.Key == d.Key; };
        const auto count = std::count_if(EngineKeys.begin(), EngineKeys.end(), listed)
            + std::count_if(NotEngineKeys.begin(), NotEngineKeys.end(), listed);
        EXPECT_EQ(count, 1) << d.Section << "/" << d.Key;
    }
    for (const auto* list : { &EngineKeys, &NotEngineKeys })
        for (const RKeyCase& c : *list)
            EXPECT_NE(FindSetting(c.Section, c.Key), nullptr) << c.Key;
}

TEST_F(RenderSettings, EachEngineKeyChangesTheRender)
{
    const uint64_t defaults = RenderWith(nullptr);
    ASSERT_EQ(RenderWith(nullptr), defaults) << "the same settings give the same file";
    for (const RKeyCase& c : EngineKeys)
        EXPECT_NE(RenderWith(&c), defaults) << c.Key << "=" << c.Value << " left the render as it was";
}

TEST_F(RenderSettings, OtherKeysLeaveTheRenderAsItIs)
{
    const uint64_t defaults = RenderWith(nullptr);
    for (const RKeyCase& c : NotEngineKeys)
        EXPECT_EQ(RenderWith(&c), defaults) << c.Key << "=" << c.Value << " (" << c.Reason << ")";
}

} // namespace
} // namespace velotone::test
