#pragma once
// The one way core code speaks to the user. The Qt shell binds the sink to message boxes,
// the command-line tools to standard error, tests to a recorder that answers.
//
// Thread: any. A sink must not block a real-time caller for long; the library only shows
// messages from file loading and device opening, never from the render cycle itself.

#include <string>
#include <string_view>
#include <vector>

namespace velotone {

enum class TMsgKind { Error, Warning, Information, Confirmation, Plain };

enum class TMsgButton { Ok, Cancel, Yes, No, Abort, Retry };

// A set of buttons, as bit flags of TMsgButton.
enum TMsgButtons : unsigned {
    MbOk = 1u << static_cast<unsigned>(TMsgButton::Ok),
    MbCancel = 1u << static_cast<unsigned>(TMsgButton::Cancel),
    MbYes = 1u << static_cast<unsigned>(TMsgButton::Yes),
    MbNo = 1u << static_cast<unsigned>(TMsgButton::No),
    MbAbort = 1u << static_cast<unsigned>(TMsgButton::Abort),
    MbRetry = 1u << static_cast<unsigned>(TMsgButton::Retry),
};

// The fixed buttons of each kind: Confirmation asks Yes/No, every other kind has OK.
unsigned DefaultButtons(TMsgKind Kind);

class TUserMessageSink {
public:
    virtual ~TUserMessageSink() = default;
    // Shows Text and returns the button pressed (one of Buttons).
    virtual TMsgButton Show(TMsgKind Kind, std::string_view Text, unsigned Buttons) = 0;
};

// Installs the sink (nullptr: messages go to standard error, answering the first button).
// Returns the previous one.
TUserMessageSink* SetUserMessageSink(TUserMessageSink* Sink);

TMsgButton ShowUserMessage(TMsgKind Kind, std::string_view Text, unsigned Buttons);
inline TMsgButton ShowUserMessage(TMsgKind Kind, std::string_view Text)
{
    return ShowUserMessage(Kind, Text, DefaultButtons(Kind));
}
inline void ShowError(std::string_view Text)
{
    ShowUserMessage(TMsgKind::Error, Text);
}
inline void ShowWarning(std::string_view Text)
{
    ShowUserMessage(TMsgKind::Warning, Text);
}
inline void ShowInformation(std::string_view Text)
{
    ShowUserMessage(TMsgKind::Information, Text);
}
inline void ShowPlain(std::string_view Text)
{
    ShowUserMessage(TMsgKind::Plain, Text);
}
inline bool Confirm(std::string_view Text)
{
    return ShowUserMessage(TMsgKind::Confirmation, Text) == TMsgButton::Yes;
}

// A message kept for later: a parser returns what it found wrong, and the program decides
// whether and when the user sees it (ShowDiagnostics).
struct TDiagnostic {
    TMsgKind Kind = TMsgKind::Error;
    std::string Text;
};
// Shows each in order, with its kind's fixed buttons.
void ShowDiagnostics(const std::vector<TDiagnostic>& List);

// Standard-error sink for command-line programs: prints "error: text" and the like,
// answers the first button of the set.
class TStderrMessageSink final : public TUserMessageSink {
public:
    TMsgButton Show(TMsgKind Kind, std::string_view Text, unsigned Buttons) override;
};

const char* KindName(TMsgKind Kind);
TMsgButton FirstButton(unsigned Buttons);

} // namespace velotone
