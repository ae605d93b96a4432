// CheckForNewVersion against a small HTTP server on 127.0.0.1: the signed offer, the silent cases, the
// unreachable server named to the user who asked, servers that stream on, trickle or redirect elsewhere,
// the verified download, the refused downloads (an older signed installer among them), the installer
// start and leaving the program.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <sodium.h>

#include <QCryptographicHash>

#include <algorithm>
#include <fstream>

#include "TestHttpServer.h"
#include "common/Settings.h"
#include "gui/update/VersionCheck.h"
#include "settings/IniFile.h"
#include "settings/SettingsWrite.h"
#include "support/TestSupport.h"
#include "update/UpdateSettings.h"
#include "update/VersionNumbers.h"
#include "update/VersionOffer.h"

using namespace velotone;
using namespace velotone::test;
using namespace std::chrono;

namespace {

// The Today hook returns this fixed date, so the written "Last version check" can be compared with
// it exactly.
constexpr year_month_day FixedToday = 2024y / March / 5d;
// The confirmation text expected whenever version 1.031 is offered to the program that reports
// 1.030.
const QString Offer1031
    = "There is a new version (1.031) of Velotone available.\nDo you want to download it now?";

// Gives an empty array when the file cannot be opened, so a missing file fails any comparison with
// non-empty content.
QByteArray ReadAll(const QString& FileName)
{
    QFile f(FileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each instance creates a fresh libsodium signing key pair, so two instances are two different
// keys; the secret half is wiped when the pair is destroyed.
struct TKeyPair {
    TPublicKey Public {};
    unsigned char Secret[crypto_sign_SECRETKEYBYTES] {};
    TKeyPair() { crypto_sign_keypair(Public.data(), Secret); }
    ~TKeyPair() { sodium_memzero(Secret, sizeof Secret); }
    // Returns a detached signature of crypto_sign_BYTES bytes, the form served as a ".sig" file;
    // the "short signature" cases drop its last byte with left(63).
    QByteArray Sign(const QByteArray& Data) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
            reinterpret_cast<const unsigned char*>(Data.constData()),
            static_cast<unsigned long long>(Data.size()), Secret);
        return sig;
    }
};

} // namespace

class VersionCheckTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void offerFollowsTheOfferedVersion_data();
    void offerFollowsTheOfferedVersion();
    void unreachableServerIsNamedOnlyToTheUserWhoAsked_data();
    void unreachableServerIsNamedOnlyToTheUserWhoAsked();
    void hostileServerIsBounded_data();
    void hostileServerIsBounded();
    void lastVersionCheckIsWrittenAsToday();
    void verifiedInstallerIsStartedAndTheProgramEnds();
    void badInstallerGivesDownloadErrorAndLeavesNoFile_data();
    void badInstallerGivesDownloadErrorAndLeavesNoFile();
    void failedDownloadKeepsTheFileTheUserChoseToReplace();
    void cancelAtTheSuccessMessageKeepsTheVerifiedFile();
    void cancelledSaveDialogDownloadsNothing();
    void installerThatCannotStartIsReportedAndTheProgramStays();
    void checkCannotBeReentered();
    void exitDuringADownloadWaitsForTheCancelledCheck();
    void withoutPerUserFolderTheSaveDialogStartsAtHome();

private:
    void WriteIni(const QString& Server, const std::string& KeyHex);
    std::unique_ptr<TVersionChecker> MakeChecker(TVersionCheckLimits Limits = {});
    // The installer, a shell script that records its arguments and folder in a marker file, with
    // "<!" at the start of its second 2048-byte chunk; its signature by the test's key, and the
    // signed offer of 1.031 naming its digest.
    void ServeInstaller(const QByteArray& Body);
    // The version file Text and its signature by Signer.
    void ServeVersionFile(const QByteArray& Text, const TKeyPair& Signer);
    static QByteArray OfferFor(const QByteArray& Version, const QByteArray& Installer);
    QByteArray InstallerScript() const;
    QStringList MessageTexts() const;

    TKeyPair Key;
    std::unique_ptr<TTempDir> Dir;
    std::unique_ptr<TSettings> S;
    std::unique_ptr<TTestHttpServer> Server;
    std::unique_ptr<TRecordingMessageSink> Sink;
    std::unique_ptr<TVersionChecker> Checker;
    QString Desktop, Dest, Marker;
    QString SaveAnswer;
    QList<TSaveFileRequest> SaveRequests;
    int ExitCalls = 0;
    std::function<void()> InSaveDialog;
};

