// The "Downloading" window.
#include "gui/update/PleaseWaitForm.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace velotone {

// CustomizeWindowHint with only WindowTitleHint asks for a title bar without the usual window
// buttons, and WindowStaysOnTopHint keeps the form above the main window.
TPleaseWaitForm::TPleaseWaitForm(QWidget* Parent)
    : QWidget(Parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("PleaseWaitForm");
    setWindowTitle("Downloading");
    auto* label = new QLabel("Downloading file ... please wait ....", this);
    label->setObjectName("Label1");
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(label);
    // Fixed at the layout's preferred size, but at least 300 pixels wide; the height is the
    // preferred one.
    setFixedSize(sizeHint().expandedTo(QSize(300, 0)));
}

void TPleaseWaitForm::ShowAndPaint()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    show();
    raise();
    // Runs the pending show and paint events now, because a long call follows; user input stays
    // queued, so no click acts in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace velotone
