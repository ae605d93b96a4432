// Opening files: the extension rule, FileType outcomes, INFO texts, sm24 checks, the pdta walk,
// sample headers, ROM samples and serial numbers.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Sf2TestUtil.h"

namespace velotone::test {
namespace {

using ::testing::ElementsAre;

TEST(Sf2Open, NameWithoutExtensionIsOpenedWithSf2Appended)
{
    TTempDir dir;
    TRecordingMessageSink sink;
    SimpleFont().WriteTo(dir / "piano.sf2");
    // The name has no extension, so ".sf2" is appended, and FileName keeps the appended form.
    auto sf2 = TSf2Riff::Open((dir / "piano").string(), false).Value();
    EXPECT_EQ(sf2->FileType, 1);
    EXPECT_EQ(sf2->numPresets, 1);
    EXPECT_EQ(sf2->FileName, (dir / "piano.sf2").string());
    EXPECT_EQ(sink.Count(), 0u);
}

TEST(Sf2Open, ExtensionTestIgnoresCaseAndRefusesOtherKinds)
{
    TTempDir dir;
    SimpleFont().WriteTo(dir / "UPPER.SF2");
    SimpleFont().WriteTo(dir / "bank.dls");
    {
        TRecordingMessageSink sink;
        // The extension is compared without regard to case, so UPPER.SF2 loads.
        auto sf2 = TSf2Riff::Open((dir / "UPPER.SF2").string(), false).Value();
        EXPECT_EQ(sf2->FileType, 1);
        EXPECT_EQ(sink.Count(), 0u);
    }
    // These files do not exist where the relative names point, so the refusal rests on the
    // extension alone. "odd." has a dot with nothing after it, and is refused rather than given
    // ".sf2".
    for (const char* name : { "bank.dls", "group.sfgrp", "odd." }) {
        SCOPED_TRACE(name);
        TRecordingMessageSink sink;
        // Relative name on purpose: the file is not opened, so no full path is formed.
        auto sf2 = TSf2Riff::Open(name, false).Value();
        // FileType 255 marks an unknown format. The message goes into Diagnostics with kind Error
        // instead of to the sink.
        EXPECT_EQ(sf2->FileType, 255);
        EXPECT_EQ(sf2->numPresets, 0);
        EXPECT_TRUE(sf2->Presets.empty());
        EXPECT_THAT(DiagnosticTexts(*sf2), ElementsAre(std::string("Unknown file format: ") + name));
        EXPECT_EQ(sf2->Diagnostics[0].Kind, TMsgKind::Error);
        EXPECT_EQ(sink.Count(), 0u) << "the reader shows nothing itself";
    }
}

TEST(Sf2Open, FileTypeOutcomes)
{
    TTempDir dir;
    TBytes good = SimpleFont().Build();
    // Variants patch one valid font. Changing the first byte breaks the "RIFF" tag. Writing a LIST
    // header of size 4 holding "sdta" at offset 12, just past the RIFF header, puts another list
    // where INFO is expected.
    TBytes notRiff = good;
    notRiff[0] = 'J';
    TBytes noInfoFirst = good;
    std::copy_n("LIST\x04\0\0\0sdta", 12, noInfoFirst.begin() + 12); // some other list first

    struct TCase {
        const char* Name;
        TBytes Bytes;
        uint8_t FileType;
        std::vector<std::string> Messages; // "%s" stands for the full path
    };
    // FileType 1 means loaded, 0 means a RIFF file laid out differently, and 255 means
    // unrecognised or broken. Only the broken pdta case reports two messages, in this order.
    std::vector<TCase> cases = {
        { "good", good, 1, {} },
        { "not RIFF", notRiff, 255, { "Unknown file format: %s" } },
        { "RIFF but not sfbk", TSf2Builder(SimpleFont()).FormType("sfbx").Build(), 0, {} },
        { "no INFO list first", noInfoFirst, 0, {} },
        { "no LIST where pdta is expected", TSf2Builder(SimpleFont()).WithoutSdta().Build(), 255,
            { "Error in file %s", "Unknown file format: %s" } },
        { "empty file", {}, 255, { "Unknown file format: %s" } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRecordingMessageSink sink;
        auto path = dir / "case.sf2";
        WriteBytes(path, c.Bytes);
        auto sf2 = TSf2Riff::Open(path.string(), false).Value();
        EXPECT_EQ(sf2->FileType, c.FileType);
        EXPECT_EQ(sf2->FileName, path.string());
        // Presets exist only when the file loaded.
        EXPECT_EQ(sf2->numPresets, c.FileType == 1 ? 1 : 0);
        std::vector<std::string> expected;
        for (std::string m : c.Messages)
            expected.push_back(m.replace(m.find("%s"), 2, path.string()));
        EXPECT_EQ(DiagnosticTexts(*sf2), expected);
        EXPECT_EQ(sink.Count(), 0u);
    }
}

TEST(Sf2Open, MissingFileLeavesAnEmptyObjectSilently)
{
    TRecordingMessageSink sink;
    // A missing file is not an error for Open. The object has FileType 0, FileAge0 -1 and empty
    // tables, and even with the flag true nothing reaches the sink.
    auto sf2 = TSf2Riff::Open("/nonexistent/dir/none.sf2", true).Value();
    EXPECT_EQ(sf2->FileType, 0);
    EXPECT_EQ(sf2->FileName, "/nonexistent/dir/none.sf2");
    EXPECT_EQ(sf2->FileAge0, -1);
    EXPECT_TRUE(sf2->Presets.empty());
    EXPECT_TRUE(sf2->AllSamples.empty());
    // The sentinel shows that a failed lookup on the empty object writes nullptr.
    RPresetData* pd = reinterpret_cast<RPresetData*>(1);
    EXPECT_FALSE(sf2->GetRPresetData(0, 0, false, false, pd, true));
    EXPECT_EQ(pd, nullptr);
    EXPECT_EQ(sink.Count(), 0u);
}

// Names that exist but are no regular file are refused at once, with a reason for the user that
// names them, and never waited on: a FIFO named like a SoundFont would block a reader until some
// writer came. The reader shows nothing itself.
TEST(Sf2Open, NamesThatAreNoRegularFileAreRefusedWithoutWaiting)
{
    struct Case {
        const char* What;
        std::function<bool(const std::filesystem::path&)> Make;
    } cases[] = {
        { "a FIFO", [](const std::filesystem::path& P) { return mkfifo(P.c_str(), 0600) == 0; } },
        { "a folder", [](const std::filesystem::path& P) { return std::filesystem::create_directory(P); } },
        { "a device",
            [](const std::filesystem::path& P) {
                std::error_code ec;
                // A symlink to /dev/zero is refused as well, so the regular-file check looks at
                // the target, a character device.
                std::filesystem::create_symlink("/dev/zero", P, ec);
                return !ec;
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TTempDir dir;
        const auto path = dir / "x.sf2";
        ASSERT_TRUE(c.Make(path));
        TRecordingMessageSink sink;
        TError error;
        // The helper fails the expectation if Open blocks. The ASSERT inside the lambda returns
        // only from the lambda.
        EXPECT_TRUE(ReturnsWithoutWaitingOnFifo(path, [&] {
            auto opened = TSf2Riff::Open(path.string(), true);
            ASSERT_FALSE(opened);
            error = opened.Error();
        }));
        EXPECT_EQ(error.Code, TErrorCode::Unsupported);
        EXPECT_THAT(error.Text, testing::HasSubstr("\"" + path.string() + "\" is not a regular file"));
        EXPECT_EQ(sink.Count(), 0u);
    }
}

TEST(Sf2Open, SerialNumbersAreConsecutiveAndWrapAfter256)
{
    // Each Open takes the next SFID, even for a missing file. SFID is a uint8_t, so 256 more opens
    // bring it back to the first value.
    auto first = TSf2Riff::Open("/nonexistent/a.sf2", false).Value();
    auto second = TSf2Riff::Open("/nonexistent/a.sf2", false).Value();
    EXPECT_EQ(second->SFID, static_cast<uint8_t>(first->SFID + 1));
    for (int i = 0; i < 254; ++i)
        TSf2Riff::Open("/nonexistent/a.sf2", false).Value();
    auto wrapped = TSf2Riff::Open("/nonexistent/a.sf2", false).Value(); // the 257th of this test
    EXPECT_EQ(wrapped->SFID, first->SFID);
}

TEST(Sf2Info, TextsVersionsAndLongComment)
{
    TTempDir dir;
    TSf2Builder b = SimpleFont();
    b.Version(2, 1).RomVersion(1, 5);
    b.Info("IPRD", "Prod").Info("ISFT", "Tool").Info("ICOP", "Copy").Info("irom", "1MGM");
    b.Info("ICRD", "1999").Info("IENG", "Eng").Info("IKEY", "keys");
    // The raw bytes hold a zero after "Nam", so the trailing "XX" is cut.
    b.InfoRaw("INAM", { 'N', 'a', 'm', 0, 'X', 'X' }); // text ends at the first zero byte
    // An unknown INFO id is ignored and leaves the rest of the walk intact.
    b.Info("ZZZZ", "dropped");
    std::string comment(8000, 'c');
    // The stored comment keeps exactly 5001 characters, so the 'x' at index 5001 is the first one
    // dropped.
    comment[5001] = 'x';
    b.Info("ICMT", comment);
    auto sf2 = OpenBuilt(dir, b);
    // No ISNG chunk was written, so the engine text falls back to its fixed value.
    EXPECT_EQ(sf2->ISNG, "EMU8000");
    EXPECT_EQ(sf2->INAM, "Nam");
    EXPECT_EQ(sf2->IPRD, "Prod");
    EXPECT_EQ(sf2->ISFT, "Tool");
    EXPECT_EQ(sf2->ICOP, "Copy");
    EXPECT_EQ(sf2->IROM, "1MGM");
    EXPECT_EQ(sf2->ICRD, "1999");
    EXPECT_EQ(sf2->IENG, "Eng");
    EXPECT_EQ(sf2->IKEY, "keys");
    EXPECT_EQ(sf2->ICMT, std::string(5001, 'c'));
    EXPECT_EQ(sf2->ifil.wMajor, 2);
    EXPECT_EQ(sf2->ifil.wMinor, 1);
    EXPECT_EQ(sf2->iver.wMajor, 1);
    EXPECT_EQ(sf2->iver.wMinor, 5);
    // The walk stayed in step: the pdta list after the long comment was read.
    EXPECT_EQ(sf2->numPresets, 1);
    EXPECT_EQ(sf2->AllSamples.size(), 1u);
    // A file that exists gets a positive age stamp, unlike the -1 of a missing file.
    EXPECT_GT(sf2->FileAge0, 0);
}

TEST(Sf2Sm24, VersionAndSizeRules)
{
    TTempDir dir;
    const uint32_t smplBytes = (100 + 46) * 2; // SimpleFont's one sample plus its guard frames
    struct TCase {
        uint16_t Minor;
        std::optional<uint32_t> Sm24;
        std::vector<std::string> Messages;
    };
    // With smplBytes 292, a valid sm24 holds 146 bytes, one per frame. 146 and 147 pass, while 148
    // and 145 draw the message. A 2.04 file without sm24 is reported, and a 2.01 file without it
    // is not.
    const std::vector<TCase> cases = {
        { 4, std::nullopt, { "SF2: No sm24 sub-chunk!!!" } },
        { 1, std::nullopt, {} },
        { 4, smplBytes / 2, {} },
        { 4, smplBytes / 2 + 1, {} },
        { 4, smplBytes / 2 + 2, { "SF2: Aargghhh!!!" } },
        { 4, smplBytes / 2 - 1, { "SF2: Aargghhh!!!" } },
        // Only 2.04 files are looked at for sm24: in a 2.01 file the chunk stands where the pdta
        // list is expected, and the file is refused.
        { 1, smplBytes / 2, { "Error in file %s", "Unknown file format: %s" } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "2.0" << c.Minor << " sm24=" << (c.Sm24 ? int(*c.Sm24) : -1));
        TRecordingMessageSink sink;
        TSf2Builder b = SimpleFont();
        b.Version(2, c.Minor).Sm24(c.Sm24);
        auto sf2 = OpenBuilt(dir, b);
        std::vector<std::string> expected;
        for (std::string m : c.Messages)
            expected.push_back(
                m.find("%s") == std::string::npos ? m : m.replace(m.find("%s"), 2, sf2->FileName));
        EXPECT_EQ(DiagnosticTexts(*sf2), expected);
        EXPECT_EQ(sink.Count(), 0u);
        for (const TDiagnostic& m : sf2->Diagnostics) {
            if (m.Text.starts_with("SF2:")) {
                EXPECT_EQ(m.Kind, TMsgKind::Plain);
            }
        }
        // The refused 2.01 case has no presets, so only the loaded cases are checked.
        if (c.Minor == 4 || !c.Sm24) {
            EXPECT_EQ(sf2->FileType, 1);
            EXPECT_EQ(sf2->numPresets, 1) << "loading goes on after the sm24 check";
        }
        // The smpl size is recorded in every case, the refused file included.
        EXPECT_EQ(sf2->SampleChunkSize, smplBytes);
    }
}

TEST(Sf2Pdta, UnknownFirstSubChunkLeavesNoPresets)
{
    TTempDir dir;
    TSf2Builder b = SimpleFont();
    // An unknown first pdta chunk stops the walk with nothing loaded. The file still counts as
    // type 1, and no message is produced.
    b.PdtaOrder({ "junk", "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr" });
    TRecordingMessageSink sink;
    auto sf2 = OpenBuilt(dir, b);
    EXPECT_EQ(sf2->FileType, 1);
    EXPECT_EQ(sf2->numPresets, 0);
    EXPECT_EQ(sf2->numInsts, 0);
    EXPECT_TRUE(sf2->AllSamples.empty());
    EXPECT_EQ(sink.Count(), 0u);
}

TEST(Sf2Pdta, PartialRecordIsSkippedAndTheWalkGoesOn)
{
    TTempDir dir;
    for (const char* id : { "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr" }) {
        SCOPED_TRACE(id);
        TSf2Builder b = SimpleFont();
        // Two extra bytes leave a partial record at the end of the chunk.
        b.AppendToChunk(id, { 0xAB, 0xCD }); // n whole records + 2 bytes
        // shdr last in the default order: move the broken chunk to the front so that every
        // other chunk must still be found behind it.
        std::vector<std::string> order { id };
        for (std::string other : { "phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr" })
            if (other != id)
                order.push_back(other);
        b.PdtaOrder(order);
        auto sf2 = OpenBuilt(dir, b);
        // Every chunk loads as before, so the partial record is ignored and the walk still finds
        // every chunk behind it.
        ASSERT_EQ(sf2->numPresets, 1);
        EXPECT_EQ(sf2->numInsts, 1);
        ASSERT_EQ(sf2->AllSamples.size(), 1u);
        RPresetData* pd = nullptr;
        ASSERT_TRUE(sf2->GetRPresetData(0, 0, false, false, pd, false));
        ASSERT_EQ(pd->numLayers, 2);
        ASSERT_NE(pd->Layers[1].InstDat.load(), nullptr);
        EXPECT_EQ(pd->Layers[1].InstDat.load()->numSplits, 2);
    }
}

TEST(Sf2Pdta, EmptyModulatorChunkGivesOneZeroRecord)
{
    TTempDir dir;
    TSf2Builder b = SimpleFont();
    // The preset's one zone claims modulator 0; pmod holds no record at all.
    b.SetChunk("pbag", TSf2Builder::Concat({ TSf2Builder::Bag(0, 0), TSf2Builder::Bag(1, 1) }));
    b.SetChunk("pmod", {});
    auto sf2 = OpenBuilt(dir, b);
    ASSERT_EQ(sf2->numPresets, 1);
    const RPresetLayersData& layer = sf2->Presets[0].Layers[1];
    ASSERT_EQ(layer.numMods, 1);
    EXPECT_EQ(layer.Mods[0].sfModSrcOper, 0);
    EXPECT_EQ(layer.Mods[0].sfModDestOper, 0);
    EXPECT_EQ(layer.Mods[0].modAmount, 0);
}

TEST(Sf2Pdta, HeaderChunksWithoutAWholeRecordGiveNoPresetsOrInstruments)
{
    TTempDir dir;
    TSf2Builder b = SimpleFont();
    // 37 and 21 bytes are each one byte short of a whole phdr record (38) and a whole inst record
    // (22), so no record is read.
    b.SetChunk("phdr", TBytes(37, 0)).SetChunk("inst", TBytes(21, 0));
    auto sf2 = OpenBuilt(dir, b);
    EXPECT_EQ(sf2->FileType, 1);
    EXPECT_EQ(sf2->numPresets, 0);
    EXPECT_EQ(sf2->numInsts, 0);
    EXPECT_TRUE(sf2->Presets.empty());
    EXPECT_EQ(sf2->GetRInstData(0, true), nullptr);
    std::vector<std::string> lines { "stale" };
    // With zero presets the stale line is cleared and the count is 0.
    EXPECT_EQ(sf2->GetPresetNames(lines, false), 0);
    EXPECT_TRUE(lines.empty());
}

TEST(Sf2Pdta, RawTablesAreReleasedAfterLoading)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, SimpleFont());
    // After the records are built the raw pdta tables are emptied. INSTEX stays, with one
    // instrument plus the terminal record.
    EXPECT_TRUE(sf2->PHDR.empty() && sf2->PBAG.empty() && sf2->PMOD.empty() && sf2->PGEN.empty());
    EXPECT_TRUE(sf2->IBAG.empty() && sf2->IMOD.empty() && sf2->IGEN.empty() && sf2->SHDR.empty());
    EXPECT_EQ(sf2->INSTEX.size(), 2u); // kept, terminal record included
}

TEST(Sf2Samples, HeadersBecomeSampleRecords)
{
    TTempDir dir;
    TSf2Builder b;
    b.AddSample({ .Name = "mono",
        .Frames = TSf2Builder::Ramp(100),
        .LoopStart = 10,
        .LoopEnd = 90,
        .SampleRate = 22050,
        .OriginalKey = 64,
        .Correction = -7,
        .SampleLink = 5,
        .SampleType = 1 });
    b.AddSample({ .Name = "left", .Frames = TSf2Builder::Ramp(50), .SampleLink = 2, .SampleType = 4 });
    b.AddSample({ .Name = "right", .Frames = TSf2Builder::Ramp(50), .SampleLink = 1, .SampleType = 2 });
    // Loop start before the sample start (clamped to 0), loop end before it (not clamped).
    b.AddSample(
        { .Name = "odd", .SampleType = 1, .RawBounds = std::array<uint32_t, 4> { 100, 150, 90, 99 } });
    auto sf2 = OpenBuilt(dir, b);
    ASSERT_EQ(sf2->AllSamples.size(), 4u);
    const RSampleData& mono = sf2->AllSamples[0];
    EXPECT_EQ(mono.Name, "mono");
    EXPECT_EQ(mono.Indx, 0);
    EXPECT_EQ(mono.NumSamples, 100u);
    EXPECT_EQ(mono.FileOfs, 0u);
    EXPECT_EQ(mono.Startloop, 10u);
    EXPECT_EQ(mono.Endloop, 90u);
    EXPECT_EQ(mono.SampleRate, 22050u);
    EXPECT_EQ(mono.OriginalKey, 64);
    EXPECT_EQ(mono.Correction, -7);
    EXPECT_EQ(mono.SampleLink, 0xFFFF) << "type 1 is mono whatever wSampleLink holds";
    // The offset is counted in frames: the first sample's 100 frames plus 46 guard frames.
    EXPECT_EQ(sf2->AllSamples[1].FileOfs, 146u);
    EXPECT_EQ(sf2->AllSamples[1].SampleLink, 2);
    EXPECT_EQ(sf2->AllSamples[1].SampleType, 4);
    EXPECT_EQ(sf2->AllSamples[2].Indx, 2);
    EXPECT_EQ(sf2->AllSamples[2].SampleLink, 1);
    EXPECT_EQ(sf2->AllSamples[3].Startloop, 0u);
    EXPECT_EQ(sf2->AllSamples[3].Endloop, static_cast<uint32_t>(99 - 100));
}

TEST(Sf2Samples, RomSamplesWarnOncePerFileWhenAsked)
{
    TTempDir dir;
    TSf2Builder b = SimpleFont();
    // Type 0x8001 marks a ROM sample. Start 1000 and end 3000 give NumSamples 2000, while the
    // other fields are zeroed and the name gets the "!ROM: " prefix.
    b.AddSample({ .Name = "piano rom",
        .SampleRate = 44100,
        .OriginalKey = 60,
        .SampleLink = 3,
        .SampleType = 0x8001,
        .RawBounds = std::array<uint32_t, 4> { 1000, 3000, 1100, 2900 } });
    // A name that already starts with "!ROM: " is not prefixed a second time.
    b.AddSample(
        { .Name = "!ROM: kept", .SampleType = 0x8001, .RawBounds = std::array<uint32_t, 4> { 0, 10, 0, 0 } });
    for (bool alarm : { true, false }) {
        SCOPED_TRACE(alarm);
        TRecordingMessageSink sink;
        // The fourth argument turns the ROM warning on. It is issued once for the file even though
        // there are two ROM samples.
        auto sf2 = OpenBuilt(dir, b, "rom.sf2", alarm);
        const std::string path = (dir / "rom.sf2").string();
        if (alarm) {
            EXPECT_THAT(DiagnosticTexts(*sf2),
                ElementsAre(
                    "The SoundFont " + path + " contains ROM samples and will not perform as expected"));
            EXPECT_EQ(sf2->Diagnostics[0].Kind, TMsgKind::Warning);
        } else {
            EXPECT_TRUE(sf2->Diagnostics.empty());
        }
        EXPECT_EQ(sink.Count(), 0u);
        ASSERT_EQ(sf2->AllSamples.size(), 3u);
        const RSampleData& rom = sf2->AllSamples[1];
        EXPECT_EQ(rom.Name, "!ROM: piano rom");
        EXPECT_EQ(rom.NumSamples, 2000u);
        EXPECT_EQ(rom.SampleType, 0x8001);
        EXPECT_EQ(rom.Indx, 1);
        EXPECT_EQ(rom.FileOfs, 0u);
        EXPECT_EQ(rom.SampleRate, 0u);
        EXPECT_EQ(rom.SampleLink, 0);
        EXPECT_EQ(rom.Startloop, 0u);
        EXPECT_EQ(rom.Endloop, 0u);
        EXPECT_EQ(rom.OriginalKey, 0);
        EXPECT_EQ(sf2->AllSamples[2].Name, "!ROM: kept");
    }
}

TEST(Sf2Reopen, RebuildsFromTheFileAndDropsLoadedFrames)
{
    TTempDir dir;
    auto sf2 = OpenBuilt(dir, SimpleFont("Old"), "r.sf2");
    // Frames are loaded before the rewrite so the reopen can be seen to drop them.
    ASSERT_TRUE(sf2->GetRSampleDataWav(0));
    const uint8_t id = sf2->SFID;
    // The new ramp starts at 500, which the first loaded frame after the reopen shows.
    TSf2Builder b = SimpleFont("New", 0, 5, TSf2Builder::Ramp(100, 500));
    b.AddPreset({ "Second", 7, 0, {} });
    b.WriteTo(dir / "r.sf2");
    ASSERT_TRUE(sf2->Reopen());
    // Reopen keeps the serial number, rebuilds the presets with their back pointer, and empties
    // Wave until the frames are loaded again.
    EXPECT_EQ(sf2->SFID, id);
    ASSERT_EQ(sf2->numPresets, 2);
    EXPECT_EQ(sf2->Presets[0].Name, "New");
    EXPECT_EQ(sf2->Presets[0].Sf2, sf2.get());
    EXPECT_TRUE(sf2->AllSamples[0].Wave.empty());
    ASSERT_TRUE(sf2->GetRSampleDataWav(0));
    EXPECT_EQ(sf2->AllSamples[0].Wave[0], 500);
}

// A file that turned into something unreadable fails the reopen with the reason, and the object
// is left without presets; one that turned into something else tells what it found.
TEST(Sf2Reopen, FailsOrReportsAsOpenDoes)
{
    TTempDir dir;
    TRecordingMessageSink sink;
    auto sf2 = OpenBuilt(dir, SimpleFont(), "r.sf2");
    std::filesystem::remove(dir / "r.sf2");
    std::filesystem::create_directory(dir / "r.sf2");
    // A folder now stands at the path, so Reopen returns Unsupported and the presets are cleared.
    const TStatus folder = sf2->Reopen();
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.Code(), TErrorCode::Unsupported);
    EXPECT_EQ(sf2->numPresets, 0);
    EXPECT_TRUE(sf2->Presets.empty());

    std::filesystem::remove(dir / "r.sf2");
    WriteBytes(dir / "r.sf2", { 'n', 'o', 'n', 'e' });
    // Four bytes that are not RIFF still reopen successfully, but with FileType 255. The
    // diagnostics then hold only the new unknown-format message.
    ASSERT_TRUE(sf2->Reopen());
    EXPECT_EQ(sf2->FileType, 255);
    EXPECT_THAT(DiagnosticTexts(*sf2), ElementsAre("Unknown file format: " + (dir / "r.sf2").string()));
    EXPECT_EQ(sink.Count(), 0u);
}

} // namespace
} // namespace velotone::test