void VersionCheckTest::initTestCase()
{
    // sodium_init returns a negative value on failure, and libsodium must be ready before any test
    // function signs with it.
    QVERIFY(sodium_init() >= 0);
    // Requests to 127.0.0.1 must not go through a proxy of the machine running the tests.
    for (const char* name :
        { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
        qunsetenv(name);
}

void VersionCheckTest::init()
{
    // Each test function starts with a fresh folder holding "user" and "Desktop", settings that
    // point into it, a new server on a new port, a sink that answers OK and a save dialog that
    // answers Dest.
    Dir = std::make_unique<TTempDir>();
    const QString root = QString::fromStdString(Dir->Path().string());
    QDir(root).mkpath("user");
    QDir(root).mkpath("Desktop");
    Desktop = root + "/Desktop";
    Dest = Desktop + "/VelotoneSetup.run";
    Marker = root + "/installer-ran";
    S = std::make_unique<TSettings>();
    S->IniFileName = (Dir->Path() / "Velotone.ini").string();
    S->UserDataDir = (Dir->Path() / "user").string() + "/";
    S->ProgramVersion = "1.030";
    Server = std::make_unique<TTestHttpServer>();
    Sink = std::make_unique<TRecordingMessageSink>();
    Sink->Answer = TMsgButton::Ok;
    SaveAnswer = Dest;
    SaveRequests.clear();
    ExitCalls = 0;
    InSaveDialog = {};
    // The settings file points at this test function's server and trusts the public half of Key.
    WriteIni(Server->BaseUrl(), PublicKeyHex(Key.Public));
}

void VersionCheckTest::cleanup()
{
    // The checker is released first, before the sink, server and folder that it may still refer
    // to.
    Checker.reset();
    Sink.reset();
    Server.reset();
    Dir.reset();
}

void VersionCheckTest::WriteIni(const QString& ServerUrl, const std::string& KeyHex)
{
    // Rewrites the whole settings file; the old "Last version check" makes the weekly check due,
    // and KeyHex may be any text, such as "not a key".
    std::ofstream out(S->IniFileName, std::ios::binary | std::ios::trunc);
    out << "[Options]\nRunning=1\n[Files]\nLast version check=2020-01-01\n[Update]\nServer="
        << ServerUrl.toStdString() << "\nPublic key=" << KeyHex << "\n";
}

std::unique_ptr<TVersionChecker> VersionCheckTest::MakeChecker(TVersionCheckLimits Limits)
{
    // The hooks route the checker's exit, save dialog, desktop folder and date to this fixture.
    // ChooseSaveFile records each request, runs InSaveDialog if one is set, and returns
    // SaveAnswer, where an empty string acts as a cancelled dialog.
    TVersionCheckHooks hooks;
    hooks.ExitProgram = [this] { ++ExitCalls; };
    hooks.ChooseSaveFile = [this](const TSaveFileRequest& Request) {
        SaveRequests.append(Request);
        if (InSaveDialog)
            InSaveDialog();
        return SaveAnswer;
    };
    hooks.DesktopFolder = [this] { return Desktop; };
    hooks.Today = [] { return FixedToday; };
    return std::make_unique<TVersionChecker>(*S, std::move(hooks), Limits);
}

QByteArray VersionCheckTest::InstallerScript() const
{
    // The script writes its argument count and working folder to a temporary file and then renames
    // it, so the marker appears only when it is complete.
    QByteArray script = "#!/bin/sh\n"
                        "echo \"$# $PWD\" > '"
        + Marker.toUtf8() + ".tmp' && mv '" + Marker.toUtf8() + ".tmp' '" + Marker.toUtf8() + "'\nexit 0\n#";
    // Pads with 'x' to exactly 2048 bytes, so the "<!" of the next line starts the second
    // 2048-byte chunk; the verified download must still accept a body with it there.
    script += QByteArray(2048 - script.size(), 'x');
    script += "<!-- not an HTML page: the test only looks at the body's first bytes -->\n";
    script += QByteArray(1000, '#') + "\n";
    return script;
}

QByteArray VersionCheckTest::OfferFor(const QByteArray& Version, const QByteArray& Installer)
{
    // The offer's two lines: the version, then "sha256=" followed by the 64 hex digits of the
    // installer's SHA-256 digest.
    return Version + "\nsha256=" + QCryptographicHash::hash(Installer, QCryptographicHash::Sha256).toHex()
        + "\n";
}

void VersionCheckTest::ServeVersionFile(const QByteArray& Text, const TKeyPair& Signer)
{
    // The signature is served at the file's path plus ".sig"; Signer decides which key made it.
    Server->Set("/VelotoneVersion.txt", { .Body = Text });
    Server->Set("/VelotoneVersion.txt.sig", { .Body = Signer.Sign(Text) });
}

void VersionCheckTest::ServeInstaller(const QByteArray& Body)
{
    // A complete, consistent release: a signed offer of 1.031 naming Body's digest, Body itself,
    // and Body's signature by Key.
    ServeVersionFile(OfferFor("1.031", Body), Key);
    Server->Set("/VelotoneSetup.run", { .Body = Body });
    Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(Body) });
}

