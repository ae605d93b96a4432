// Real SoundFonts nobody here wrote: each loads and answers every lookup, a few known facts
// hold, and the preset list matches what FluidSynth reports for the same file.

#include <algorithm>
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "../../fuzz/soundfont/Sf2Exercise.h"
#include "Sf2TestUtil.h"

namespace velotone::test {
namespace {

std::filesystem::path CorpusSf2(const char* Name)
{
    return CorpusDir() / "sf2" / Name;
}

TEST(Sf2Corpus, EveryFileLoadsAndAnswersEveryLookup)
{
    VELOTONE_REQUIRE_CORPUS();
    TRecordingMessageSink sink;
    for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "sf2")) {
        if (entry.path().extension() == ".txt" || entry.path().extension() == ".md")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto sf2 = TSf2Riff::Open(entry.path().string(), true).Value();
        ExerciseSf2(*sf2);
    }
}

TEST(Sf2Corpus, KnownFacts)
{
    VELOTONE_REQUIRE_CORPUS();
    {
        TRecordingMessageSink sink;
        auto vintage = TSf2Riff::Open(CorpusSf2("VintageDreamsWaves-v2.sf2").string(), true).Value();
        EXPECT_EQ(vintage->FileType, 1);
        EXPECT_EQ(vintage->numPresets, 136);
        EXPECT_EQ(vintage->ISNG, "EMU8000");
        EXPECT_EQ(vintage->IROM, "1MGM");
        EXPECT_EQ(vintage->ifil.wMajor, 2);
        EXPECT_EQ(vintage->ifil.wMinor, 0);
        std::vector<std::string> kits;
        EXPECT_EQ(vintage->GetPresetNames(kits, true), 8);
        ASSERT_EQ(vintage->Diagnostics.size(), 1u) << "one ROM warning for the file";
        EXPECT_NE(vintage->Diagnostics[0].Text.find("contains ROM samples"), std::string::npos);
        int rom = 0;
        for (const RSampleData& s : vintage->AllSamples)
            rom += s.SampleType > 200 && s.Name.starts_with("!ROM: ");
        EXPECT_EQ(rom, 1);
        vintage->GetAllRSampleDataWav();
        EXPECT_EQ(sink.Count(), 0u);
    }
    {
        TRecordingMessageSink sink;
        auto invalid = TSf2Riff::Open(CorpusSf2("mrtenz-invalid.sf2").string(), true).Value();
        EXPECT_EQ(invalid->FileType, 0) << "RIFF without sfbk form";
        EXPECT_EQ(sink.Count(), 0u);
        auto sf3 = TSf2Riff::Open(CorpusSf2("rustysynth-dummy.sf3").string(), true).Value();
        EXPECT_EQ(sf3->FileType, 255);
        auto valid = TSf2Riff::Open(CorpusSf2("mrtenz-valid.sf2").string(), true).Value();
        EXPECT_EQ(valid->FileType, 1);
        EXPECT_EQ(valid->numPresets, 0);
        auto noSamples
            = TSf2Riff::Open(CorpusSf2("rustysynth-test_empty_samples.sf2").string(), true).Value();
        EXPECT_EQ(noSamples->numPresets, 1);
        EXPECT_TRUE(noSamples->AllSamples.empty());
        RPresetData* pd = nullptr;
        EXPECT_TRUE(noSamples->GetRPresetData(0, 0, true, true, pd, false));
    }
}

// "BBB-PPP Name" lines of FluidSynth's "inst 1", as our preset lines; empty optional when
// FluidSynth is missing or did not load File as font 1 (it then falls back to its default font).
std::optional<std::vector<std::string>> FluidSynthPresets(const std::filesystem::path& File)
{
    if (!std::filesystem::exists("/usr/bin/fluidsynth"))
        return std::nullopt;
    std::string cmd = "printf 'fonts\\ninst 1\\n' | timeout 120 /usr/bin/fluidsynth -n -a file -o "
                      "audio.file.name=/dev/null -m null '"
        + File.string() + "' 2>/dev/null";
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return std::nullopt;
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    std::istringstream in(out);
    std::vector<std::string> lines;
    bool loaded = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find(" 1  " + File.string()) != std::string::npos)
            loaded = true;
        if (line.size() > 8 && line[3] == '-' && std::isdigit(static_cast<unsigned char>(line[0]))
            && line[7] == ' ')
            lines.push_back(line.substr(0, 3) + ":" + line.substr(4, 3) + " = " + line.substr(8));
    }
    if (!loaded)
        return std::nullopt;
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Our reader and FluidSynth agree on bank, program and name of every preset. Known reasons to
// differ (none seen in these files): banks above 255 are stored as wBank shr 7 here, and names
// keep trailing spaces here. A file with a single preset lists that one preset in both.
TEST(Sf2Corpus, PresetListsMatchFluidSynth)
{
    std::vector<std::filesystem::path> files
        = { "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2" };
    if (!CorpusDir().empty())
        for (const auto& entry : std::filesystem::directory_iterator(CorpusDir() / "sf2"))
            if (entry.path().extension() == ".sf2")
                files.push_back(entry.path());
    if (!std::filesystem::exists("/usr/bin/fluidsynth"))
        GTEST_SKIP() << "fluidsynth not installed";
    TRecordingMessageSink sink;
    int compared = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        if (!std::filesystem::exists(file)) {
            std::printf("skipped (absent): %s\n", file.c_str());
            continue;
        }
        auto theirs = FluidSynthPresets(file);
        if (!theirs) {
            std::printf("skipped (fluidsynth did not load it): %s\n", file.c_str());
            continue;
        }
        auto sf2 = TSf2Riff::Open(file.string(), false).Value();
        std::vector<std::string> ours;
        sf2->GetPresetNames(ours, false);
        std::sort(ours.begin(), ours.end());
        EXPECT_EQ(ours, *theirs);
        ++compared;
    }
    std::printf("compared %d files with fluidsynth\n", compared);
    EXPECT_GT(compared, 0);
}

} // namespace
} // namespace velotone::test
