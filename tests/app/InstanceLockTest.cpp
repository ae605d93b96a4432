// One instance per settings file, whatever the spelling of its path; the lock lives in a private
// folder of this user, so no other user can hold it or block it, and a second start reaches the
// first through the socket beside it.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "app/AppFixture.h"
#include "app/InstanceLock.h"
#include "support/TestSupport.h"

using namespace velotone;
namespace fs = std::filesystem;

namespace {

// A folder of the test's own, closed to others like the real one.
std::string PrivateDir(const test::TTempDir& Dir)
{
    const fs::path folder = Dir / "runtime";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    return folder.string();
}

// Binds the abstract socket name by which earlier versions of the program took the lock.
int BindAbstract(const std::string& Name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, Name.data(), Name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + Name.size());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(InstanceLock, TheSameFileGivesTheSameNameHoweverItIsSpelled)
{
    test::TTempDir dir;
    fs::create_directories(dir / "a");
    const std::string plain = (dir / "Velotone.ini").string();
    const std::string roundabout = (dir / "a" / ".." / "." / "Velotone.ini").string();
    EXPECT_EQ(TInstanceLock::NameFor(plain), TInstanceLock::NameFor(roundabout));
    EXPECT_NE(TInstanceLock::NameFor(plain), TInstanceLock::NameFor((dir / "a" / "Velotone.ini").string()));
    EXPECT_EQ(TInstanceLock::NameFor(plain).rfind("Velotone-", 0), 0u);
}

TEST(InstanceLock, SecondHolderIsRefusedUntilTheFirstReleases)
{
    test::TTempDir dir;
    const std::string folder = PrivateDir(dir);
    const std::string ini = (dir / "Velotone.ini").string();
    TInstanceLock first;
    ASSERT_TRUE(first.AcquireIn(folder, ini));
    EXPECT_TRUE(first.Held());

    TInstanceLock second;
    EXPECT_FALSE(second.AcquireIn(folder, ini));
    EXPECT_FALSE(second.Held());
    // Another settings file is another instance.
    TInstanceLock other;
    EXPECT_TRUE(other.AcquireIn(folder, (dir / "other.ini").string()));

    first.Release();
    EXPECT_TRUE(second.AcquireIn(folder, ini));
    // What a crashed holder leaves behind (the lock file, the socket's name) blocks nothing.
    second.Release();
    ASSERT_TRUE(fs::exists(fs::path(folder) / (TInstanceLock::NameFor(ini) + ".lock")));
    test::WriteTextFile(fs::path(folder) / (TInstanceLock::NameFor(ini) + ".sock"), "left over");
    TInstanceLock third;
    EXPECT_TRUE(third.AcquireIn(folder, ini));
    EXPECT_GE(third.RequestFd(), 0);
}

// The refused start asks the holder to show its window; the holder takes each request once.
TEST(InstanceLock, RefusedStartAsksTheHolderToShowItsWindow)
{
    test::TTempDir dir;
    const std::string folder = PrivateDir(dir);
    const std::string ini = (dir / "Velotone.ini").string();
    TInstanceLock first;
    ASSERT_TRUE(first.AcquireIn(folder, ini));
    ASSERT_GE(first.RequestFd(), 0);
    EXPECT_EQ(first.TakeShowRequests(), 0);

    for (int start = 0; start < 2; ++start) {
        TInstanceLock second;
        ASSERT_FALSE(second.AcquireIn(folder, ini));
        EXPECT_TRUE(second.AskHolderToShowWindow());
    }
    EXPECT_EQ(first.TakeShowRequests(), 2);
    EXPECT_EQ(first.TakeShowRequests(), 0);

    first.Release();
    TInstanceLock late;
    ASSERT_TRUE(late.AcquireIn(folder, (dir / "other.ini").string()));
    TInstanceLock nobodyThere;
    ASSERT_TRUE(nobodyThere.AcquireIn(folder, ini));
    nobodyThere.Release();
    EXPECT_FALSE(nobodyThere.AskHolderToShowWindow()); // no holder: nothing delivered, no hang
}

// The folder is made closed to others, and one that is not ours, is open to others or is a link
// is never used: the check is skipped instead, so no one can stop our start by preparing it.
TEST(InstanceLock, PrivateFolderIsOneOfOursClosedToOthersOrNone)
{
    test::TTempDir dir;
    const std::string runtime = PrivateDir(dir);
    const auto inRuntime = TInstanceLock::PrivateFolder(runtime.c_str(), (dir / "tmp").string());
    ASSERT_TRUE(inRuntime) << (inRuntime ? "" : inRuntime.Text());
    EXPECT_EQ(*inRuntime, runtime + "/velotone");

    fs::create_directories(dir / "tmp");
    const std::string fallback = (dir / "tmp").string() + "/velotone-" + std::to_string(::geteuid());
    const auto inTmp = TInstanceLock::PrivateFolder(nullptr, (dir / "tmp").string());
    ASSERT_TRUE(inTmp) << (inTmp ? "" : inTmp.Text());
    EXPECT_EQ(*inTmp, fallback);
    struct stat st { };
    ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(TInstanceLock::PrivateFolder("relative/path", (dir / "tmp").string())); // unset-like

    struct TCase {
        const char* Name;
        void (*Prepare)(const fs::path& Folder);
    };
    const TCase cases[] = {
        { "open to others", [](const fs::path& F) { fs::create_directory(F), ::chmod(F.c_str(), 0777); } },
        { "a link to a folder of ours",
            [](const fs::path& F) {
                fs::create_directory(F.string() + "-real");
                ::chmod((F.string() + "-real").c_str(), 0700);
                fs::create_directory_symlink(F.string() + "-real", F);
            } },
        { "a file", [](const fs::path& F) { test::WriteTextFile(F, "x"); } },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path root = dir / c.Name;
        fs::create_directories(root);
        c.Prepare(root / ("velotone-" + std::to_string(::geteuid())));
        const auto folder = TInstanceLock::PrivateFolder(nullptr, root.string());
        EXPECT_FALSE(folder);
        EXPECT_FALSE(!folder && folder.Text().empty());
    }
}

// Earlier versions took the lock as an abstract socket with a predictable name, which any local
// user could bind first and so stop us from starting. Neither that name nor another user blocks
// the lock now. As root the test plays the other user in a child process.
TEST(InstanceLock, AnotherUserCannotHoldOrBlockTheLock)
{
    test::TTempDir dir;
    const std::string folder = PrivateDir(dir);
    const std::string ini = (dir / "Velotone.ini").string();
    const int squatter = BindAbstract(TInstanceLock::NameFor(ini));
    ASSERT_GE(squatter, 0);
    TInstanceLock ours;
    EXPECT_TRUE(ours.AcquireIn(folder, ini));
    ours.Release();
    ::close(squatter);

    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's part needs root (setuid in a child)";
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As "nobody": squat the old name, try the lock itself, and hold on until told.
        char result = 'x';
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = BindAbstract(TInstanceLock::NameFor(ini));
            TInstanceLock theirs;
            // The folder is closed to them: the lock cannot even be opened (the check is skipped).
            const bool took = theirs.AcquireIn(folder, ini) && theirs.Held();
            result = fd >= 0 && !took ? 'k' : 'f';
        }
        (void)::write(ready[1], &result, 1);
        char c;
        (void)::read(done[0], &c, 1);
        ::_exit(0);
    }
    char result = 0;
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    EXPECT_EQ(result, 'k') << "the other user could not squat the old name, or took our lock";
    TInstanceLock mine;
    EXPECT_TRUE(mine.AcquireIn(folder, ini));
    EXPECT_TRUE(mine.Held());
    (void)::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : { ready[0], ready[1], done[0], done[1] })
        ::close(fd);
}

// A runtime folder that is named but cannot be used (gone, say) leaves the lock under /tmp.
TEST(InstanceLock, AnUnusableRuntimeFolderFallsBackToTmp)
{
    test::TTempDir dir;
    const char* before = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = before ? before : "";
    ::setenv("XDG_RUNTIME_DIR", (dir / "gone" / "away").c_str(), 1);
    TInstanceLock lock;
    EXPECT_TRUE(lock.Acquire((dir / "Velotone.ini").string()));
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(fs::exists("/tmp/velotone-" + std::to_string(::geteuid()) + "/"
        + TInstanceLock::NameFor((dir / "Velotone.ini").string()) + ".lock"));
    if (before)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