QStringList VersionCheckTest::MessageTexts() const
{
    QStringList texts;
    for (const auto& t : Sink->Texts())
        texts << QString::fromStdString(t);
    return texts;
}

void VersionCheckTest::offerFollowsTheOfferedVersion_data()
{
    // How the version file is served: "signed" by the test's key, "other key", "unsigned" (no
    // signature file), "short signature", or with the status given.
    QTest::addColumn<QString>("signature");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("offered");
    // A well-formed 64-digit digest line; the sink answers No, so nothing is downloaded and the
    // digest need not match any installer.
    const QByteArray digest = "sha256=" + QByteArray(64, 'a');
    // A row is offered only when the file is signed by Key, served with status 200, names a
    // version above 1.030 and carries a well-formed digest line; every other row must stay silent.
    QTest::newRow("1.031 is newer than 1.030") << "signed" << 200 << "1.031\n" + digest + "\n" << true;
    QTest::newRow("CR LF line ends") << "signed" << 200 << "1.031\r\n" + digest + "\r\n" << true;
    QTest::newRow("lines after the second") << "signed" << 200 << "1.031\n" + digest + "\nnotes\n" << true;
    QTest::newRow("1.030 is this version") << "signed" << 200 << "1.030\n" + digest << false;
    QTest::newRow("1.1 reads as 11") << "signed" << 200 << "1.1\n" + digest << false;
    QTest::newRow("no point") << "signed" << 200 << "2\n" + digest << false;
    QTest::newRow("not a number") << "signed" << 200 << "new!\n" + digest << false;
    QTest::newRow("no digest line") << "signed" << 200 << QByteArray("1.031\n") << false;
    QTest::newRow("digest too short") << "signed" << 200 << QByteArray("1.031\nsha256=abcd\n") << false;
    QTest::newRow("unsigned, as before signing") << "unsigned" << 200 << QByteArray("1.031\r\n") << false;
    QTest::newRow("signed by another key") << "other key" << 200 << "1.031\n" + digest << false;
    QTest::newRow("short signature") << "short signature" << 200 << "1.031\n" + digest << false;
    QTest::newRow("empty file") << "signed" << 200 << QByteArray() << false;
    QTest::newRow("HTML page") << "signed" << 200 << QByteArray("<!DOCTYPE html>\n<html>1.031</html>")
                               << false;
    QTest::newRow("missing file") << "signed" << 404 << "1.031\n" + digest << false;
    QTest::newRow("server error") << "signed" << 500 << "1.031\n" + digest << false;
}

void VersionCheckTest::offerFollowsTheOfferedVersion()
{
    QFETCH(QString, signature);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, offered);
    TKeyPair other;
    ServeVersionFile(body, signature == "other key" ? other : Key);
    // Replaces only the version file's entry to set its status; the signature served just before
    // still matches body.
    Server->Set("/VelotoneVersion.txt", { .Status = status, .Body = body });
    // For "unsigned" the signature path answers 404 with an HTML page, and "short signature"
    // serves the valid signature minus its last byte.
    if (signature == "unsigned")
        Server->Set("/VelotoneVersion.txt.sig", { .Status = 404, .Body = "<!DOCTYPE html>" });
    else if (signature == "short signature")
        Server->Set("/VelotoneVersion.txt.sig", { .Body = Key.Sign(body).left(63) });
    // Answering No at the offer ends the check before the save dialog.
    Sink->Answer = TMsgButton::No;
    // Captures the log lines written while it exists, which spans the whole check.
    test::TLogCapture log;
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion(TCheckReason::Weekly));

    if (offered) {
        QCOMPARE(MessageTexts(), QStringList { Offer1031 });
        QCOMPARE(Sink->Messages()[0].Kind, TMsgKind::Confirmation);
        QCOMPARE(Sink->Messages()[0].Buttons, unsigned(MbYes | MbNo));
    } else {
        QCOMPARE(MessageTexts(), QStringList {});
    }
    // A refused offer is logged.
    if (signature != "signed" && status == 200) {
        const std::vector<std::string> lines = log.Lines();
        QVERIFY(std::any_of(lines.begin(), lines.end(), [](const std::string& Line) {
            return Line.starts_with("Version check: the offer is refused")
                || Line.starts_with("Version check: the version file has no signature");
        }));
    }
    QVERIFY(SaveRequests.isEmpty()); // "No" ends the check
    // The version file is read into memory, never written.
    QCOMPARE(QDir(QString::fromStdString(S->UserDataDir)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
        QStringList {});
    QCOMPARE(ExitCalls, 0);
    QCOMPARE(Server->CountOf("/VelotoneSetup.run"), 0);
    // The check date is written even when nothing is offered or the server answers with an error.
    QVERIFY(ReadLastVersionCheck(TIniFile(S->IniFileName)) == FixedToday);
    // Every request bypasses caches and asks for the file as stored.
    QVERIFY(Server->CountOf("/VelotoneVersion.txt") >= 1);
    // Each request, the signature files included, must carry these headers.
    for (const auto& r : Server->Requests()) {
        QCOMPARE(r.Headers.value("cache-control"), QByteArray("no-cache"));
        QCOMPARE(r.Headers.value("pragma"), QByteArray("no-cache"));
        QCOMPARE(r.Headers.value("accept-encoding"), QByteArray("identity")); // byte counts are the file's
        QCOMPARE(r.Headers.value("user-agent"), QByteArray("update_check_tests")); // the program's file name
    }
}

