// Changing the default SoundFont: nothing in the engine keeps pointing into a released file,
// the channels get presets again on every path, and the channel assignment's fallbacks.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "engine/DefaultSoundFont.h"
#include "engine/Mixer.h"

namespace velotone {
namespace {

using test::TSf2Builder;
using test::TSf2Gen;

// The sine font with presets at the given bank:program places, each named "bbb:ppp".
TSf2Builder FontWith(std::initializer_list<std::pair<int, int>> Places)
{
    // Each call builds a fresh font whose presets all play one looped sine instrument, so only
    // bank, program and name tell them apart.
    TSf2Builder b;
    int s = b.AddSample(
        { .Name = "sine", .Frames = TSf2Builder::Sine(4410, 100), .LoopStart = 100, .LoopEnd = 4100 });
    int i = b.AddInstrument({ "sine", { { { TSf2Gen::Set(54, 1), TSf2Gen::Sample(s) } } } });
    for (auto [bank, program] : Places) {
        char name[16];
        // Bank 8, program 4 gives "008:004", the names the channel-assignment cases expect.
        std::snprintf(name, sizeof name, "%03d:%03d", bank, program);
        // The builder takes the program before the bank, as in BankFont's "Bank8", 48, 8.
        b.AddPreset({ name, static_cast<uint16_t>(program), static_cast<uint16_t>(bank),
            { { { TSf2Gen::Inst(i) } } } });
    }
    return b;
}

class DefaultSoundFont : public ::testing::Test {
protected:
    // The fixture's default file has presets 0:0 and 0:1, and Opener counts each open before
    // calling OpenDefaultSoundFontFile, so a test can tell whether a call reached the disk.
    DefaultSoundFont()
        : Rig(FontWith({ { 0, 0 }, { 0, 1 } }))
    {
        // The settings name the file the fixture opened, so offering this path again is recognised
        // as the same file.
        Rig.Settings.DefaultSoundFont = (Rig.Dir / "default.sf2").string();
        Opener = [this](const std::string& Path, bool Preload) {
            ++Opens;
            return OpenDefaultSoundFontFile(Path, Preload);
        };
    }
    std::string Write(const TSf2Builder& B, const std::string& Name)
    {
        B.WriteTo(Rig.Dir / Name);
        return (Rig.Dir / Name).string();
    }
    std::string WriteBytes(const std::string& Name, const std::string& Bytes)
    {
        std::ofstream(Rig.Dir / Name, std::ios::binary) << Bytes;
        return (Rig.Dir / Name).string();
    }
    // True only when every channel has a preset whose address lies inside Font's Presets array; a
    // null Font or any channel without a preset gives false.
    bool PresetsPointInto(const TSf2Riff* Font)
    {
        for (int c = 0; c < NumChannels; ++c) {
            const RPresetData* p = Rig.E->ChannelPreset[c].load();
            if (!Font || !p || p < Font->Presets.data() || p >= Font->Presets.data() + Font->Presets.size())
                return false;
        }
        return true;
    }
    // Renders a block: reads every active voice's sample frames (a freed file shows under ASan).
    void RenderOneBlock()
    {
        // A fresh mixer on each call renders 256 frames into a buffer of two samples per frame.
        auto mixer = std::make_unique<TMixer>();
        mixer->BlockFrames = 256;
        std::vector<int16_t> out(2 * 256);
        RenderBlock(*Rig.E, *mixer, out.data());
    }

