// CheckForNewVersion: the version check and the verified update download.
#include "app/VersionCheck.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>

#include "app/InstallerSignature.h"
#include "app/InstallerStart.h"
#include "app/PleaseWaitForm.h"
#include "app/UpdateDownload.h"
#include "app/VersionNumbers.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/UserMessages.h"
#include "settings/IniFile.h"
#include "settings/SettingsWrite.h"

namespace velotone {
namespace {

// The signature is 64 bytes; anything much larger is not one.
constexpr qint64 MaxSignatureBytes = 4096;
// Only the first line of the version file counts.
constexpr qint64 MaxVersionLineBytes = 4096;

// Returns an empty string when Qt knows no desktop. RunCheck then falls back to the user data
// folder, or to home.
QString DefaultDesktopFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// Opens a modal save dialog preset to the request's folder, filter and file name. It returns an
// empty string when the user cancels or picks nothing, and RunCheck treats that as giving up.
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

// The first line of a downloaded version file.
QString ReadFirstLine(const QString& FileName)
{
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most MaxVersionLineBytes are read, so a first line longer than 4096 bytes is cut there.
    const QByteArray head = file.read(MaxVersionLineBytes);
    const std::string_view text(head.constData(), static_cast<size_t>(head.size()));
    const std::string_view line = FirstLine(text);
    return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

void RemoveFile(const QString& FileName)
{
    // A failure is only logged; a leftover file does not stop the check.
    if (QFile::exists(FileName) && !QFile::remove(FileName))
        LogFmt("Update: cannot remove %s", FileName.toStdString().c_str());
}

bool Verify(const QString& FileName, const QByteArray& Signature, const TPublicKey& Key)
{
    // The QByteArray's chars are reinterpreted as bytes. VerifyInstallerSignature itself rejects
    // any size other than 64.
    const auto* bytes = reinterpret_cast<const uint8_t*>(Signature.constData());
    return VerifyInstallerSignature(
        FileName.toStdString(), std::span(bytes, static_cast<size_t>(Signature.size())), Key);
}

std::string Utf8(const QString& S)
{
    return S.toStdString();
}

// While it lives, the download form is on the screen.
class TPleaseWait {
public:
    // The form is painted at once, since the download that follows blocks. The destructor closes
    // it when the scope ends, including on an early return.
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

QString DownloadedMessage()
{
    // Both %1 take InstallerFileName, the default name, not the path the user chose.
    return QString("Downloaded the file '%1' successfully to the folder you have chosen.\n"
                   "Press OK to exit Velotone now and let the installer install the new version.\n"
                   "Press Cancel to continue working with Velotone. You can install the update\n"
                   "yourself later by running the setup program '%1'.")
        .arg(InstallerFileName);
}

TVersionChecker::TVersionChecker(
    const TSettings& Settings, TVersionCheckHooks Hooks, TVersionCheckTimes Times)
    : Settings(Settings)
    , Hooks(std::move(Hooks))
    , Times(Times)
    , Http(std::make_unique<TUpdateHttp>(Times.StallTimeoutMs))
{
    // Each missing hook gets a default, so a caller can replace only some of them.
    if (!this->Hooks.DesktopFolder)
        this->Hooks.DesktopFolder = DefaultDesktopFolder;
    if (!this->Hooks.Today)
        this->Hooks.Today = LocalToday;
    // The default dialog reads DialogParent through this at call time, so the parent may be set
    // after construction. The lambda holds this and must not outlive the checker.
    if (!this->Hooks.ChooseSaveFile)
        this->Hooks.ChooseSaveFile = [this](const TSaveFileRequest& Request) {
            return DefaultChooseSaveFile(Request, this->Hooks.DialogParent);
        };
}

TVersionChecker::~TVersionChecker() = default;

// When no check runs, Then is called at once. Otherwise it is queued and runs after
// CheckForNewVersion has unwound the cancelled check.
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
    // This only flags the HTTP object. RunCheck sees Cancelled() at its next test and returns
    // false.
    Http->Cancel();
}

// A second call while a check runs is refused with false. The pending work of the running check is
// left untouched.
bool TVersionChecker::CheckForNewVersion()
{
    if (IsRunning) {
        Log("Version check already running");
        return false;
    }
    IsRunning = true;
    // Clears a cancel left over from an earlier check, so it cannot end this one at the first
    // step.
    Http->ResetCancel();
    Log(">> CheckForNewVersion");
    const bool ending = RunCheck();
    Log("<< CheckForNewVersion");
    IsRunning = false;
    // ExitProgram runs before the queued callbacks.
    if (ending && Hooks.ExitProgram)
        Hooks.ExitProgram();
    // The list is moved out before it runs, so a callback that queues another one does not change
    // the list being walked.
    auto pending = std::move(AfterCheck);
    AfterCheck.clear();
    for (auto& then : pending)
        then();
    return ending;
}

bool TVersionChecker::RunCheck()
{
    // 1. A failed attempt counts as a check too, so the day is written first.
    const TIniFile ini(Settings.IniFileName);
    // An empty IniFileName means there is no settings file, so nothing is written.
    if (!Settings.IniFileName.empty() && !WriteLastVersionCheck(ini, Hooks.Today()))
        Log("Version check: \"Last version check\" could not be written");

    const TUpdateSettings update = ReadUpdateSettings(&ini);
    const std::string versionUrl = UpdateUrl(update.Server, VersionFilePath);
    const std::string installerUrl = UpdateUrl(update.Server, InstallerPath);
    // UpdateUrl gives an empty string for a server address that is not http or https, and the
    // check ends there.
    if (versionUrl.empty()) {
        LogFmt("Version check: the update server \"%s\" is not an http:// or https:// address",
            update.Server.c_str());
        return false;
    }

    // 2.
    if (!Http->ServerReachable(QUrl(QString::fromStdString(versionUrl)), Times.ReachableWaitMs))
        return false;

    // 3.
    const int local = LocalVersionNumber(Settings.ProgramVersion);

    // 4.
    const QString userDataDir = QString::fromStdString(Settings.UserDataDir);
    // The save folder is the desktop when it exists, else the user data folder, else home.
    QString saveFolder = Hooks.DesktopFolder();
    if (saveFolder.isEmpty() || !QDir(saveFolder).exists())
        saveFolder = !userDataDir.isEmpty() ? userDataDir : QDir::homePath();

    // 5. Without a per-user folder the version file goes to a private temporary folder.
    std::unique_ptr<QTemporaryDir> tempDir;
    QString versionFolder = userDataDir;
    if (versionFolder.isEmpty()) {
        // The temporary folder is removed when tempDir goes out of scope at the end of RunCheck.
        tempDir = std::make_unique<QTemporaryDir>();
        if (!tempDir->isValid()) {
            Log("Version check: no temporary folder");
            return false;
        }
        versionFolder = tempDir->path();
    }
    const QString versionFile = QDir(versionFolder).filePath("VelotoneVersion.txt");
    if (!Http->DownloadFile(QUrl(QString::fromStdString(versionUrl)), versionFile))
        return false;

    // 6.
    const QString offered = ReadFirstLine(versionFile);
    // The version file is removed right after its first line is read, whatever it held.
    RemoveFile(versionFile);
    // Only a higher offer goes on: offered 205 against local 204 reaches the question, while 204
    // against 204 stops.
    const int remote = OfferedVersionNumber(offered.toStdString());
    LogFmt("Version check: offered %d, this is %d", remote, local);

    // 7.
    if (remote <= local)
        return false;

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
    // Cancelled is tested again after each modal step, since a cancel can arrive while a dialog
    // waits.
    if (dest.isEmpty() || Http->Cancelled())
        return false;

    // 10.-12. The installer is verified before the user hears that it arrived.
    std::optional<QByteArray> signature;
    {
        // The form lives only for the download block, so it is gone before any message box
        // appears.
        TPleaseWait form;
        signature = DownloadAndVerify(QString::fromStdString(installerUrl), dest, update.PublicKey);
    }
    if (Http->Cancelled())
        return false;
    if (!signature) {
        // A failed download, a missing or bad signature and a failed move all give the same
        // message; the log tells which one happened.
        ShowUserMessage(TMsgKind::Plain, DownloadErrorMessage, MbOk);
        return false;
    }

    // 13. Cancel keeps the verified file for the user to run later.
    if (ShowUserMessage(TMsgKind::Information, Utf8(DownloadedMessage()), MbOk | MbCancel) != TMsgButton::Ok
        || Http->Cancelled())
        return false;

    // 14.
    return StartInstaller(dest, *signature, update.PublicKey);
}

// Returns the signature bytes only when the installer was downloaded, its .sig was fetched and
// verified against Key, the file was moved to Dest, and no cancel came. The signature is kept so
// StartInstaller can check the file again.
std::optional<QByteArray> TVersionChecker::DownloadAndVerify(
    const QString& InstallerUrl, const QString& Dest, const TPublicKey& Key)
{
    // Downloaded beside the chosen name and moved there only when verified, so a failed or forged
    // download neither leaves a file nor destroys the one the user chose to overwrite.
    const QString part = Dest + ".part";
    std::optional<QByteArray> signature;
    bool ok = Http->DownloadFile(QUrl(InstallerUrl), part);
    if (ok) {
        // The signature URL is the installer URL with ".sig" appended, and at most
        // MaxSignatureBytes are accepted.
        signature = Http->FetchSmall(QUrl(InstallerUrl + ".sig"), MaxSignatureBytes);
        if (!signature)
            Log("Update: the installer's signature could not be downloaded");
        // Verification runs on the .part file, before the file takes the user's chosen name.
        ok = signature && Verify(part, *signature, Key);
    }
    if (ok && !Http->Cancelled()) {
        // rename(2) replaces an existing file in one step.
        ok = std::rename(QFile::encodeName(part).constData(), QFile::encodeName(Dest).constData()) == 0;
        if (!ok)
            LogFmt("Update: cannot move the installer to %s", Dest.toStdString().c_str());
    }
    // After a successful rename the .part file no longer exists, so this removes only a failed or
    // refused download.
    RemoveFile(part);
    // A cancel that arrives after the rename still returns nothing, but the verified file stays at
    // Dest.
    if (!ok || Http->Cancelled())
        return std::nullopt;
    return signature;
}

bool TVersionChecker::StartInstaller(
    const QString& FileName, const QByteArray& Signature, const TPublicKey& Key)
{
    // The file waited on disk while the user read the message: check it again right before it runs.
    if (!Verify(FileName, Signature, Key)) {
        RemoveFile(FileName);
        ShowUserMessage(TMsgKind::Plain, DownloadErrorMessage, MbOk);
        return false;
    }
    // The returned process id is only logged; the program does not wait for the installer.
    const TInstallerStart start = StartInstallerProcess(FileName.toStdString());
    if (!start.Started) {
        LogFmt("Update: the installer %s could not be started: %s", FileName.toStdString().c_str(),
            start.Error.c_str());
        ShowUserMessage(
            TMsgKind::Error, Utf8("The installer '" + FileName + "' could not be started."), MbOk);
        return false;
    }
    LogFmt("Update: installer started (process %d)", static_cast<int>(start.Pid));
    // True makes CheckForNewVersion call ExitProgram.
    return true;
}

} // namespace velotone