void VersionCheckTest::unreachableServerIsNamedOnlyToTheUserWhoAsked_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("answers");
    // Listening and then closing gives a port on which nothing listens any more, so a connection
    // there is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const QString closedUrl = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    QTest::newRow("nothing listens on the port") << closedUrl << true;
    // An empty server marks the row that uses this test's own server, which takes the request but
    // never answers it.
    QTest::newRow("server never answers") << QString() << false;
    QTest::newRow("not a web address") << QString("ftp://127.0.0.1/") << true;
}

void VersionCheckTest::unreachableServerIsNamedOnlyToTheUserWhoAsked()
{
    QFETCH(QString, server);
    QFETCH(bool, answers);
    if (!answers) {
        Server->Set("/VelotoneVersion.txt", { .NoAnswer = true });
        server = Server->BaseUrl();
    }
    WriteIni(server, PublicKeyHex(Key.Public));
    // A ReachableWaitMs of 300 bounds how long each check waits for a server.
    Checker = MakeChecker({ .ReachableWaitMs = 300 });

    // The weekly check at start-up stays silent.
    QVERIFY(!Checker->CheckForNewVersion(TCheckReason::Weekly));
    QCOMPARE(MessageTexts(), QStringList {});
    // Only the silent server receives a request; the closed port and the ftp address get none.
    QCOMPARE(Server->CountOf("/VelotoneVersion.txt"), answers ? 0 : 1);

    // "Check for new version" says so, naming the server.
    QVERIFY(!Checker->CheckForNewVersion(TCheckReason::UserAsked));
    // Only the user's own request names the server, in a warning, while the weekly check said
    // nothing.
    QCOMPARE(MessageTexts(),
        QStringList { "The update server " + server
            + " cannot be reached. Check the network connection, or the \"Server\" setting in section "
              "[Update] of the settings file." });
    QCOMPARE(Sink->Messages()[0].Kind, TMsgKind::Warning);
    QCOMPARE(ExitCalls, 0);
    QVERIFY(!Checker->Running());
    // The date is written even though no server was reached.
    QVERIFY(ReadLastVersionCheck(TIniFile(S->IniFileName)) == FixedToday);
}

// Servers that never stop sending, send a byte at a time, or send the program elsewhere: each
// transfer ends by its size limit or its deadline, a redirect to another server is not followed,
// and nothing is offered or started. The test's servers stop by themselves after a bound.
void VersionCheckTest::hostileServerIsBounded_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("offered"); // the offer reached the user
    QTest::addColumn<bool>("cutOff"); // the client hung up before the server had sent all
    // Version-file faults end before any offer. Streaming and trickling count as cut off, because
    // the client stops before the server runs out; a redirect sends no body to cut.
    for (const char* fault :
        { "version file streams on", "version file trickles", "version file redirects to another server" })
        QTest::newRow(fault) << QString(fault) << false
                             << (QString(fault).contains("redirect") ? false : true);
    // Installer faults come after the offer, so it is shown. Only streaming and trickling count as
    // cut off, because the server counts hang-ups only for those two kinds of answer.
    for (const char* fault : { "installer streams on", "installer trickles", "installer announced too large",
             "installer redirects to another server" })
        QTest::newRow(fault) << QString(fault) << true
                             << (QString(fault).contains("stream") || QString(fault).contains("trickle"));
    // A redirect to a path on the same server is followed and leads to the offer.
    QTest::newRow("same-server redirect is followed") << QString("same-server redirect") << true << false;
}

