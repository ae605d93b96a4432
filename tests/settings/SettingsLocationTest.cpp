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

// Table test of PortableSettingsUsable: a settings file in the program folder is accepted only
// when the folder and the file both exist and belong to the given user id, and neither has a group
// or others write bit. The sticky bit does not rescue 01777, and read-only modes such as 0555 and
// 0444 pass.
TEST(SettingsLocation, PortableSettingsNeedOwnerAndNoOtherWriters)
{
    // A fixed user id is passed in, so the outcome does not depend on which account runs the
    // tests.
    constexpr uid_t me = 1000;
    struct TCase {
        const char* Name;
        // The cases fill each TPathOwnership in brace order: a presence flag, an owner uid, then
        // mode bits. The "no file" case clears the flag.
        TPathOwnership Folder;
        TPathOwnership File;
        bool Usable;
    };
    const TCase cases[] = {
        { "mine, 0755 and 0644", { true, me, 0755 }, { true, me, 0644 }, true },
        { "mine, 0700 and 0600", { true, me, 0700 }, { true, me, 0600 }, true },
        { "no file", { true, me, 0755 }, { false, 0, 0 }, false },
        { "folder writable by the group", { true, me, 0775 }, { true, me, 0644 }, false },
        { "folder writable by others", { true, me, 0757 }, { true, me, 0644 }, false },
        { "sticky folder writable by all", { true, me, 01777 }, { true, me, 0600 }, false },
        { "file writable by the group", { true, me, 0755 }, { true, me, 0664 }, false },
        { "file writable by others", { true, me, 0755 }, { true, me, 0646 }, false },
        { "folder of another user", { true, 0, 0755 }, { true, me, 0644 }, false },
        { "file of another user", { true, me, 0755 }, { true, 0, 0644 }, false },
        { "readable by all is fine", { true, me, 0555 }, { true, me, 0444 }, true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(PortableSettingsUsable(c.Folder, c.File, me), c.Usable);
    }
}

// One folder layout for LocateSettingsFile: whether the program folder holds a file, the modes of
// that folder and file, whether the per-user file already exists, and the expected outcome.
struct TLocationCase {
    const char* Name;
    bool FileInProgram;
    // This mode is applied to the program folder even in cases that put no file there.
    fs::perms FolderMode;
    fs::perms FileMode;
    // The per-user file is written with whatever permissions the process creates files with. No
    // mode is set on it.
    bool FileInUser;
    const char* Expected; // "program" or "user"
    bool FirstRun;
};

// LocateSettingsFile uses the program folder only when it holds a usable portable file; otherwise
// it uses config/Orvalis. FirstRun is true exactly where that per-user file had to be created. For
// example, the "writable by all" case has no user file, so it gets created and FirstRun is true.
TEST(SettingsLocation, ChoosesBetweenProgramAndUserFolder)
{
    using P = fs::perms;
    const P folder = P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec; // 0755
    const P file = P::owner_read | P::owner_write | P::group_read | P::others_read; // 0644
    const TLocationCase cases[] = {
        { "first start: the per-user folder, never the program's", false, folder, file, false, "user", true },
        { "file only in the user folder", false, folder, file, true, "user", false },
        { "a portable copy of our own", true, folder, file, false, "program", false },
        { "a portable copy wins over the user folder", true, folder, file, true, "program", false },
        { "program folder writable by the group", true, folder | P::group_write, file, true, "user", false },
        { "program folder writable by all", true, folder | P::others_write, file, false, "user", true },
        { "settings file writable by others", true, folder, file | P::others_write, true, "user", false },
    };
    for (const TLocationCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh temporary directory for each case, so no files from an earlier case affect the
        // choice.
        test::TTempDir dir;
        const fs::path program = dir / "bin";
        fs::create_directory(program);
        fs::permissions(program, c.FolderMode);
        const fs::path config = dir / "config";
        if (c.FileInProgram) {
            // The temporary stream is flushed and closed at the end of the statement, so the file
            // exists before its mode is changed.
            std::ofstream(program / "Velotone.ini") << "[Options]\nNum buffers=3\n";
            fs::permissions(program / "Velotone.ini", c.FileMode);
        }
        if (c.FileInUser) {
            fs::create_directories(config / "Orvalis");
            std::ofstream(config / "Orvalis" / "Velotone.ini") << "[Options]\nNum buffers=4\n";
        }

        TSettings settings;
        // Only the program folder and the configuration root are passed. The Orvalis subfolder and
        // the file name are added by LocateSettingsFile.
        ASSERT_TRUE(LocateSettingsFile(settings, { program.string(), config.string() }));
        const fs::path expected = std::string(c.Expected) == "program" ? program : config / "Orvalis";
        EXPECT_EQ(settings.IniFileName, (expected / "Velotone.ini").string());
        // ProgramDir is stored with a trailing slash.
        EXPECT_EQ(settings.ProgramDir, program.string() + "/");
        EXPECT_EQ(settings.FirstRun, c.FirstRun);
        EXPECT_FALSE(settings.NoSaveOnExit);
        // Whichever folder wins, the file exists afterwards, because a missing per-user file is
        // created.
        EXPECT_TRUE(fs::exists(settings.IniFileName));
        // The per-user folder exists only where the file is written, or where it already was.
        EXPECT_EQ(fs::exists(config / "Orvalis"), std::string(c.Expected) == "user" || c.FileInUser);
        // UserDataDir is empty when the per-user folder does not exist, as in a portable-only
        // layout. Otherwise it ends with a slash.
        EXPECT_EQ(
            settings.UserDataDir, fs::exists(config / "Orvalis") ? (config / "Orvalis").string() + "/" : "");
        // Resets the program folder to owner-only access before the temporary directory is removed
        // at the end of the iteration.
        fs::permissions(program, P::owner_all);
    }
}

// On a first run, with an empty program folder and no configuration root, the root and the Orvalis
// folder are both created. They receive a file that holds only the Running marker.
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
    EXPECT_EQ(settings.IniFileName, (dir / "config" / "Orvalis" / "Velotone.ini").string());
    // Only the settings file remains, and nothing in the program folder (the folder tests clean up).
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "config" / "Orvalis"), fs::directory_iterator()), 1);
}