    test::TEngineFixture Rig;
    test::TRecordingMessageSink Sink;
    test::TLogCapture Log;
    TSoundFontOpener Opener;
    // Incremented by Opener, so it counts the opens requested through it.
    int Opens = 0;
};

TEST_F(DefaultSoundFont, ANewFileReplacesTheOldOneWithNothingLeftPointingIntoIt)
{
    // A note from the old file is sounding when it is replaced, so its voice must end with the
    // file.
    Rig.Send(0x90, 60, 100);
    Rig.Drain();
    ASSERT_GT(Rig.ActiveVoices(), 0);
    const std::string next = Write(FontWith({ { 0, 0 }, { 0, 5 }, { 128, 0 } }), "next.sf2");

    // Rig.Font is the owner passed by reference; after Replaced it holds the new file and the
    // engine's DefaultSf2 points at it.
    EXPECT_EQ(ReplaceDefaultSoundFont(Rig.E.get(), Rig.Font, Rig.Settings, next, Opener),
        TDefaultFontChange::Replaced);
    EXPECT_EQ(Opens, 1);
    EXPECT_EQ(Rig.Settings.DefaultSoundFont, next);
    EXPECT_EQ(Rig.E->DefaultSf2, Rig.Font.get());
    EXPECT_EQ(Rig.Font->FileName, next);
    EXPECT_EQ(Rig.ActiveVoices(), 0); // the old file's voices ended with it
    EXPECT_TRUE(PresetsPointInto(Rig.Font.get()));
    // The new file has 128:0, so the percussion channel gets a drum preset.
    EXPECT_EQ(Rig.E->ChannelPreset[PercussionChannel].load()->Bank, 128);
    RenderOneBlock();

    // The engine plays from the new file.
    Rig.Send(0x90, 62, 100);
    Rig.Drain();
    EXPECT_NE(Rig.Voice(0, 62), nullptr);
    RenderOneBlock();
}

TEST_F(DefaultSoundFont, TheSameFileAgainChangesNothing)
{
    const TSf2Riff* before = Rig.Font.get();
    const RPresetData* preset = Rig.E->ChannelPreset[3].load();
    // Offering the path already in the settings opens nothing and leaves the font and the channel
    // presets as they were.
    EXPECT_EQ(
        ReplaceDefaultSoundFont(Rig.E.get(), Rig.Font, Rig.Settings, Rig.Settings.DefaultSoundFont, Opener),
        TDefaultFontChange::Same);
    EXPECT_EQ(Opens, 0);
    EXPECT_EQ(Rig.Font.get(), before);
    EXPECT_EQ(Rig.E->ChannelPreset[3].load(), preset);
}

TEST_F(DefaultSoundFont, AFileWithoutUsableDataKeepsThePreviousDefault)
{
    const std::string old = Rig.Settings.DefaultSoundFont;
    // A well-formed file with no presets at all.
    TSf2Builder noPresets = FontWith({});
    const struct {
        const char* Name;
        std::string Path;
    } cases[] = {
        { "missing", (Rig.Dir / "missing.sf2").string() },
        { "not a SoundFont", WriteBytes("group.sfgrp", "[Bank 0]\n0=a.sf2\n") },
        { "a directory", (Rig.Dir / "dir.sf2").string() },
        { "truncated", WriteBytes("cut.sf2", "RIFF\x10\x00\x00\x00sfbkLIST") },
        { "no presets", Write(noPresets, "empty.sf2") },
    };
    // The path went into the cases above; the directory itself exists only from here on.
    std::filesystem::create_directory(Rig.Dir / "dir.sf2");
    // A voice sounds during every failed attempt, so its ending would show that the old file was
    // released.
    Rig.Send(0x90, 60, 100);
    Rig.Drain();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSf2Riff* before = Rig.Font.get();
        EXPECT_EQ(ReplaceDefaultSoundFont(Rig.E.get(), Rig.Font, Rig.Settings, c.Path, Opener),
            TDefaultFontChange::Restored);
        EXPECT_EQ(Rig.Settings.DefaultSoundFont, old);
        EXPECT_EQ(Rig.Font.get(), before);
        EXPECT_EQ(Rig.E->DefaultSf2, before);
        EXPECT_TRUE(PresetsPointInto(before));
    }
    EXPECT_GT(Rig.ActiveVoices(), 0); // nothing was released, so the note plays on
    RenderOneBlock();
}

TEST_F(DefaultSoundFont, WhenNeitherFileIsUsableNoChannelKeepsAPreset)
{
    // The font stays in memory but its file is gone, so going back to it fails as well.
    std::filesystem::remove(Rig.Settings.DefaultSoundFont); // the previous file is gone meanwhile
    Rig.Send(0x90, 60, 100);
    Rig.Drain();
    const std::string old = Rig.Settings.DefaultSoundFont;
    EXPECT_EQ(
        ReplaceDefaultSoundFont(Rig.E.get(), Rig.Font, Rig.Settings, WriteBytes("bad.sf2", "junk"), Opener),
        TDefaultFontChange::NoneUsable);
    // With nothing usable, the owner is emptied, the engine holds no default and every voice has
    // ended.
    EXPECT_EQ(Rig.Font, nullptr);
    EXPECT_EQ(Rig.E->DefaultSf2, nullptr);
    EXPECT_EQ(Rig.Settings.DefaultSoundFont, old); // the start-up check finds it missing and asks again
    EXPECT_EQ(Rig.ActiveVoices(), 0);
    for (int c = 0; c < NumChannels; ++c)
        EXPECT_EQ(Rig.E->ChannelPreset[c].load(), nullptr) << c;
    // Rendering with no font, no presets and no voices must still complete.
    RenderOneBlock();

    // A usable file afterwards gives every channel a preset again.
    const std::string good = Write(FontWith({ { 0, 0 } }), "good.sf2");
    EXPECT_EQ(ReplaceDefaultSoundFont(Rig.E.get(), Rig.Font, Rig.Settings, good, Opener),
        TDefaultFontChange::Replaced);
    EXPECT_TRUE(PresetsPointInto(Rig.Font.get()));
}

TEST_F(DefaultSoundFont, WithoutAnEngineOnlyTheFileChanges)
{
    std::unique_ptr<TSf2Riff> owner;
    TSettings settings;
    // A name that differs from next, so the first call is not taken as the same file.
    settings.DefaultSoundFont = "???";
    const std::string next = Write(FontWith({ { 0, 0 } }), "next.sf2");
    // With a null engine only the owner and the settings path are updated.
    EXPECT_EQ(ReplaceDefaultSoundFont(nullptr, owner, settings, next, Opener), TDefaultFontChange::Replaced);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(settings.DefaultSoundFont, next);
    // The same path again while nothing usable is open is tried again, not skipped.
    owner.reset();
    EXPECT_EQ(ReplaceDefaultSoundFont(nullptr, owner, settings, next, Opener), TDefaultFontChange::Replaced);
    // Both calls opened the file.
    EXPECT_EQ(Opens, 2);
}

TEST_F(DefaultSoundFont, ChannelAssignmentFallsBackByBank)
{
    // Presets at 0:0, 0:3, 128:0, 128:25 and 8:4 for the fallback cases below.
    const std::string path
        = Write(FontWith({ { 0, 0 }, { 0, 3 }, { 128, 0 }, { 128, 25 }, { 8, 4 } }), "banks.sf2");
    ASSERT_EQ(ReplaceDefaultSoundFont(Rig.E.get(), Rig.Font, Rig.Settings, path, Opener),
        TDefaultFontChange::Replaced);
    struct Case {
        uint8_t Bank, Program;
        const char* Preset; // name of the preset assigned
        uint8_t BankAfter;
    };
    const Case cases[] = {
        { 8, 4, "008:004", 8 }, // exact
        { 8, 3, "000:003", 0 }, // banks 1..127 fall back to bank 0
        { 128, 25, "128:025", 128 }, { 128, 30, "128:000", 128 }, // the file's own drum fallback
        { 0, 9, "128:000", 128 }, // bank 0 falls back to bank 128 (and its fallbacks)
        { 5, 9, "000:000", 0 }, // then 0:0, with the fallback bank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Bank) << ":" << int(c.Program));
        // Bank and program are written straight into channel 2's entry before the assignment runs.
        Rig.E->ChannelTable[2].Bank = c.Bank;
        Rig.E->ChannelTable[2].Program = c.Program;
        // With 3 the call must leave channel 2 holding a preset; 0 and 17 are refused with false
        // below.
        EXPECT_TRUE(AssignChannelPreset(*Rig.E, 3));
        ASSERT_NE(Rig.E->ChannelPreset[2].load(), nullptr);
        EXPECT_EQ(Rig.E->ChannelPreset[2].load()->Name, c.Preset);
        // The bank is rewritten to the bank where the preset was found, so 8:3 ends as 0:3, while
        // the program stays as asked.
        EXPECT_EQ(Rig.E->ChannelTable[2].Bank, c.BankAfter);
        EXPECT_EQ(Rig.E->ChannelTable[2].Program, c.Program);
    }
    EXPECT_FALSE(AssignChannelPreset(*Rig.E, 0));
    EXPECT_FALSE(AssignChannelPreset(*Rig.E, 17));
}

} // namespace
} // namespace velotone