void VersionCheckTest::hostileServerIsBounded()
{
    QFETCH(QString, fault);
    QFETCH(bool, offered);
    QFETCH(bool, cutOff);
    const QByteArray script = InstallerScript();
    ServeInstaller(script);
    const QByteArray offer = OfferFor("1.031", script);
    // A second server with a complete, validly signed release: any request reaching it would
    // succeed, so the test requires that it receives none.
    TTestHttpServer other;
    other.Set("/VelotoneVersion.txt", { .Body = offer });
    other.Set("/VelotoneVersion.txt.sig", { .Body = Key.Sign(offer) });
    other.Set("/VelotoneSetup.run", { .Body = script });
    other.Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(script) });
    const QByteArray elsewhere = other.BaseUrl().toUtf8();
    TVersionCheckLimits limits;
    // With a 1 MB limit, the "announced too large" body of 2 MB plus the script is over it; since
    // SendBytes is 0, only its Content-Length tells the client.
    limits.MaxInstallerBytes = 1 << 20;
    // 64 MB, so a client that read the stream to its end would push BytesStreamed far past the
    // half that is checked below.
    constexpr qint64 Endless = qint64 { 64 } << 20; // far beyond every limit
    if (fault == "version file streams on") {
        Server->Set("/VelotoneVersion.txt", { .Body = offer, .StreamBytes = Endless });
    } else if (fault == "version file trickles") {
        // The offer is 78 bytes ("1.031", "sha256=", 64 digits and two line ends), which at 50 ms
        // a byte takes about 3.9 s, well past the 500 ms limit.
        Server->Set("/VelotoneVersion.txt", { .Body = offer, .TrickleMs = 50 });
        limits.SmallTransferMs = 500;
    } else if (fault == "version file redirects to another server") {
        Server->Set(
            "/VelotoneVersion.txt", { .Status = 302, .Location = elsewhere + "/VelotoneVersion.txt" });
    } else if (fault == "installer streams on") {
        Server->Set("/VelotoneSetup.run", { .Body = script, .StreamBytes = Endless });
    } else if (fault == "installer trickles") {
        // The script is over 3000 bytes, which at 50 ms a byte takes over 150 s, against a limit
        // of 500 ms.
        Server->Set("/VelotoneSetup.run", { .Body = script, .TrickleMs = 50 });
        limits.InstallerTransferMs = 500;
    } else if (fault == "installer announced too large") {
        Server->Set("/VelotoneSetup.run",
            { .Body = script + QByteArray(2 << 20, '#'), .SendBytes = 0, .Stall = true });
    } else if (fault == "installer redirects to another server") {
        Server->Set("/VelotoneSetup.run", { .Status = 307, .Location = elsewhere + "/VelotoneSetup.run" });
    } else if (fault == "same-server redirect") {
        // The Location is a relative path on the same server, which serves the offer there.
        Server->Set("/VelotoneVersion.txt", { .Status = 301, .Location = "/releases/VelotoneVersion.txt" });
        Server->Set("/releases/VelotoneVersion.txt", { .Body = offer });
    }
    Sink->Answer = TMsgButton::Yes; // the offer; the success message then takes Cancel's place: OK is first
    // An empty save answer ends the same-server case at the dialog, so the offer is the only
    // message and nothing is downloaded.
    SaveAnswer = fault == "same-server redirect" ? QString() : Dest;
    Checker = MakeChecker(limits);

    QVERIFY(!Checker->CheckForNewVersion(TCheckReason::Weekly));

    QCOMPARE(other.Requests().size(), 0);
    // value(0) gives an empty string when no message came, which counts as no offer.
    QCOMPARE(MessageTexts().value(0) == Offer1031, offered);
    if (offered && fault != "same-server redirect")
        QCOMPARE(MessageTexts(), (QStringList { Offer1031, "Error in file download" }));
    if (!offered)
        QCOMPARE(MessageTexts(), QStringList {});
    if (cutOff)
        QTRY_VERIFY(Server->ClientHangUps() > 0); // the server notices when its loop runs
    else
        QCOMPARE(Server->ClientHangUps(), 0);
    // The client stopped reading long before the stream ran out.
    QVERIFY(Server->BytesStreamed() < Endless / 2);
    // QDir::Hidden also lists hidden files, so no partial download may be left behind either.
    QCOMPARE(QDir(Desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList {});
    QCOMPARE(ExitCalls, 0);
    QVERIFY(!QFile::exists(Marker));
}

