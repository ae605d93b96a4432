#pragma once
// The check for a newer version and the update download (CheckForNewVersion): asks the update server
// for "/VelotoneVersion.txt" and its signature (VersionOffer.h), offers a higher version to the user when
// the release key signed the offer, downloads "/VelotoneSetup.run" where the user chooses, checks its
// signature ("/VelotoneSetup.run.sig") against the release key and its SHA-256 against the offer, and on
// the user's OK starts that very file and leaves the program. Silent whenever the server offers nothing
// newer (an offer that is not signed counts as none, and is logged); an unreachable server is silent at
// the weekly check and named to the user who asked. Every transfer has a size limit and a deadline.
// Messages go through the user-message sink; the window supplies the rest as hooks.
//
// One checker per program. A check cannot run twice at once: a second call while one runs returns
// false at once. Thread: [main]; every wait runs a local event loop, so the window stays responsive.
//
// How the main window uses it (it owns one TVersionChecker, created after the settings are read):
//   start-up, steps 7 to 9:  Due := VersionCheckDue(ReadLastVersionCheck(Ini), LocalToday());
//                            a first start of a new program version sets Due := false;
//                            if Due, Checker.CheckForNewVersion(TCheckReason::Weekly) runs from the
//                            event loop once the engine has started (it never holds the engine up).
//   "About":                 ShowAboutBox(this, AppSettings(), Checker)  (AboutForm.h)
//   setup dialog's button:   Checker.CheckForNewVersion()
//   Exit:                    Checker.CancelAndThen([this] { ...the Exit steps... })
//   Hooks.ExitProgram:       the Exit steps themselves (the check has ended when it is called).

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "update/UpdateSettings.h"
#include "update/VersionOffer.h"

class QUrl;
class QWidget;

namespace velotone {

struct TSettings;
class TUpdateHttp;

inline constexpr const char* VersionFilePath = "/VelotoneVersion.txt";
inline constexpr const char* InstallerPath = "/VelotoneSetup.run";
inline constexpr const char* InstallerFileName = "VelotoneSetup.run";
inline constexpr const char* DownloadErrorMessage = "Error in file download";

// What the save dialog is asked to show.
struct TSaveFileRequest {
    QString Title; // "Select where to save the file"
    QString Filter; // "*.run"
    QString Folder; // the desktop folder, else the per-user folder
    QString FileName; // "VelotoneSetup.run"
};

struct TVersionCheckHooks {
    // Leaves the program as the main window's Exit does. Called after the check has ended.
    std::function<void()> ExitProgram;
    // The save dialog; an empty result means the user cancelled. Default: a Qt file dialog that
    // warns before overwriting.
    std::function<QString(const TSaveFileRequest&)> ChooseSaveFile;
    // The user's desktop folder (may not exist). Default: the XDG desktop folder.
    std::function<QString()> DesktopFolder;
    // Today's date for "Last version check". Default: the local date.
    std::function<std::chrono::year_month_day()> Today;
    // Parent of the dialogs.
    QWidget* DialogParent = nullptr;
};

struct TVersionCheckLimits {
    int ReachableWaitMs = 10000; // how long the server may take to answer at all
    int StallTimeoutMs = 30000; // a download that receives nothing for this long fails
    int SmallTransferMs = 20000; // the version file and each signature, whole
    int InstallerTransferMs = 30 * 60 * 1000; // the installer, whole
    qint64 MaxInstallerBytes = qint64 { 256 } << 20;
};

// The version file and the signatures are small: a few kilobytes at most.
inline constexpr qint64 MaxVersionFileBytes = 4096;
inline constexpr qint64 MaxSignatureBytes = 4096;

// Who asked: the weekly check at start-up stays silent when the server cannot be reached; the
// user who pressed "Check for new version" is told.
enum class TCheckReason { Weekly, UserAsked };

class TVersionChecker {
public:
    // Settings gives the settings file, ProgramVersion and UserDataDir, read at each check.
    TVersionChecker(const TSettings& Settings, TVersionCheckHooks Hooks, TVersionCheckLimits Limits = {});
    ~TVersionChecker();
    TVersionChecker(const TVersionChecker&) = delete;
    TVersionChecker& operator=(const TVersionChecker&) = delete;

    // The whole check. True only when the installer has been started and the program is ending
    // (ExitProgram has been called); the caller then stops what it was doing.
    bool CheckForNewVersion(TCheckReason Reason = TCheckReason::UserAsked);

    bool Running() const { return IsRunning; }

    // Runs Then at once when no check runs; otherwise cancels the check (a download in progress is
    // abandoned and its file removed, no further question is asked) and runs Then when it has ended.
    // Exit from the tray goes through here.
    void CancelAndThen(std::function<void()> Then);

private:
    bool RunCheck(TCheckReason Reason);
    // The offer of the server when it is newer than this version; nothing otherwise.
    std::optional<TVersionOffer> FetchOffer(const QUrl& VersionUrl, const TPublicKey& Key);
    // The installer's signature when the download arrived whole and verified; nothing otherwise.
    std::optional<QByteArray> DownloadAndVerify(
        const QString& InstallerUrl, const QString& Dest, const TPublicKey& Key, const TSha256& Sha256);
    bool StartInstaller(
        const QString& FileName, const QByteArray& Signature, const TPublicKey& Key, const TSha256& Sha256);

    const TSettings& Settings;
    TVersionCheckHooks Hooks;
    TVersionCheckLimits Limits;
    std::unique_ptr<TUpdateHttp> Http;
    bool IsRunning = false;
    std::vector<std::function<void()>> AfterCheck;
};

// The fixed texts of the check.
QString NewVersionQuestion(const QString& Version);
QString DownloadedMessage();
QString ServerUnreachableMessage(const QString& Server);

} // namespace velotone
