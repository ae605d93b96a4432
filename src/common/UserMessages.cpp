/*
 * Routes every user message through one process-wide sink pointer. ShowUserMessage reads that
 * pointer and, when none is installed, uses a static standard-error sink instead, so a message
 * always goes somewhere. SetUserMessageSink swaps the pointer atomically and returns the old one,
 * so the caller can put it back.
 */
#include "common/UserMessages.h"

#include <atomic>
#include <cstdio>

namespace velotone {
namespace {
std::atomic<TUserMessageSink*> CurrentSink { nullptr };
TStderrMessageSink FallbackSink;
} // namespace

unsigned DefaultButtons(TMsgKind Kind)
{
    return Kind == TMsgKind::Confirmation ? (MbYes | MbNo) : MbOk;
}

void ShowDiagnostics(const std::vector<TDiagnostic>& List)
{
    for (const TDiagnostic& d : List)
        ShowUserMessage(d.Kind, d.Text);
}

const char* KindName(TMsgKind Kind)
{
    switch (Kind) {
    case TMsgKind::Error:
        return "error";
    case TMsgKind::Warning:
        return "warning";
    case TMsgKind::Information:
        return "information";
    case TMsgKind::Confirmation:
        return "question";
    case TMsgKind::Plain:
        return "message";
    }
    // Reached only for a value outside the enumerators.
    return "message";
}

// Returns the lowest-numbered button in the set: MbYes | MbNo has bits 2 and 3 set, so the result
// is Yes. An empty set gives Ok.
TMsgButton FirstButton(unsigned Buttons)
{
    for (unsigned b = 0; b <= static_cast<unsigned>(TMsgButton::Retry); ++b)
        if (Buttons & (1u << b))
            return static_cast<TMsgButton>(b);
    return TMsgButton::Ok;
}

TUserMessageSink* SetUserMessageSink(TUserMessageSink* Sink)
{
    return CurrentSink.exchange(Sink);
}

TMsgButton ShowUserMessage(TMsgKind Kind, std::string_view Text, unsigned Buttons)
{
    TUserMessageSink* sink = CurrentSink.load(std::memory_order_acquire);
    if (!sink)
        sink = &FallbackSink;
    return sink->Show(Kind, Text, Buttons);
}

TMsgButton TStderrMessageSink::Show(TMsgKind Kind, std::string_view Text, unsigned Buttons)
{
    std::fprintf(stderr, "%s: %.*s\n", KindName(Kind), static_cast<int>(Text.size()), Text.data());
    return FirstButton(Buttons);
}

} // namespace velotone
