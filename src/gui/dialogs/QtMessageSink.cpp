// User messages as message boxes: the sink the program installs for the core's messages.
#include "gui/dialogs/QtMessageSink.h"

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include "common/Log.h"

namespace velotone {

namespace {

struct RButtonMap {
    TMsgButton Ours;
    QMessageBox::StandardButton Theirs;
};

constexpr RButtonMap ButtonMap[] = {
    { TMsgButton::Ok, QMessageBox::Ok },
    { TMsgButton::Cancel, QMessageBox::Cancel },
    { TMsgButton::Yes, QMessageBox::Yes },
    { TMsgButton::No, QMessageBox::No },
    { TMsgButton::Abort, QMessageBox::Abort },
    { TMsgButton::Retry, QMessageBox::Retry },
};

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

// A message of several lines keeps its own line breaks: the text is as wide as its longest line
// (up to most of the screen), not wrapped again at Qt's narrower default width.
void FitLongestLine(QMessageBox& Box)
{
    auto* label = Box.findChild<QLabel*>("qt_msgbox_label");
    if (!label)
        return;
    int widest = 0;
    for (const QString& line : Box.text().split('\n'))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    int limit = 900;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        limit = screen->availableGeometry().width() * 3 / 4;
    label->setMinimumWidth(std::min(widest + 2, limit));
}

} // namespace

TQtMessageSink::TQtMessageSink()
    : Previous(SetUserMessageSink(this))
{
}

TQtMessageSink::~TQtMessageSink()
{
    SetUserMessageSink(Previous);
}

TMsgButton TQtMessageSink::Show(TMsgKind Kind, std::string_view Text, unsigned Buttons)
{
    const QString text = QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
    if (QThread::currentThread() == thread())
        return ShowBox(Kind, text, Buttons);
    LogFmt("Message from another thread, shown later: %s", text.toUtf8().constData());
    QMetaObject::invokeMethod(
        this, [this, Kind, text, Buttons] { ShowBox(Kind, text, Buttons); }, Qt::QueuedConnection);
    return FirstButton(Buttons);
}

TMsgButton TQtMessageSink::ShowBox(TMsgKind Kind, const QString& Text, unsigned Buttons)
{
    QMessageBox box(IconOf(Kind), "Velotone", Text);
    QMessageBox::StandardButtons standard;
    for (const RButtonMap& b : ButtonMap)
        if (Buttons & (1u << static_cast<unsigned>(b.Ours)))
            standard |= b.Theirs;
    if (standard == QMessageBox::NoButton)
        standard = QMessageBox::Ok;
    box.setStandardButtons(standard);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    FitLongestLine(box);
    const int answer = box.exec();
    for (const RButtonMap& b : ButtonMap)
        if (answer == b.Theirs)
            return b.Ours;
    // Closed without a button (Esc, or the program is ending): the gentlest answer of the set.
    for (TMsgButton gentle : { TMsgButton::Cancel, TMsgButton::No, TMsgButton::Abort, TMsgButton::Ok })
        if (Buttons & (1u << static_cast<unsigned>(gentle)))
            return gentle;
    return FirstButton(Buttons);
}

} // namespace velotone
