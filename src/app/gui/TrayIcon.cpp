// The tray icon: images, hints, the menu and its default item.
#include "app/gui/TrayIcon.h"

#include "app/gui/AppIcons.h"

namespace velotone {

namespace {
// Sleeping, and any value not listed, falls through to the sleeping image.
QString ImageName(TTrayImage Image)
{
    switch (Image) {
    case TTrayImage::Playing:
        return "tray-playing";
    case TTrayImage::Loading:
        return "tray-loading";
    case TTrayImage::Sleeping:
        break;
    }
    return "tray-sleeping";
}
} // namespace

// Builds the menu in display order. Play, Stop, Panic, Show tracks list and Options start
// disabled, while Reset Controllers, About and Exit are usable at once. "Show tracks list" is the
// default action.
TTrayIcon::TTrayIcon(QObject* Parent)
    : QObject(Parent)
{
    Run1 = PopupMenu1.addAction("Play");
    Stop1 = PopupMenu1.addAction("Stop");
    Silence1 = PopupMenu1.addAction("Panic! - All notes off");
    ResetControllers1 = PopupMenu1.addAction("Reset Controllers");
    PopupMenu1.addSeparator();
    Edit1 = PopupMenu1.addAction("Show tracks list");
    Options1 = PopupMenu1.addAction("Options");
    About1 = PopupMenu1.addAction("About");
    PopupMenu1.addSeparator();
    Exit1 = PopupMenu1.addAction("Exit");
    for (QAction* item : { Run1, Stop1, Silence1, Edit1, Options1 })
        item->setEnabled(false);
    PopupMenu1.setDefaultAction(Edit1);
    PopupMenu1.setTitle("Velotone");

    Tray.setContextMenu(&PopupMenu1);
    SetState(TTrayImage::Sleeping, TrayHintSleeping);
    // A single or double click on the icon emits DefaultItemChosen only while Edit1 is enabled, so
    // clicks do nothing until the tracks list can be shown.
    connect(&Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
        if ((Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick)
            && Edit1->isEnabled())
            emit DefaultItemChosen();
    });
}

TTrayIcon::~TTrayIcon()
{
    // Hides the icon so that it leaves the panel before the object goes away.
    Tray.hide();
}

void TTrayIcon::SetState(TTrayImage Image, const QString& Hint)
{
    // The SVG is reloaded only when the image changes or none is set yet, and the isNull test
    // makes the first call always load it. The tooltip is updated on every call.
    if (Image != Shown || Tray.icon().isNull())
        Tray.setIcon(SvgIcon(ImageName(Image)));
    Shown = Image;
    Tray.setToolTip(Hint);
}

void TTrayIcon::Show()
{
    Tray.show();
}

void TTrayIcon::Hide()
{
    Tray.hide();
}

bool TTrayIcon::Available()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

} // namespace velotone
