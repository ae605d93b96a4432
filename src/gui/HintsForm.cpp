// The first-run hints and the new-options form.
#include "gui/HintsForm.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "gui/AppIcons.h"

namespace velotone {

namespace {

// Makes a label that shows the SVG image Name at Size pixels square. The accessible name gives
// screen readers something to announce, because the label has no text. The parent owns the label.
QLabel* Picture(const QString& Name, int Size, const QString& AccessibleName, QWidget* Parent)
{
    auto* label = new QLabel(Parent);
    label->setPixmap(SvgPixmap(Name, Size));
    label->setAccessibleName(AccessibleName);
    return label;
}

// Returns the default button, so Enter presses it. Its click accepts the dialog, which closes it
// with the Accepted result.
QPushButton* OkButton(QDialog* Dialog)
{
    auto* ok = new QPushButton("&OK", Dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, Dialog, &QDialog::accept);
    return ok;
}

} // namespace

// adjustSize runs first so that width() and height() give the laid-out size. The centre is taken
// from the primary screen's available area. For example, with an area of 1920x1040 at the origin
// and a 360x300 widget, the centre is (959,519) and the widget moves to (779,369). With no primary
// screen the widget is only resized.
void CentreOnScreen(QWidget& Widget)
{
    Widget.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        Widget.move(screen->availableGeometry().center() - QPoint(Widget.width() / 2, Widget.height() / 2));
}

// The stay-on-top flag keeps the hints above other windows.
THintsForm::THintsForm(QWidget* Parent, const QString& MidiInput)
    : QDialog(Parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle("Hints");
    auto* layout = new QVBoxLayout(this);
    auto* where = new QLabel(HintsWhereText, this);
    where->setWordWrap(true);
    layout->addWidget(where);

    // Row 0 holds the stopped and running tray pictures with "or" between them. Row 1 puts a
    // caption under each picture and leaves the middle cell empty.
    auto* icons = new QGridLayout;
    icons->addWidget(Picture("tray-sleeping", 32, "Stopped icon", this), 0, 0, Qt::AlignCenter);
    icons->addWidget(new QLabel("or", this), 0, 1, Qt::AlignCenter);
    icons->addWidget(Picture("tray-playing", 32, "Running icon", this), 0, 2, Qt::AlignCenter);
    icons->addWidget(new QLabel("Stopped", this), 1, 0, Qt::AlignCenter);
    icons->addWidget(new QLabel("Running", this), 1, 2, Qt::AlignCenter);
    layout->addLayout(icons);

    auto* menu = new QLabel(HintsMenuText, this);
    menu->setWordWrap(true);
    layout->addWidget(menu);
    // The MIDI line is added only when text is given.
    if (!MidiInput.isEmpty()) {
        auto* midi = new QLabel(MidiInput, this);
        midi->setObjectName("laMidiInput");
        midi->setWordWrap(true);
        layout->addWidget(midi);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton(this));
    buttons->addStretch();
    layout->addLayout(buttons);
    // The fixed width gives the word-wrapped labels a definite width to wrap at.
    setFixedWidth(360);
    // The wrapped text takes the height it needs at this width.
    setMinimumHeight(layout->totalHeightForWidth(360));
    // Centring comes last, so adjustSize already works within the width and height limits.
    CentreOnScreen(*this);
}

TNewOptionsForm::TNewOptionsForm(QWidget* Parent)
    : QDialog(Parent)
{
    setWindowTitle("Velotone - New options in this version");
    // Without auto-fill, the cream Window colour of the palette would not be painted behind the
    // form.
    setAutoFillBackground(true);
    QPalette cream = palette();
    cream.setColor(QPalette::Window, QColor(255, 251, 240));
    cream.setColor(QPalette::WindowText, Qt::black);
    setPalette(cream);

    // The icon sits at the top left. The text and the OK button form a column to its right, and
    // the single stretch pushes OK to the right edge.
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Picture("velotone", 64, "Velotone", this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    auto* text = new QLabel(this);
    // Rich text makes the <b> and <br> tags in NewOptionsText render instead of showing as text.
    text->setTextFormat(Qt::RichText);
    text->setText(NewOptionsText);
    text->setWordWrap(true);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkButton(this));
    column->addLayout(buttons);
    layout->addLayout(column);
    setFixedWidth(480);
    CentreOnScreen(*this);
}

} // namespace velotone
