#pragma once
// The user-message sink of the desktop program: message boxes with the kind's icon and fixed
// buttons, titled "Velotone". A message from another thread (a SoundFont opened by the MIDI
// input, say) never blocks that thread: it is shown by the main thread later and answered with
// the first button at once. Thread: any.

#include "common/UserMessages.h"

class QWidget;

namespace velotone {

class TMessageBoxSink final : public TUserMessageSink {
public:
    // Installs itself for its lifetime; boxes are centred on Parent (or the active window).
    explicit TMessageBoxSink(QWidget* Parent = nullptr);
    ~TMessageBoxSink() override;
    TMessageBoxSink(const TMessageBoxSink&) = delete;
    TMessageBoxSink& operator=(const TMessageBoxSink&) = delete;

    TMsgButton Show(TMsgKind Kind, std::string_view Text, unsigned Buttons) override;

private:
    QWidget* Parent;
    TUserMessageSink* Previous;
};

} // namespace velotone
