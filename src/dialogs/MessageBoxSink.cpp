/*
 * Shows user messages as Qt message boxes, and the sink installs itself as the current one for its
 * lifetime. On the GUI thread, Show runs a modal box and returns the button pressed. From any
 * other thread it queues the box to the GUI thread and answers at once with the first button, so
 * that caller never learns what the user clicks.
 */
#include "dialogs/MessageBoxSink.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

namespace velotone {

namespace {

QMessageBox::Icon IconOf(TMsgKind Kind)
{
    switch (Kind) {
    case TMsgKind::Error:
        return QMessageBox::Critical;
    case TMsgKind::Warning:
        return QMessageBox::Warning;
    case TMsgKind::Information:
        return QMessageBox::Information;
    case TMsgKind::Confirmation:
        return QMessageBox::Question;
    case TMsgKind::Plain:
        break;
    }
    return QMessageBox::NoIcon;
}

struct RButtonPair {
    TMsgButton Ours;
    QMessageBox::StandardButton Qt;
};
// Maps each of our buttons to Qt's. RunBox uses it both ways: to build the box's buttons and to
// read the pressed one back.
constexpr RButtonPair ButtonPairs[] = {
    { TMsgButton::Ok, QMessageBox::Ok },
    { TMsgButton::Cancel, QMessageBox::Cancel },
    { TMsgButton::Yes, QMessageBox::Yes },
    { TMsgButton::No, QMessageBox::No },
    { TMsgButton::Abort, QMessageBox::Abort },
    { TMsgButton::Retry, QMessageBox::Retry },
};

bool Has(unsigned Buttons, TMsgButton B)
{
    return (Buttons & (1u << static_cast<unsigned>(B))) != 0;
}

TMsgButton RunBox(QWidget* Parent, TMsgKind Kind, const QString& Text, unsigned Buttons)
{
    QMessageBox box(IconOf(Kind), QStringLiteral("Velotone"), Text, QMessageBox::NoButton,
        Parent ? Parent : QApplication::activeWindow());
    QMessageBox::StandardButtons qtButtons;
    for (const RButtonPair& p : ButtonPairs)
        if (Has(Buttons, p.Ours))
            qtButtons |= p.Qt;
    // A set with no mapped button still gets OK, so the box can always be closed.
    box.setStandardButtons(qtButtons ? qtButtons : QMessageBox::Ok);
    const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
    for (const RButtonPair& p : ButtonPairs)
        if (p.Qt == pressed && Has(Buttons, p.Ours))
            return p.Ours;
    // Closed with Esc or the window's close box: the cancelling answer when there is one.
    for (TMsgButton b : { TMsgButton::Cancel, TMsgButton::No, TMsgButton::Abort })
        if (Has(Buttons, b))
            return b;
    return FirstButton(Buttons);
}

} // namespace

// The sink becomes current during construction. The sink it replaced is kept so the destructor can
// restore it.
TMessageBoxSink::TMessageBoxSink(QWidget* ParentWidget)
    : Parent(ParentWidget)
    , Previous(SetUserMessageSink(this))
{
}

TMessageBoxSink::~TMessageBoxSink()
{
    // Nested sinks unwind correctly only when they are destroyed in the reverse order of their
    // creation.
    SetUserMessageSink(Previous);
}

TMsgButton TMessageBoxSink::Show(TMsgKind Kind, std::string_view Text, unsigned Buttons)
{
    const QString text = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        return RunBox(Parent, Kind, text, Buttons);
    if (app) {
        // The QPointer turns null if the parent is destroyed before the queued box runs. RunBox
        // then centres the box on the active window.
        QPointer<QWidget> parent(Parent);
        QMetaObject::invokeMethod(
            app, [parent, Kind, text, Buttons] { RunBox(parent, Kind, text, Buttons); },
            Qt::QueuedConnection);
    }
    return FirstButton(Buttons);
}

} // namespace velotone
