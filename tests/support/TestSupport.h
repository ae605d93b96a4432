#pragma once
// Helpers shared by every test binary: a message sink that records and answers, a log
// capture, the shared corpus folder, temporary folders, and a guard for calls that may block
// on a FIFO.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/Log.h"
#include "common/UserMessages.h"

namespace velotone::test {

struct TShownMessage {
    TMsgKind Kind;
    std::string Text;
    unsigned Buttons;
};

// Installs itself as the user-message sink for its lifetime; records every message and
// answers with Answer (or the first button of the set when Answer is not among them).
class TRecordingMessageSink final : public TUserMessageSink {
public:
    TRecordingMessageSink();
    ~TRecordingMessageSink() override;
    TMsgButton Show(TMsgKind Kind, std::string_view Text, unsigned Buttons) override;

    std::vector<TShownMessage> Messages() const;
    std::vector<std::string> Texts() const;
    size_t Count() const;
    void Clear();
    TMsgButton Answer = TMsgButton::Ok;

private:
    mutable std::mutex M;
    std::vector<TShownMessage> Shown;
    TUserMessageSink* Previous;
};

// Collects log lines for its lifetime (LogRt lines too: Lines() flushes first).
class TLogCapture final : public TLogListener {
public:
    explicit TLogCapture(bool Quiet = true);
    ~TLogCapture() override;
    void OnLogLine(std::string_view Line) override;
    std::vector<std::string> Lines();
    bool Contains(std::string_view Text);
    size_t CountOf(std::string_view Text);

private:
    std::mutex M;
    std::vector<std::string> Collected;
};

// The repository's source folder.
std::filesystem::path SourceDir();

// ../shared/corpus beside the repository (or $VELOTONE_CORPUS); empty path when absent.
std::filesystem::path CorpusDir();

// A fresh temporary folder removed at destruction.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    const std::filesystem::path& Path() const { return P; }
    std::filesystem::path operator/(const std::string& Name) const { return P / Name; }

private:
    std::filesystem::path P;
};

// Runs Call, which is handed the path of a FIFO, and returns whether it came back by itself. A
// call that waits for a writer is released after a generous while by opening the FIFO for
// writing (then false): a test of a reader that must never wait fails instead of hanging.
bool ReturnsWithoutWaitingOnFifo(const std::filesystem::path& Fifo, const std::function<void()>& Call);

} // namespace velotone::test

// Skips the current test with a clear message when the shared corpus is absent.
#define VELOTONE_REQUIRE_CORPUS()                                                                            \
    do {                                                                                                     \
        if (::velotone::test::CorpusDir().empty())                                                           \
            GTEST_SKIP() << "shared corpus not found (../shared/corpus or $VELOTONE_CORPUS)";                \
    } while (0)
