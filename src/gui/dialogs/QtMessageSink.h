#pragma once
// User messages as message boxes. Messages from other threads (a SoundFont opened by the MIDI
// thread, say) never wait for the window: they are handed to the main thread, shown there
// later, and answered at once with the first button of their set.
// Thread: Show may be called from any thread; construct and destroy on [main].

#include <QObject>

#include "common/UserMessages.h"

namespace velotone {

class TQtMessageSink final : public QObject, public TUserMessageSink {
    Q_OBJECT
public:
    TQtMessageSink();
    ~TQtMessageSink() override;

    TMsgButton Show(TMsgKind Kind, std::string_view Text, unsigned Buttons) override;

private:
    TMsgButton ShowBox(TMsgKind Kind, const QString& Text, unsigned Buttons);
    TUserMessageSink* Previous;
};

} // namespace velotone
