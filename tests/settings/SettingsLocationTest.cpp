// Where the settings file goes, and its creation on the first run.

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "settings/IniFile.h"
#include "settings/SettingsLocation.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

namespace fs = std::filesystem;

struct TLocationCase {
    const char* Name;
    bool ProgramWritable;
    bool FileInProgram;
    bool FileInUser;
    const char* Expected; // "program" or "user"
    bool FirstRun;
};

TEST(SettingsLocation, ChoosesBetweenProgramAndUserFolder)
{
    const TLocationCase cases[] = {
        { "first start, writable program folder", true, false, false, "program", true },
        { "program folder not writable", false, false, false, "user", true },
        { "file only in the user folder", true, false, true, "user", false },
        { "file in both folders", true, true, true, "program", false },
        { "file only in an unwritable program folder", false, true, false, "user", true },
    };
    for (const TLocationCase& c : cases) {
        SCOPED_TRACE(c.Name);
        test::TTempDir dir;
        // An unwritable program folder: one that does not exist behaves the same for every user.
        const fs::path program = c.ProgramWritable ? dir / "bin" : dir / "missing";
        if (c.ProgramWritable)
            fs::create_directory(program);
        const fs::path config = dir / "config";
        fs::create_directories(config / "Orvalis");
        if (c.FileInProgram && c.ProgramWritable)
            std::ofstream(program / "Velotone.ini") << "[Options]\nNum buffers=3\n";
        if (c.FileInUser)
            std::ofstream(config / "Orvalis" / "Velotone.ini") << "[Options]\nNum buffers=4\n";

        TSettings settings;
        ASSERT_TRUE(LocateSettingsFile(settings, { program.string(), config.string() }));
        const fs::path expected = std::string(c.Expected) == "program" ? program : config / "Orvalis";
        EXPECT_EQ(settings.IniFileName, (expected / "Velotone.ini").string());
        EXPECT_EQ(settings.ProgramDir, program.string() + "/");
        EXPECT_EQ(settings.UserDataDir, (config / "Orvalis").string() + "/");
        EXPECT_EQ(settings.FirstRun, c.FirstRun);
        EXPECT_FALSE(settings.NoSaveOnExit);
        EXPECT_TRUE(fs::exists(settings.IniFileName));
    }
}

TEST(SettingsLocation, FirstRunCreatesTheFileWithTheRunningEntryOnly)
{
    test::TTempDir dir;
    fs::create_directory(dir / "bin");
    TSettings settings;
    ASSERT_TRUE(LocateSettingsFile(settings, { (dir / "bin").string(), (dir / "config").string() }));
    EXPECT_TRUE(settings.FirstRun);
    std::ifstream in(settings.IniFileName);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[Options]\nRunning=1\n");
    // The configuration folder did not exist; it was created with the per-user folder.
    EXPECT_TRUE(fs::is_directory(dir / "config" / "Orvalis"));
    // Only the settings file remains in either folder (the folder tests clean up).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config" / "Orvalis"), fs::directory_iterator()), 0);
}

TEST(SettingsLocation, NoUsableFolderEndsTheProgramWithAnError)
{
    test::TRecordingMessageSink sink;
    test::TTempDir dir;
    std::ofstream(dir / "file") << "x"; // a file where the configuration folder should be
    TSettings settings;
    EXPECT_FALSE(LocateSettingsFile(settings, { (dir / "missing").string(), (dir / "file").string() }));
    EXPECT_TRUE(settings.NoSaveOnExit);
    EXPECT_EQ(settings.UserDataDir, "");
    ASSERT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sink.Messages()[0].Kind, TMsgKind::Error);
    EXPECT_EQ(sink.Messages()[0].Text, "Velotone cannot create a required file and cannot continue!");
}

TEST(SettingsLocation, FolderWritableNeedsAnExistingWritableFolder)
{
    test::TTempDir dir;
    EXPECT_TRUE(FolderWritable(dir.Path().string()));
    EXPECT_TRUE(FolderWritable(dir.Path().string() + "/"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 0);
    EXPECT_FALSE(FolderWritable((dir / "missing").string()));
    EXPECT_FALSE(FolderWritable(""));
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(FolderWritable((dir / "file").string()));
    if (fs::is_directory("/proc/self")) {
        EXPECT_FALSE(FolderWritable("/proc/self")); // refuses new files even for root
    }
}

TEST(SettingsLocation, CreateIniIfMissingKeepsAnExistingFile)
{
    test::TTempDir dir;
    TSettings settings;
    settings.IniFileName = (dir / "Velotone.ini").string();
    std::ofstream(settings.IniFileName) << "[Options]\nNum buffers=3\n";
    EXPECT_FALSE(CreateIniIfMissing(settings)); // false: no failure
    EXPECT_FALSE(settings.FirstRun);
    EXPECT_EQ(TIniFile(settings.IniFileName).ReadInteger("Options", "Running", 0), 0);

    settings.IniFileName = (dir / "missing" / "Velotone.ini").string();
    EXPECT_TRUE(CreateIniIfMissing(settings)); // true: the file could not be created
    EXPECT_TRUE(settings.FirstRun);
}

} // namespace
} // namespace velotone
