// CheckForNewVersion: the version check and the verified update download.
#include "gui/update/VersionCheck.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>

#include "common/Log.h"
#include "common/Settings.h"
#include "common/UserMessages.h"
#include "gui/update/PleaseWaitForm.h"
#include "gui/update/UpdateDownload.h"
#include "settings/IniFile.h"
#include "settings/SettingsWrite.h"
#include "update/InstallerSignature.h"
#include "update/InstallerStart.h"
#include "update/VersionNumbers.h"

namespace velotone {
namespace {

QString DefaultDesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Returns the first selected path, or an empty string when the dialog closes without a choice,
// which callers treat as cancel.
QString DefaultChooseSaveFile(const TSaveFileRequest& Request, QWidget* Parent)
{
    QFileDialog dialog(Parent, Request.Title, Request.Folder, Request.Filter);
    dialog.setObjectName("SaveDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(Request.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// A missing file is not an error; a file that cannot be removed is only logged.
void RemoveFile(const QString& FileName)
{
    if (QFile::exists(FileName) && !QFile::remove(FileName))
        LogFmt("Update: cannot remove %s", FileName.toStdString().c_str());
}

// A view over Data's own bytes, valid only while Data lives unchanged.
std::span<const uint8_t> Bytes(const QByteArray& Data)
{
    return { reinterpret_cast<const uint8_t*>(Data.constData()), static_cast<size_t>(Data.size()) };
}

std::string Utf8(const QString& S)
{
    return S.toStdString();
}

// While it lives, the download form is on the screen.
class TPleaseWait {
public:
    // The form is shown and painted on construction and closed on destruction, so any way out of
    // the enclosing block takes it down.
    TPleaseWait() { Form.ShowAndPaint(); }
    ~TPleaseWait() { Form.close(); }
    TPleaseWait(const TPleaseWait&) = delete;
    TPleaseWait& operator=(const TPleaseWait&) = delete;

private:
    TPleaseWaitForm Form;
};

} // namespace

QString NewVersionQuestion(const QString& Version)
{
    return "There is a new version (" + Version + ") of Velotone available.\nDo you want to download it now?";
}

QString ServerUnreachableMessage(const QString& Server)
{
    return "The update server " + Server
        + " cannot be reached. Check the network connection, or the \"Server\" setting in section "
          "[Update] of the settings file.";
}

// Both %1 markers take the installer's file name.
QString DownloadedMessage()
{
    return QString("Downloaded the file '%1' successfully to the folder you have chosen.\n"
                   "Press OK to exit Velotone now and let the installer install the new version.\n"
                   "Press Cancel to continue working with Velotone. You can install the update\n"
                   "yourself later by running the setup program '%1'.")
        .arg(InstallerFileName);
}

// Hooks left empty get defaults here, so RunCheck calls each one without testing it; ExitProgram
// has no default and is tested where it is called.
TVersionChecker::TVersionChecker(
    const TSettings& Settings, TVersionCheckHooks Hooks, TVersionCheckLimits Limits)
    : Settings(Settings)
    , Hooks(std::move(Hooks))
    , Limits(Limits)
    , Http(std::make_unique<TUpdateHttp>(Limits.StallTimeoutMs))
{
    if (!this->Hooks.DesktopFolder)
        this->Hooks.DesktopFolder = DefaultDesktopFolder;
    if (!this->Hooks.Today)
        this->Hooks.Today = LocalToday;
    if (!this->Hooks.ChooseSaveFile)
        this->Hooks.ChooseSaveFile = [this](const TSaveFileRequest& Request) {
            return DefaultChooseSaveFile(Request, this->Hooks.DialogParent);
        };
}

TVersionChecker::~TVersionChecker() = default;

// When idle, Then runs at once. Otherwise it is queued and Http->Cancel aborts the transfer in
// progress; CheckForNewVersion runs the queue after RunCheck returns. Several calls queue several
// callbacks, which run in order.
void TVersionChecker::CancelAndThen(std::function<void()> Then)
{
    if (!IsRunning) {
        if (Then)
            Then();
        return;
    }
    Log("Version check cancelled");
    if (Then)
        AfterCheck.push_back(std::move(Then));
    // The cancel flag stays set until the next check resets it, so every later network call of
    // this check fails at once.
    Http->Cancel();
}

// The guard matters because every wait runs a local event loop, during which the user can press
// the check button again.
bool TVersionChecker::CheckForNewVersion(TCheckReason Reason)
{
    if (IsRunning) {
        Log("Version check already running");
        return false;
    }
    IsRunning = true;
    // Clears a cancel left over from an earlier check, which would otherwise make this check fail
    // at its first request.
    Http->ResetCancel();
    Log(">> CheckForNewVersion");
    const bool ending = RunCheck(Reason);
    Log("<< CheckForNewVersion");
    // Cleared before ExitProgram and the queued callbacks run, so they see no running check, and a
    // CancelAndThen called from them runs at once.
    IsRunning = false;
    if (ending && Hooks.ExitProgram)
        Hooks.ExitProgram();
    // Moved out and cleared before the loop, so the member is empty again whatever the callbacks
    // do.
    auto pending = std::move(AfterCheck);
    AfterCheck.clear();
    for (auto& then : pending)
        then();
    return ending;
}

// Returns true only when StartInstaller succeeds; each refusal, cancel or error ends with false,
// and the program keeps running.
bool TVersionChecker::RunCheck(TCheckReason Reason)
{
    // 1. A failed attempt counts as a check too, so the day is written first.
    const TIniFile ini(Settings.IniFileName);
    // With no settings file name, no day is written.
    if (!Settings.IniFileName.empty() && !WriteLastVersionCheck(ini, Hooks.Today()))
        Log("Version check: \"Last version check\" could not be written");

    const TUpdateSettings update = ReadUpdateSettings(&ini);
    const std::string versionUrl = UpdateUrl(update.Server, VersionFilePath);
    const std::string installerUrl = UpdateUrl(update.Server, InstallerPath);
    const QString server = QString::fromStdString(update.Server);
    if (versionUrl.empty()) {
        LogFmt("Version check: the update server \"%s\" is not an http:// or https:// address",
            update.Server.c_str());
        if (Reason == TCheckReason::UserAsked)
            ShowUserMessage(TMsgKind::Warning, Utf8(ServerUnreachableMessage(server)), MbOk);
        return false;
    }

    // 2. Only the user who asked hears that the server does not answer.
    if (!Http->ServerReachable(QUrl(QString::fromStdString(versionUrl)), Limits.ReachableWaitMs)) {
        // A cancel also makes ServerReachable fail, and that is not reported as an unreachable
        // server.
        if (Reason == TCheckReason::UserAsked && !Http->Cancelled())
            ShowUserMessage(TMsgKind::Warning, Utf8(ServerUnreachableMessage(server)), MbOk);
        return false;
    }

    // 3., 5.-7. Only a newer offer signed by the release key goes on; the version file is read
    // into memory, never written anywhere.
    const std::optional<TVersionOffer> offer
        = FetchOffer(QUrl(QString::fromStdString(versionUrl)), update.PublicKey);
    if (!offer)
        return false;
    const QString offered = QString::fromStdString(offer->Version);

    // 4. Where the save dialog starts: the desktop, else the per-user folder, else home.
    const QString userDataDir = QString::fromStdString(Settings.UserDataDir);
    // For example, a desktop folder that is not on disk together with an empty UserDataDir gives
    // the home folder.
    QString saveFolder = Hooks.DesktopFolder();
    if (saveFolder.isEmpty() || !QDir(saveFolder).exists())
        saveFolder = !userDataDir.isEmpty() ? userDataDir : QDir::homePath();

    // 8.
    if (ShowUserMessage(TMsgKind::Confirmation, Utf8(NewVersionQuestion(offered)), MbYes | MbNo)
            != TMsgButton::Yes
        || Http->Cancelled())
        return false;

    // 9.
    const QString dest = Hooks.ChooseSaveFile({ .Title = "Select where to save the file",
        .Filter = "*.run",
        .Folder = saveFolder,
        .FileName = InstallerFileName });
    if (dest.isEmpty() || Http->Cancelled())
        return false;

    // 10.-12. The installer is verified before the user hears that it arrived.
    std::optional<QByteArray> signature;
    {
        // The form exists only for the download and the verification, and it is closed before any
        // message appears.
        TPleaseWait form;
        signature = DownloadAndVerify(
            QString::fromStdString(installerUrl), dest, update.PublicKey, offer->InstallerSha256);
    }
    // A cancelled download ends without the error message.
    if (Http->Cancelled())
        return false;
    if (!signature) {
        ShowUserMessage(TMsgKind::Plain, DownloadErrorMessage, MbOk);
        return false;
    }

    // 13. Cancel keeps the verified file for the user to run later.
    if (ShowUserMessage(TMsgKind::Information, Utf8(DownloadedMessage()), MbOk | MbCancel) != TMsgButton::Ok
        || Http->Cancelled())
        return false;

    // 14.
    return StartInstaller(dest, *signature, update.PublicKey, offer->InstallerSha256);
}

// The version file must not be empty and must not begin with "<!", the start of an HTML page; its
// signature is at the same URL with ".sig" added.
std::optional<TVersionOffer> TVersionChecker::FetchOffer(const QUrl& VersionUrl, const TPublicKey& Key)
{
    const std::optional<QByteArray> text
        = Http->FetchSmall(VersionUrl, { MaxVersionFileBytes, Limits.SmallTransferMs });
    if (!text || text->isEmpty() || text->startsWith("<!")) {
        Log("Version check: no version file");
        return std::nullopt;
    }
    const std::optional<QByteArray> signature = Http->FetchSmall(
        QUrl(VersionUrl.toString() + ".sig"), { MaxSignatureBytes, Limits.SmallTransferMs });
    if (!signature) {
        Log("Version check: the version file has no signature; nothing is offered");
        return std::nullopt;
    }
    // ReadSignedOffer checks the signature against Key before the offer is used; a refused offer
    // is logged with its reason.
    TResult<TVersionOffer> offer = ReadSignedOffer(
        std::string_view(text->constData(), static_cast<size_t>(text->size())), Bytes(*signature), Key);
    if (!offer) {
        LogFmt("Version check: the offer is refused (%s); nothing is offered", offer.Text().c_str());
        return std::nullopt;
    }
    const int local = LocalVersionNumber(Settings.ProgramVersion);
    const int remote = OfferedVersionNumber(offer->Version);
    LogFmt("Version check: offered %d, this is %d", remote, local);
    // An equal version is not newer: an offered 123 against a local 123 gives nothing.
    if (remote <= local)
        return std::nullopt;
    return *offer;
}

std::optional<QByteArray> TVersionChecker::DownloadAndVerify(
    const QString& InstallerUrl, const QString& Dest, const TPublicKey& Key, const TSha256& Sha256)
{
    // Downloaded beside the chosen name and moved there only when verified, so a failed or forged
    // download neither leaves a file nor destroys the one the user chose to overwrite.
    const QString part = Dest + ".part";
    std::optional<QByteArray> signature;
    bool ok = Http->DownloadFile(
        QUrl(InstallerUrl), part, { Limits.MaxInstallerBytes, Limits.InstallerTransferMs });
    if (ok) {
        signature
            = Http->FetchSmall(QUrl(InstallerUrl + ".sig"), { MaxSignatureBytes, Limits.SmallTransferMs });
        if (!signature)
            Log("Update: the installer's signature could not be downloaded");
        // ok is false when the signature is missing or verification fails, so a missing signature
        // never lets the file through.
        ok = signature
            && VerifyInstaller(TInstallerFile::Open(QFile::encodeName(part).toStdString()), Bytes(*signature),
                Key, Sha256, Limits.MaxInstallerBytes);
    }
    // A cancel after verification still leaves Dest untouched: the .part file is removed below
    // instead of being moved.
    if (ok && !Http->Cancelled()) {
        // rename(2) replaces an existing file in one step.
        ok = std::rename(QFile::encodeName(part).constData(), QFile::encodeName(Dest).constData()) == 0;
        if (!ok)
            LogFmt("Update: cannot move the installer to %s", Dest.toStdString().c_str());
    }
    // After a successful rename, the .part name no longer exists and this does nothing; after any
    // failure, it removes the partial or unverified file.
    RemoveFile(part);
    if (!ok || Http->Cancelled())
        return std::nullopt;
    // The signature is handed back, so StartInstaller can verify the file again without
    // downloading it.
    return signature;
}

bool TVersionChecker::StartInstaller(
    const QString& FileName, const QByteArray& Signature, const TPublicKey& Key, const TSha256& Sha256)
{
    // The file waited on disk while the user read the message: it is checked again, and the
    // descriptor it is read through is the one that is made executable and started.
    const TResult<TInstallerFile> installer = TInstallerFile::Open(QFile::encodeName(FileName).toStdString());
    // A file that fails the second check is deleted, so the user is not left with it.
    if (!VerifyInstaller(installer, Bytes(Signature), Key, Sha256, Limits.MaxInstallerBytes)) {
        RemoveFile(FileName);
        ShowUserMessage(TMsgKind::Plain, DownloadErrorMessage, MbOk);
        return false;
    }
    // started holds the new process's id on success and an error text otherwise.
    const TResult<pid_t> started = StartInstallerProcess(installer.Value());
    if (!started) {
        LogFmt("Update: the installer %s could not be started: %s", FileName.toStdString().c_str(),
            started.Text().c_str());
        ShowUserMessage(
            TMsgKind::Error, Utf8("The installer '" + FileName + "' could not be started."), MbOk);
        return false;
    }
    LogFmt("Update: installer started (process %d)", static_cast<int>(started.Value()));
    return true;
}

} // namespace velotone