void VersionCheckTest::lastVersionCheckIsWrittenAsToday()
{
    // Without a Today hook the local date is written.
    TVersionCheckHooks hooks;
    // Only ExitProgram is set, so the checker has no Today hook and uses the local date.
    hooks.ExitProgram = [this] { ++ExitCalls; };
    WriteIni("http://127.0.0.1:1", PublicKeyHex(Key.Public));
    TVersionChecker checker(*S, std::move(hooks), { .ReachableWaitMs = 300 });
    const year_month_day before = LocalToday();
    QVERIFY(!checker.CheckForNewVersion());
    const auto written = ReadLastVersionCheck(TIniFile(S->IniFileName));
    // The check may run across midnight, so either the date before it or the date after it is
    // accepted.
    QVERIFY(written == before || written == LocalToday());
    // A week later the start-up rule runs the check again, not before.
    QVERIFY(!VersionCheckDue(written, sys_days(*written) + days(6)));
    QVERIFY(VersionCheckDue(written, sys_days(*written) + days(7)));
}

void VersionCheckTest::verifiedInstallerIsStartedAndTheProgramEnds()
{
    const QByteArray script = InstallerScript();
    // The "<!" at offset 2048 shows that the padding put it where intended.
    QCOMPARE(script.mid(2048, 2), QByteArray("<!"));
    ServeInstaller(script);
    bool formShown = false;
    TTestResponse installer { .Body = script };
    // Runs when the installer request reaches the server, while the download is under way: it
    // looks for a visible "Downloading" window with its line and records whether that window stays
    // on top.
    installer.OnRequest = [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* label = w->findChild<QLabel*>();
            if (w->isVisible() && w->windowTitle() == "Downloading" && label
                && label->text() == "Downloading file ... please wait ....")
                formShown = (w->windowFlags() & Qt::WindowStaysOnTopHint) != 0;
        }
    };
    Server->Set("/VelotoneSetup.run", installer);
    Checker = MakeChecker();

    // True here, where the installer is verified, the user answers OK and the exit hook then runs
    // once.
    QVERIFY(Checker->CheckForNewVersion());

    QCOMPARE(ExitCalls, 1);
    QVERIFY(!Checker->Running());
    QVERIFY(formShown);
    QCOMPARE(MessageTexts(),
        (QStringList { Offer1031,
            "Downloaded the file 'VelotoneSetup.run' successfully to the folder you have chosen.\n"
            "Press OK to exit Velotone now and let the installer install the new version.\n"
            "Press Cancel to continue working with Velotone. You can install the update\n"
            "yourself later by running the setup program 'VelotoneSetup.run'." }));
    QCOMPARE(Sink->Messages()[1].Kind, TMsgKind::Information);
    QCOMPARE(Sink->Messages()[1].Buttons, unsigned(MbOk | MbCancel));
    // One save dialog, with its title, filter, starting folder (the desktop) and suggested file
    // name.
    QCOMPARE(SaveRequests.size(), 1);
    QCOMPARE(SaveRequests[0].Title, QString("Select where to save the file"));
    QCOMPARE(SaveRequests[0].Filter, QString("*.run"));
    QCOMPARE(SaveRequests[0].Folder, Desktop);
    QCOMPARE(SaveRequests[0].FileName, QString("VelotoneSetup.run"));

    QCOMPARE(ReadAll(Dest), script);
    // After OK the saved file is executable by its owner, and no ".part" file is left.
    QVERIFY(QFile::permissions(Dest) & QFileDevice::ExeOwner);
    QVERIFY(!QFile::exists(Dest + ".part"));
    // The installer runs on its own, so the test waits up to 20 s for the marker it writes.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Marker), 20000);
    // No arguments, started in its own folder.
    QCOMPARE(ReadAll(Marker).trimmed(), ("0 " + Desktop).toUtf8());
    QVERIFY(ReadLastVersionCheck(TIniFile(S->IniFileName)) == FixedToday);
}

void VersionCheckTest::badInstallerGivesDownloadErrorAndLeavesNoFile_data()
{
    QTest::addColumn<QString>("fault");
    // Each row spoils one part of an otherwise valid release. All rows except the key-setting one
    // get the offer and then "Error in file download", and no row leaves a file or runs the
    // installer.
    for (const char* fault : { "tampered", "no signature", "short signature", "another key's signature",
             "signature is an error page", "HTML page", "server error", "body cut short", "download stalls",
             "empty installer", "unknown key setting", "older signed installer (rollback)",
             "digest of another installer" })
        QTest::newRow(fault) << QString(fault);
}

