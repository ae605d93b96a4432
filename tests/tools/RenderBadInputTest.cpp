// Inputs and outputs that cannot be used: each gives its message and exit code, and neither
// the output file nor its partial file is left behind.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "RenderFixtures.h"
#include "support/TestSupport.h"

namespace velotone::test {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& Path, const std::string& Text)
{
    // The file is written byte for byte; a failure to write goes unnoticed here.
    std::ofstream(Path, std::ios::binary) << Text;
}

// A socket in the file system exists but cannot be opened as a file, even by root.
class TSocketFile {
public:
    explicit TSocketFile(const fs::path& Path)
        : Fd(::socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address is zero-initialised and at most size - 1 bytes are copied, so the path stays
        // terminated.
        std::strncpy(address.sun_path, Path.c_str(), sizeof address.sun_path - 1);
        // Bound stays false when either the socket or the bind fails, and the test then skips.
        Bound = Fd >= 0 && ::bind(Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TSocketFile()
    {
        // Fd is -1 when socket() failed, so there is nothing to close.
        if (Fd >= 0)
            ::close(Fd);
    }
    bool Bound = false;

private:
    int Fd;
};

struct RBadCase {
    const char* Name;
    // Setup runs after a valid song, SoundFont and output have been prepared, and breaks exactly
    // one of them.
    std::function<void(const fs::path& Dir, TRenderOptions& Options)> Setup;
    int Exit;
    // An empty Message is found in any text, so then any error message will do.
    const char* Message; // part of the error shown
};

TEST(RenderBadInput, EachGivesItsMessageAndExitCodeAndNoFile)
{
    const RBadCase cases[] = {
        { "song missing",
            [](const fs::path& D, TRenderOptions& O) { O.SongFile = (D / "none.mid").string(); },
            RenderExitBadSong, "song not found: " },
        { "song is no MIDI file",
            [](const fs::path& D, TRenderOptions&) {
                WriteText(D / "song.mid", "These are not the notes.\n");
            },
            RenderExitBadSong, "cannot play " },
        { "song with a truncated track",
            [](const fs::path& D, TRenderOptions&) {
                // Cutting 6 bytes off the end leaves the track shorter than the length its header
                // gives.
                std::vector<uint8_t> bytes = SmfBytes({ { 0, 0x90, 60, 100 }, { 500, 0x80, 60, 0 } });
                bytes.resize(bytes.size() - 6);
                TSf2Builder::Write(D / "song.mid", bytes);
            },
            RenderExitBadSong, "cannot play " },
        { "SoundFont missing",
            [](const fs::path& D, TRenderOptions& O) { O.SoundFontFile = (D / "none.sf2").string(); },
            RenderExitBadSoundFont, "SoundFont not found: " },
        { "SoundFont that is no SoundFont",
            [](const fs::path& D, TRenderOptions& O) {
                WriteText(D / "junk.sf2", std::string(2000, 'x'));
                O.SoundFontFile = (D / "junk.sf2").string();
            },
            RenderExitBadSoundFont, "holds no usable SoundFont presets" },
        { "SoundFont without presets",
            [](const fs::path& D, TRenderOptions& O) {
                // A builder given nothing writes a SoundFont with no presets.
                TSf2Builder().WriteTo(D / "empty.sf2");
                O.SoundFontFile = (D / "empty.sf2").string();
            },
            RenderExitBadSoundFont, "holds no usable SoundFont presets" },
        { "SoundFont with another extension",
            [](const fs::path& D, TRenderOptions& O) {
                // The bytes are those of the usable sine.sf2, so only the extension differs, and
                // the file is still refused.
                fs::copy_file(D / "sine.sf2", D / "sine.dat");
                O.SoundFontFile = (D / "sine.dat").string();
            },
            RenderExitBadSoundFont, "holds no usable SoundFont presets" },
        { "settings file missing",
            [](const fs::path& D, TRenderOptions& O) { O.SettingsFile = (D / "none.ini").string(); },
            RenderExitBadSettings, "settings file not found: " },
        { "settings file with a bad override entry",
            [](const fs::path& D, TRenderOptions& O) {
                O.SettingsFile = (D / "bad.ini").string();
                // The third field is zzz; the case only asks for some error message.
                WriteText(
                    D / "bad.ini", "[Bank 0 Override]\n0=" + (D / "sine.sf2").string() + "|Sine|zzz|0\n");
            },
            RenderExitBadSettings, "" },
        { "output folder missing",
            [](const fs::path& D, TRenderOptions& O) { O.OutputFile = (D / "no" / "out.wav").string(); },
            RenderExitBadOutput, "cannot create " },
    };
    for (const RBadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempDir dir;
        TRecordingMessageSink messages;
        TLogCapture log;
        // Each case starts from the same usable song, SoundFont and output file, so the one thing
        // Setup changes is the cause of the failure.
        SineFont().WriteTo(dir / "sine.sf2");
        WriteSong(dir / "song.mid", { { 0, 0x90, 60, 100 }, { 100, 0x80, 60, 0 } });
        TRenderOptions options;
        options.SongFile = (dir / "song.mid").string();
        options.SoundFontFile = (dir / "sine.sf2").string();
        options.OutputFile = (dir / "out.wav").string();
        c.Setup(dir.Path(), options);

        TRenderReport report;
        EXPECT_EQ(RunRender(options, TRenderHooks {}, report), c.Exit);
        ASSERT_GE(messages.Count(), 1u);
        bool found = false;
        // Only a message of the error kind that contains Message counts; other messages may come
        // with it.
        for (const TShownMessage& m : messages.Messages())
            found = found || (m.Kind == TMsgKind::Error && m.Text.find(c.Message) != std::string::npos);
        EXPECT_TRUE(found) << ::testing::PrintToString(messages.Texts());
        EXPECT_FALSE(fs::exists(options.OutputFile));
        // Neither the output nor its .part file may be left behind.
        EXPECT_FALSE(fs::exists(options.OutputFile + ".part"));
    }
}

TEST(RenderBadInput, UnreadableSoundFontIsRefused)
{
    TTempDir dir;
    TRecordingMessageSink messages;
    TLogCapture log;
    // The socket bears a .sf2 name, so the name alone does not cause the refusal.
    TSocketFile socket(dir / "socket.sf2");
    if (!socket.Bound)
        GTEST_SKIP() << "cannot create a socket file here";
    WriteSong(dir / "song.mid", { { 0, 0x90, 60, 100 }, { 100, 0x80, 60, 0 } });
    TRenderOptions options;
    options.SongFile = (dir / "song.mid").string();
    options.SoundFontFile = (dir / "socket.sf2").string();
    options.OutputFile = (dir / "out.wav").string();
    TRenderReport report;
    EXPECT_EQ(RunRender(options, TRenderHooks {}, report), RenderExitBadSoundFont);
    // Exactly one message is expected, and this is its whole text.
    EXPECT_EQ(
        messages.Texts(), std::vector<std::string> { "cannot read SoundFont " + options.SoundFontFile });
    EXPECT_FALSE(fs::exists(options.OutputFile + ".part"));
}

// A 44-byte song that lasts 142 years: the slowest tempo, one tick per quarter note and one
// long delta. Without --seconds it is refused before any output is opened; with --seconds its
// first seconds are rendered.
TEST(RenderBadInput, SongLongerThanADayNeedsSeconds)
{
    // The tempo of 0xFFFFFF = 16777215 µs is 16.8 s per quarter note, and the division is 1 tick
    // per quarter note. The delta FF FF FF 7F is the largest, 0x0FFFFFFF = 268435455 ticks, and
    // 268435455 × 16.78 s is about 4.5e9 s. That gives 14 + 8 + 22 = 44 bytes in all.
    const std::vector<uint8_t> song = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1, // format 0, one track, division 1
        'M', 'T', 'r', 'k', 0, 0, 0, 22, //
        0x00, 0xFF, 0x51, 0x03, 0xFF, 0xFF, 0xFF, // tempo 16.8 s per quarter note
        0x00, 0x90, 60, 100, // note on
        0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0, // 268435455 ticks later, note off
        0x00, 0xFF, 0x2F, 0x00, // end of track
    };
    ASSERT_EQ(song.size(), 44u);
    // Seconds 0 is the render without --seconds; 1 limits it to the first second.
    for (const double seconds : { 0.0, 1.0 }) {
        SCOPED_TRACE(seconds);
        TTempDir dir;
        TRecordingMessageSink messages;
        TLogCapture log;
        TSf2Builder::Write(dir / "long.mid", song);
        SineFont().WriteTo(dir / "sine.sf2");
        TRenderOptions options;
        options.SongFile = (dir / "long.mid").string();
        options.SoundFontFile = (dir / "sine.sf2").string();
        options.OutputFile = (dir / "out.wav").string();
        options.Seconds = seconds;
        TRenderReport report;
        const int result = RunRender(options, TRenderHooks {}, report);
        if (seconds == 0.0) {
            EXPECT_EQ(result, RenderExitBadSong);
            ASSERT_EQ(messages.Count(), 1u);
            EXPECT_NE(messages.Texts()[0].find("longer than the 24.0 hours"), std::string::npos)
                << messages.Texts()[0];
            EXPECT_NE(messages.Texts()[0].find("--seconds"), std::string::npos);
            EXPECT_FALSE(fs::exists(options.OutputFile + ".part"));
            EXPECT_FALSE(fs::exists(options.OutputFile));
        } else {
            EXPECT_EQ(result, RenderExitOk);
            // One second is 44100 frames of two 16-bit channels, 4 bytes each, after the 44-byte
            // WAV header.
            EXPECT_EQ(fs::file_size(options.OutputFile), 44u + 44100u * 4u);
        }
    }
}

// Writes Text to the file at Path; false when it cannot.
bool WriteProcFile(const char* Path, const std::string& Text)
{
    const int fd = ::open(Path, O_WRONLY | O_CLOEXEC);
    // The whole text must go out in one write; a short write counts as failure.
    const bool ok = fd >= 0 && ::write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A render whose audio cannot fit the output folder is refused before it writes: a child
// process mounts a 1 MB folder of its own (in a user and mount namespace) and renders into it.
TEST(RenderBadInput, OutputFolderWithoutRoomForTheSongIsRefused)
{
    TTempDir dir;
    fs::create_directory(dir / "small");
    SineFont().WriteTo(dir / "sine.sf2");
    // 30 s × 44100 frames × 4 bytes is about 5.3 MB, well beyond the 1 MB folder.
    WriteSong(dir / "song.mid", { { 0, 0x90, 60, 100 }, { 30000, 0x80, 60, 0 } }); // 30 s: 5 MB
    // The namespaces and the mount are made in a child process, so this process and the other
    // tests never see them.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The ids are read before unshare because the maps tie root inside the new namespace to
        // these ids outside it.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        // setgroups must be denied before an unprivileged process may write gid_map, and making /
        // recursively private keeps the tmpfs mount from spreading out of the child's namespace.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !WriteProcFile("/proc/self/setgroups", "deny")
            || !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", (dir / "small").c_str(), "tmpfs", 0, "size=1m") != 0)
            ::_exit(200); // no namespaces here
        // In the child, gtest expectations would not reach the parent, so the outcome is reported
        // only through the exit code.
        TRecordingMessageSink messages;
        TLogCapture log;
        TRenderOptions options;
        options.SongFile = (dir / "song.mid").string();
        options.SoundFontFile = (dir / "sine.sf2").string();
        options.OutputFile = (dir / "small" / "out.wav").string();
        TRenderReport report;
        const int result = RunRender(options, TRenderHooks {}, report);
        const bool said = messages.Count() == 1
            && messages.Texts()[0].find("not enough free space for " + options.OutputFile)
                != std::string::npos;
        const bool none = !fs::exists(options.OutputFile) && !fs::exists(options.OutputFile + ".part");
        ::_exit(result == RenderExitBadOutput && said && none ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 200 is the child's sign that it could not set up the namespaces or the mount.
    if (WEXITSTATUS(status) == 200)
        GTEST_SKIP() << "no user and mount namespaces here to mount a small folder";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the render was not refused with its message, or left a file";
}

// A SoundFont named on the command line that is a FIFO: refused at once with one message naming
// it, never waited on.
TEST(RenderBadInput, SoundFontThatIsAFifoIsRefusedWithoutWaiting)
{
    TTempDir dir;
    TRecordingMessageSink messages;
    TLogCapture log;
    // A FIFO exists as a file, but opening it for reading blocks until some writer opens it.
    ASSERT_EQ(mkfifo((dir / "pipe.sf2").c_str(), 0600), 0);
    WriteSong(dir / "song.mid", { { 0, 0x90, 60, 100 }, { 100, 0x80, 60, 0 } });
    TRenderOptions options;
    options.SongFile = (dir / "song.mid").string();
    options.SoundFontFile = (dir / "pipe.sf2").string();
    options.OutputFile = (dir / "out.wav").string();
    TRenderReport report;
    int result = -1;
    // If RunRender waits on the FIFO, the guard releases it after the grace period and returns
    // false, so the test fails instead of hanging.
    EXPECT_TRUE(ReturnsWithoutWaitingOnFifo(
        dir / "pipe.sf2", [&] { result = RunRender(options, TRenderHooks {}, report); }));
    EXPECT_EQ(result, RenderExitBadSoundFont);
    ASSERT_EQ(messages.Count(), 1u);
    // The message quotes the path, so the closing quote follows it directly.
    EXPECT_NE(
        messages.Texts()[0].find(options.SoundFontFile + "\" is not a regular file"), std::string::npos);
    EXPECT_FALSE(fs::exists(options.OutputFile + ".part"));
}

// A render given up after the output was opened leaves an earlier file of the same name as
// it was and removes its partial file.
TEST(RenderBadInput, GivingUpKeepsAnEarlierOutputFile)
{
    TTempDir dir;
    TRecordingMessageSink messages;
    TLogCapture log;
    SineFont().WriteTo(dir / "sine.sf2");
    WriteSong(dir / "song.mid", { { 0, 0x90, 60, 100 }, { 100, 0x80, 60, 0 } });
    WriteText(dir / "out.wav", "an earlier render");
    TRenderOptions options;
    options.SongFile = (dir / "song.mid").string();
    options.SoundFontFile = (dir / "sine.sf2").string();
    options.OutputFile = (dir / "out.wav").string();
    // Cancel is already true when the render starts, so it stops the first time it checks the
    // flag.
    std::atomic<bool> cancel { true };
    TRenderHooks hooks;
    hooks.Cancel = &cancel;
    TRenderReport report;
    EXPECT_EQ(RunRender(options, hooks, report), RenderExitInterrupted);
    std::ifstream in(dir / "out.wav");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The earlier contents are still there, byte for byte.
    EXPECT_EQ(text, "an earlier render");
    EXPECT_FALSE(fs::exists(options.OutputFile + ".part"));
}

} // namespace
} // namespace velotone::test