// With no usable location (a missing program folder, and a regular file where the configuration
// root should be), the call fails with a fixed message. It sets NoSaveOnExit so nothing is written
// at exit, and leaves UserDataDir empty.
TEST(SettingsLocation, NoUsableFolderEndsTheProgramWithAnError)
{
    // The sink is installed before the call so that any message sent during it is recorded. The
    // count must stay zero because the caller shows the text.
    test::TRecordingMessageSink sink;
    test::TTempDir dir;
    std::ofstream(dir / "file") << "x"; // a file where the configuration folder should be
    TSettings settings;
    const TStatus located
        = LocateSettingsFile(settings, { (dir / "missing").string(), (dir / "file").string() });
    EXPECT_FALSE(located);
    EXPECT_TRUE(settings.NoSaveOnExit);
    EXPECT_EQ(settings.UserDataDir, "");
    EXPECT_EQ(located.Text(), "Velotone cannot create a required file and cannot continue!");
    EXPECT_EQ(sink.Count(), 0u) << "the program shows it";
}

// FolderWritable accepts an existing directory with or without a trailing slash. It rejects a
// missing path, an empty string and a regular file, and its probe leaves the folder empty.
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
    // Guarded because /proc may not exist where the tests run.
    if (fs::is_directory("/proc/self")) {
        EXPECT_FALSE(FolderWritable("/proc/self")); // refuses new files even for root
    }
}

// An existing file is left untouched and FirstRun stays false; no Running key is added to it. When
// the parent folder is missing, creation fails with TErrorCode::Io, yet FirstRun is still set to
// true.
TEST(SettingsLocation, CreateIniIfMissingKeepsAnExistingFile)
{
    test::TTempDir dir;
    TSettings settings;
    settings.IniFileName = (dir / "Velotone.ini").string();
    std::ofstream(settings.IniFileName) << "[Options]\nNum buffers=3\n";
    EXPECT_TRUE(CreateIniIfMissing(settings));
    EXPECT_FALSE(settings.FirstRun);
    EXPECT_EQ(TIniFile(settings.IniFileName).ReadInteger("Options", "Running", 0), 0);

    settings.IniFileName = (dir / "missing" / "Velotone.ini").string();
    EXPECT_EQ(CreateIniIfMissing(settings).Code(), TErrorCode::Io);
    EXPECT_TRUE(settings.FirstRun);
}

} // namespace
} // namespace velotone
