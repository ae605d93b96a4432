// The tray icon: images, hints, the menu and its default item.
#include "gui/TrayIcon.h"

#include "gui/AppIcons.h"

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

TTrayIcon::TTrayIcon(QObject* Parent)
    : QObject(Parent)
{
    PlayItem = ItemMenu.addAction("Play");
    StopItem = ItemMenu.addAction("Stop");
    PanicItem = ItemMenu.addAction("Panic! - All notes off");
    ResetControllersItem = ItemMenu.addAction("Reset Controllers");
    ItemMenu.addSeparator();
    ShowTracksItem = ItemMenu.addAction("Show tracks list");
    OptionsItem = ItemMenu.addAction("Options");
    AboutItem = ItemMenu.addAction("About");
    ItemMenu.addSeparator();
    ExitItem = ItemMenu.addAction("Exit");
    // These five start disabled; Reset Controllers, About and Exit are usable at once.
    for (QAction* item : { PlayItem, StopItem, PanicItem, ShowTracksItem, OptionsItem })
        item->setEnabled(false);
    // The default item is what a click on the icon runs, and the activation handler checks that it
    // is enabled.
    ItemMenu.setDefaultAction(ShowTracksItem);
    ItemMenu.setTitle("Velotone");

    Tray.setContextMenu(&ItemMenu);
    // This sets the image and hint before the icon is first shown.
    SetState(TTrayImage::Sleeping, TrayHintSleeping);
    // Only a click or a double-click runs the default item; the context click opens the menu.
    connect(&Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason Reason) {
        if ((Reason == QSystemTrayIcon::Trigger || Reason == QSystemTrayIcon::DoubleClick)
            && ShowTracksItem->isEnabled())
            emit DefaultItemChosen();
    });
}

TTrayIcon::~TTrayIcon()
{
    // Hiding on destruction takes the icon out of the notification area.
    Tray.hide();
}

void TTrayIcon::SetState(TTrayImage Image, const QString& Hint)
{
    // On the first call Shown already equals Sleeping, so the null-icon check is what loads the
    // image; after that, the image is loaded again only when it changes.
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
