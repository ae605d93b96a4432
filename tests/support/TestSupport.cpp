/*
 * Implements the shared test helpers. TRecordingMessageSink and TLogCapture each register
 * themselves in their constructor and unregister in their destructor, and guard what they collect
 * with a mutex because messages and log lines may arrive from other threads. SourceDir and
 * CorpusDir prefer a non-empty environment variable over the built-in location. TTempDir picks
 * random names until it creates a folder of its own. ReturnsWithoutWaitingOnFifo runs a call on
 * its own thread and, if it is still blocked after a grace period, keeps opening the FIFO for
 * writing until the call returns.
 */
#include "support/TestSupport.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace velotone::test {

// The sink that was installed before is kept and put back by the destructor, so nested sinks must
// end in the reverse order of their creation.
TRecordingMessageSink::TRecordingMessageSink()
    : Previous(SetUserMessageSink(this))
{
}

TRecordingMessageSink::~TRecordingMessageSink()
{
    SetUserMessageSink(Previous);
}

TMsgButton TRecordingMessageSink::Show(TMsgKind Kind, std::string_view Text, unsigned Buttons)
{
    std::lock_guard lock(M);
    Shown.push_back({ Kind, std::string(Text), Buttons });
    // Buttons is a bit set where bit n stands for the button whose value is n: if Answer converts
    // to 2 and Buttons is 0b101, bit 2 is set and Answer is returned; with Buttons 0b011 it is
    // not.
    if (Buttons & (1u << static_cast<unsigned>(Answer)))
        return Answer;
    return FirstButton(Buttons);
}

std::vector<TShownMessage> TRecordingMessageSink::Messages() const
{
    std::lock_guard lock(M);
    // A copy is returned, so the caller can go through it while other threads keep adding
    // messages.
    return Shown;
}

std::vector<std::string> TRecordingMessageSink::Texts() const
{
    std::lock_guard lock(M);
    std::vector<std::string> texts;
    for (const auto& m : Shown)
        texts.push_back(m.Text);
    return texts;
}

size_t TRecordingMessageSink::Count() const
{
    std::lock_guard lock(M);
    return Shown.size();
}

void TRecordingMessageSink::Clear()
{
    std::lock_guard lock(M);
    Shown.clear();
}

TLogCapture::TLogCapture(bool Quiet)
{
    // Only stderr output is switched off; lines still reach listeners such as this one.
    if (Quiet)
        SetLogToStderr(false);
    AddLogListener(this);
}

TLogCapture::~TLogCapture()
{
    RemoveLogListener(this);
    // Stderr logging is switched back on whatever it was before this capture began.
    SetLogToStderr(true);
}

void TLogCapture::OnLogLine(std::string_view Line)
{
    std::lock_guard lock(M);
    Collected.emplace_back(Line);
}

std::vector<std::string> TLogCapture::Lines()
{
    // The flush comes first, so lines the logger still holds reach OnLogLine before the copy is
    // taken.
    LogFlush();
    std::lock_guard lock(M);
    return Collected;
}

bool TLogCapture::Contains(std::string_view Text)
{
    return CountOf(Text) > 0;
}

size_t TLogCapture::CountOf(std::string_view Text)
{
    size_t n = 0;
    // Lines are counted, not occurrences: a line holding Text twice adds one.
    for (const auto& line : Lines())
        if (line.find(Text) != std::string::npos)
            ++n;
    return n;
}

std::filesystem::path SourceDir()
{
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VELOTONE_SOURCE_DIR"); env && *env)
        return env;
    return VELOTONE_SOURCE_DIR;
}

std::filesystem::path CorpusDir()
{
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("VELOTONE_CORPUS"); env && *env)
        return fs::is_directory(env) ? fs::path(env) : fs::path();
    fs::path p = SourceDir().parent_path() / "shared" / "corpus";
    std::error_code ec;
    return fs::is_directory(p, ec) ? p : fs::path();
}

TTempDir::TTempDir()
{
    namespace fs = std::filesystem;
    std::random_device rd;
    // create_directory is false when the name already exists, so the loop retries with a new
    // random number until it creates a folder of its own.
    for (;;) {
        P = fs::temp_directory_path() / ("velotone-test-" + std::to_string(rd()));
        if (fs::create_directory(P))
            break;
    }
}

TTempDir::~TTempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(P, ec);
}

bool ReturnsWithoutWaitingOnFifo(const std::filesystem::path& Fifo, const std::function<void()>& Call)
{
    auto done = std::async(std::launch::async, Call);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        done.get();
        return true;
    }
    // A reader blocked in open counts as a reader: a writer that does not wait gets in and
    // lets it go.
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        // The non-blocking write open fails while no reader is waiting and succeeds once one is
        // blocked in open, which releases that reader; it is retried every 100 ms until Call
        // returns.
        const int fd = ::open(Fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    // get rethrows any exception Call threw.
    done.get();
    return false;
}

} // namespace velotone::test
