#pragma once
// The notification-area icon with its pop-up menu (ItemMenu). Three images: playing,
// sleeping, and loading while the program starts. The menu is also the main window's context
// menu, so its commands stay reachable on desktops without a notification area.
// Thread: [main].

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

namespace velotone {

enum class TTrayImage { Playing = 8, Sleeping = 9, Loading = 11 };

inline constexpr const char* TrayHintPlaying = "Velotone Playing";
inline constexpr const char* TrayHintSleeping = "Velotone Sleeping";
inline constexpr const char* TrayHintLoading = "Velotone - loading ....";

class TTrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TTrayIcon(QObject* Parent = nullptr);
    ~TTrayIcon() override;

    // The image by its index (8, 9, 11) and the hint shown over the icon.
    void SetState(TTrayImage Image, const QString& Hint);
    TTrayImage Image() const { return Shown; }
    QString Hint() const { return Tray.toolTip(); }

    // Shown while the program runs, hidden while the setup dialog is open.
    void Show();
    void Hide();
    bool Visible() const { return Tray.isVisible(); }
    // Whether the desktop has a notification area to show the icon in.
    static bool Available();

    QMenu& Menu() { return ItemMenu; }

    // The menu items, in order.
    QAction* PlayItem; // "Play"
    QAction* StopItem; // "Stop"
    QAction* PanicItem; // "Panic! - All notes off"
    QAction* ResetControllersItem; // "Reset Controllers"
    QAction* ShowTracksItem; // "Show tracks list", the default item
    QAction* OptionsItem; // "Options"
    QAction* AboutItem; // "About"
    QAction* ExitItem; // "Exit"

signals:
    // Clicking or double-clicking the icon: the default item, when it is enabled.
    void DefaultItemChosen();

private:
    QMenu ItemMenu;
    QSystemTrayIcon Tray;
    TTrayImage Shown = TTrayImage::Sleeping;
};

} // namespace velotone