void VersionCheckTest::badInstallerGivesDownloadErrorAndLeavesNoFile()
{
    QFETCH(QString, fault);
    const QByteArray script = InstallerScript();
    ServeInstaller(script);
    TVersionCheckLimits times;
    if (fault == "tampered") {
        QByteArray changed = script;
        // One changed byte breaks both the installer's signature and the digest named in the
        // offer.
        changed[100] = 'Y';
        Server->Set("/VelotoneSetup.run", { .Body = changed });
    } else if (fault == "no signature") {
        Server->Set("/VelotoneSetup.run.sig", { .Status = 404, .Body = "" });
    } else if (fault == "short signature") {
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(script).left(63) });
    } else if (fault == "another key's signature") {
        TKeyPair other;
        Server->Set("/VelotoneSetup.run.sig", { .Body = other.Sign(script) });
    } else if (fault == "signature is an error page") {
        // A 500 status is refused even though its body is a valid signature.
        Server->Set("/VelotoneSetup.run.sig", { .Status = 500, .Body = Key.Sign(script) });
    } else if (fault == "HTML page") {
        const QByteArray page = "<!DOCTYPE html><html><body>Moved</body></html>";
        // The page is validly signed, yet its digest differs from the one the offer names.
        Server->Set("/VelotoneSetup.run", { .Body = page });
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(page) });
    } else if (fault == "server error") {
        Server->Set("/VelotoneSetup.run", { .Status = 500, .Body = script });
    } else if (fault == "body cut short") {
        // 1500 bytes arrive while Content-Length announces the whole script, then the server
        // closes.
        Server->Set("/VelotoneSetup.run", { .Body = script, .SendBytes = 1500 });
    } else if (fault == "download stalls") {
        // After 1500 bytes the connection stays open with no further data, so only the stall
        // timeout ends the transfer.
        Server->Set("/VelotoneSetup.run", { .Body = script, .SendBytes = 1500, .Stall = true });
        times.StallTimeoutMs = 1500; // generous: the other transfers of this check must not trip it
    } else if (fault == "empty installer") {
        // The empty installer is signed and named by a matching offer, and must still be refused.
        Server->Set("/VelotoneSetup.run", { .Body = "" });
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign("") });
        ServeVersionFile(OfferFor("1.031", ""), Key);
    } else if (fault == "unknown key setting") {
        // A "Public key" that cannot be read leaves the release key, which signed neither the offer
        // nor the installer: nothing is offered.
        WriteIni(Server->BaseUrl(), "not a key");
    } else if (fault == "older signed installer (rollback)") {
        // Whoever sits on the way serves an older installer with its own valid signature.
        const QByteArray older = "#!/bin/sh\necho older > '" + Marker.toUtf8() + "'\n";
        // Validly signed by Key, yet not the installer whose digest the signed offer names.
        Server->Set("/VelotoneSetup.run", { .Body = older });
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(older) });
    } else if (fault == "digest of another installer") {
        // The offer names the digest of other bytes, so the served installer does not match it.
        ServeVersionFile(OfferFor("1.031", "something else"), Key);
    }
    Checker = MakeChecker(times);

    QVERIFY(!Checker->CheckForNewVersion());

    if (fault == "unknown key setting") {
        QCOMPARE(MessageTexts(), QStringList {});
    } else {
        QCOMPARE(MessageTexts(), (QStringList { Offer1031, "Error in file download" }));
        // The download error comes as a plain message.
        QCOMPARE(Sink->Messages()[1].Kind, TMsgKind::Plain);
    }
    QCOMPARE(QDir(Desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList {});
    QCOMPARE(ExitCalls, 0);
    QVERIFY(!QFile::exists(Marker));
}

void VersionCheckTest::failedDownloadKeepsTheFileTheUserChoseToReplace()
{
    // Creates Dest and then writes content that the failed download must leave untouched.
    QVERIFY(QFile(Dest).open(QIODevice::WriteOnly));
    QFile old(Dest);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the previous installer");
    old.close();
    ServeInstaller(InstallerScript());
    // A missing installer signature makes the download fail after the user has chosen Dest.
    Server->Set("/VelotoneSetup.run.sig", { .Status = 404 });
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts().value(1), QString("Error in file download"));
    QCOMPARE(ReadAll(Dest), QByteArray("the previous installer"));
}

