#pragma once
// The About box: the program's title on a gradient band, a picture, the version line, links to the
// web site and the e-mail address, "&Close" and "Check for new version". The main window creates
// one for each "About" click, shows it modally and frees it. Thread: [main].

#include <QDialog>
#include <QUrl>

#include <functional>
#include <string>

#include "update/UpdateSettings.h"

class QLabel;
class QPushButton;

namespace velotone {

struct TSettings;
class TVersionChecker;

struct TAboutHooks {
    // "Check for new version"; true when the program is ending for an update (the box then closes).
    std::function<bool()> CheckForNewVersion;
    // Opens a link with the desktop's default handler (browser, mail program) unless replaced.
    std::function<void(const QUrl& Link)> OpenLink;
};

class TAboutForm final : public QDialog {
    Q_OBJECT
public:
    TAboutForm(const std::string& ProgramVersion, const TUpdateSettings& Links, TAboutHooks Hooks,
        QWidget* Parent = nullptr);

    // The link targets: the web site as written in the settings, the e-mail address as a mailto: link.
    static QUrl WebSiteLink(const TUpdateSettings& Links);
    static QUrl EMailLink(const TUpdateSettings& Links);

private:
    void CloseForm();
    void CheckVersionNow();
    void FollowLink(const QString& Link);

    TAboutHooks Hooks;
    QLabel* VersionText;
    QPushButton* CloseButton;
    QPushButton* CheckVersionButton;
};

// Creates the box for the window, shows it modally and frees it; its check runs through Checker.
void ShowAboutBox(QWidget* MainWindow, const TSettings& Settings, TVersionChecker& Checker);

} // namespace velotone
