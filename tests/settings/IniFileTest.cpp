// The settings file on disk: every call rereads it, saves replace it atomically, and a failed
// save leaves the previous file as it was.

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "settings/IniFile.h"
#include "support/TestSupport.h"

namespace velotone {
namespace {

namespace fs = std::filesystem;

// Exercises TIniFile against real files in a temporary folder. Each read parses the file afresh,
// and each write or erase reparses it, edits it and replaces the whole file. A write function
// passed to the constructor lets a test make saving fail partway. The helpers read a file back
// byte for byte, write one raw, and count the entries in a folder so a leftover temporary file
// would show up.
std::string ReadAll(const fs::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const fs::path& Path, const std::string& Bytes)
{
    std::ofstream(Path, std::ios::binary) << Bytes;
}

size_t FilesIn(const fs::path& Folder)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(Folder), fs::directory_iterator()));
}

// Writes half of the bytes, then fails as a full disk would.
bool FailHalfway(int Fd, std::string_view Bytes)
{
    (void)!::write(Fd, Bytes.data(), Bytes.size() / 2);
    // errno is set after the partial write so the caller sees ENOSPC as the reason, and returning
    // false marks the save as failed.
    errno = ENOSPC;
    return false;
}

const std::string UserFile = "; my notes\n[Options]\nNum buffers=9\n[Mine]\nkeep=this\n";

TEST(IniFile, EveryCallRereadsTheFile)
{
    test::TTempDir dir;
    const auto path = dir / "Velotone.ini";
    TIniFile ini(path.string());
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", 6), 6); // no file yet
    WriteAll(path, UserFile);
    // The same object picks up a file created after it was constructed, so nothing from the
    // earlier read is kept.
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", 6), 9);
    WriteAll(path, "[Options]\nNum buffers=3\n"); // edited by someone else meanwhile
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", 6), 3);
}

TEST(IniFile, WritesKeepForeignSectionsCommentsAndKeys)
{
    test::TTempDir dir;
    const auto path = dir / "Velotone.ini";
    WriteAll(path, UserFile);
    TIniFile ini(path.string());
    // Section and key match without regard to case, and the file keeps its own spelling "Num
    // buffers".
    ASSERT_TRUE(ini.WriteInteger("options", "NUM BUFFERS", 12));
    ASSERT_TRUE(ini.WriteBool("Reveeerb", "State", false));
    EXPECT_EQ(
        ReadAll(path), "; my notes\n[Options]\nNum buffers=12\n[Mine]\nkeep=this\n\n[Reveeerb]\nState=0\n");
    ASSERT_TRUE(ini.EraseSection("Mine"));
    // Erasing [Mine] also removes the blank line after keep=this, since that line lay inside the
    // section, before the next header.
    EXPECT_EQ(ReadAll(path), "; my notes\n[Options]\nNum buffers=12\n[Reveeerb]\nState=0\n");
    EXPECT_EQ(FilesIn(dir.Path()), 1u); // no temporary file left behind
}

TEST(IniFile, AFailedWriteLeavesThePreviousFileIntact)
{
    test::TTempDir dir;
    const auto path = dir / "Velotone.ini";
    WriteAll(path, UserFile);
    TIniFile failing(path.string(), FailHalfway);
    // Each kind of save fails here: a single write, an erase, and a batch edit through Update,
    // whose lambda changes the document before the save is tried.
    EXPECT_FALSE(failing.WriteInteger("Options", "Num buffers", 1));
    EXPECT_FALSE(failing.EraseSection("Mine"));
    EXPECT_FALSE(
        failing.Update([](TIniDocument& Doc) { Doc.WriteString("Files", "Default SoundFont", "x.sf2"); }));
    // The bytes and the number of entries in the folder are unchanged, so the half-written data
    // never reached the real file and no temporary file remains.
    EXPECT_EQ(ReadAll(path), UserFile);
    EXPECT_EQ(FilesIn(dir.Path()), 1u);

    // A new file that fails is not created at all.
    TIniFile fresh((dir / "new.ini").string(), FailHalfway);
    EXPECT_FALSE(fresh.WriteBool("Options", "Running", true));
    // With no earlier file, a failed save leaves no file at all rather than a half-written one.
    EXPECT_FALSE(fs::exists(dir / "new.ini"));
}

TEST(IniFile, AFolderThatRefusesWritesKeepsTheFile)
{
    // Root ignores folder permissions, so the refused write this test depends on would not happen.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root: folder permissions do not stop writes";
    test::TTempDir dir;
    const auto path = dir / "Velotone.ini";
    WriteAll(path, UserFile);
    // With only read and search rights the file can still be read, but no new entry can be made in
    // the folder.
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(TIniFile(path.string()).WriteInteger("Options", "Num buffers", 1));
    // Write permission is restored before the final read and before the folder goes out of scope.
    fs::permissions(dir.Path(), fs::perms::owner_all);
    EXPECT_EQ(ReadAll(path), UserFile);
}

TEST(IniFile, AFileThatCannotBeReadIsNeverOverwritten)
{
    test::TTempDir dir;
    const auto path = dir / "Velotone.ini";
    // A folder at the settings path exists but cannot be read as a file. Reads then give defaults,
    // and the write is refused because replacing a file that could not be read would lose its
    // contents.
    fs::create_directory(path); // exists, but reading it fails
    TIniFile ini(path.string());
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", 6), 6);
    EXPECT_FALSE(ini.WriteInteger("Options", "Num buffers", 1));
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(IniFile, SavingKeepsPermissionsAndSymbolicLinks)
{
    test::TTempDir dir;
    const auto target = dir / "real.ini";
    const auto link = dir / "Velotone.ini";
    WriteAll(target, UserFile);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(target, link);
    // The save goes through the link: the link stays a link, and the target gets the new contents
    // with its permission bits unchanged.
    ASSERT_TRUE(TIniFile(link.string()).WriteInteger("Options", "Num buffers", 4));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(TIniFile(target.string()).ReadInteger("Options", "Num buffers", 0), 4);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(IniFile, HostileFileReadsDefaultsAndARewriteDropsOnlyTheOverlongLine)
{
    test::TTempDir dir;
    const auto path = dir / "Velotone.ini";
    // The explicit length of 14 keeps the NULs. The file then holds a first [Options] block whose
    // Num buffers is not an integer, a line without "=", a 3 MiB line and a second [Options]
    // block.
    std::string hostile = std::string("\0\xff\xfe[Options\0]\n", 14)
        + "[Options]\nNum buffers=x\nMax polpyphony\n" + std::string(3 * 1024 * 1024, 'A')
        + "\n[Options]\nNum buffers=8\nLVolLevel=150\n";
    WriteAll(path, hostile);
    TIniFile ini(path.string());
    EXPECT_EQ(ini.ReadInteger("Options", "Num buffers", 6), 6); // first occurrence wins, unreadable
    // LVolLevel exists only in the second block, which is still read after the overlong line.
    EXPECT_EQ(ini.ReadInteger("Options", "LVolLevel", 100), 150);
    ASSERT_TRUE(ini.WriteInteger("Options", "RVolLevel", 150));
    std::string after = ReadAll(path);
    // The rewrite drops the 3 MiB line and its line ending and adds only the new key line; every
    // other byte stays.
    EXPECT_EQ(after.size(), hostile.size() - 3 * 1024 * 1024 - 1 + std::string("RVolLevel=150\n").size());
    EXPECT_EQ(ini.ReadInteger("Options", "LVolLevel", 100), 150);
}

} // namespace
} // namespace velotone