void VersionCheckTest::cancelAtTheSuccessMessageKeepsTheVerifiedFile()
{
    const QByteArray script = InstallerScript();
    ServeInstaller(script);
    Sink->Answer = TMsgButton::Cancel; // the offer has no Cancel and gets its first button, Yes
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts().size(), 2);
    QCOMPARE(ReadAll(Dest), script);
    // After Cancel the file stays but is not made executable, and the program keeps running.
    QVERIFY(!(QFile::permissions(Dest) & QFileDevice::ExeOwner));
    QCOMPARE(ExitCalls, 0);
    QVERIFY(!QFile::exists(Marker));
}

void VersionCheckTest::cancelledSaveDialogDownloadsNothing()
{
    ServeInstaller(InstallerScript());
    SaveAnswer.clear();
    QVERIFY(QDir(Desktop).removeRecursively()); // no desktop folder: the dialog starts in the per-user folder
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts(), QStringList { Offer1031 });
    QCOMPARE(SaveRequests.size(), 1);
    QCOMPARE(SaveRequests[0].Folder, QString::fromStdString(S->UserDataDir));
    // A cancelled dialog means the installer is never requested.
    QCOMPARE(Server->CountOf("/VelotoneSetup.run"), 0);
    QCOMPARE(ExitCalls, 0);
}

void VersionCheckTest::installerThatCannotStartIsReportedAndTheProgramStays()
{
    // The interpreter line names a path that does not exist, so the verified installer cannot
    // start; the third message is the error, and Dest is kept.
    ServeInstaller("#!/nonexistent/interpreter\n");
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts().size(), 3);
    QCOMPARE(MessageTexts()[2], "The installer '" + Dest + "' could not be started.");
    QCOMPARE(Sink->Messages()[2].Kind, TMsgKind::Error);
    QCOMPARE(ExitCalls, 0);
    QVERIFY(QFile::exists(Dest));
}

void VersionCheckTest::checkCannotBeReentered()
{
    ServeInstaller(InstallerScript());
    SaveAnswer.clear();
    Checker = MakeChecker();
    bool running = false;
    bool secondResult = true;
    // Runs inside the first check's save dialog: the checker reports that it is running, and a
    // second check returns false without adding a message or a save request.
    InSaveDialog = [&] {
        running = Checker->Running();
        secondResult = Checker->CheckForNewVersion();
    };

    QVERIFY(!Checker->CheckForNewVersion());

    QVERIFY(running);
    QVERIFY(!secondResult);
    QCOMPARE(MessageTexts(), QStringList { Offer1031 });
    QCOMPARE(SaveRequests.size(), 1);
    QVERIFY(!Checker->Running());
}

void VersionCheckTest::exitDuringADownloadWaitsForTheCancelledCheck()
{
    const QByteArray script = InstallerScript();
    ServeInstaller(script);
    Checker = MakeChecker();
    int exitRequests = 0;
    bool runningAtExit = true;
    // Sends 1000 bytes and then stalls, so the download is under way when the exit request
    // arrives.
    TTestResponse installer { .Body = script, .SendBytes = 1000, .Stall = true };
    installer.OnRequest = [&] {
        // Exit from the tray while the installer downloads.
        Checker->CancelAndThen([&] {
            ++exitRequests;
            runningAtExit = Checker->Running();
        });
        QCOMPARE(exitRequests, 0);
    };
    Server->Set("/VelotoneSetup.run", installer);

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(exitRequests, 1);
    QVERIFY(!runningAtExit);
    QCOMPARE(MessageTexts(), QStringList { Offer1031 }); // no error: the user asked to leave
    QCOMPARE(QDir(Desktop).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList {});
    QCOMPARE(ExitCalls, 0);

    // Without a check running, the exit goes ahead at once.
    Checker->CancelAndThen([&] { ++exitRequests; });
    QCOMPARE(exitRequests, 2);
}

void VersionCheckTest::withoutPerUserFolderTheSaveDialogStartsAtHome()
{
    // With no per-user folder and no desktop folder, the save dialog starts in the home folder.
    S->UserDataDir.clear();
    QVERIFY(QDir(Desktop).removeRecursively());
    ServeInstaller(InstallerScript());
    SaveAnswer.clear();
    Checker = MakeChecker();

    QVERIFY(!Checker->CheckForNewVersion());

    QCOMPARE(MessageTexts(), QStringList { Offer1031 });
    QCOMPARE(SaveRequests.value(0).Folder, QDir::homePath());
}

QTEST_MAIN(VersionCheckTest)
#include "VersionCheckTest.moc"
