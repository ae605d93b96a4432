// The main window with the program's own dialogs on Qt's offscreen platform, over a real session
// with fake devices: "Options" runs "Setup and Options" with the engine stopped and restarts it
// after OK or Esc, the latency controls of the window and the dialog follow each other, the
// start-up sequence asks the dialog's chooser for a missing default SoundFont, and the one version
// checker (against a small HTTP server on 127.0.0.1) is cancelled by Exit and ends the program as
// Exit does when its installer starts.

#include <algorithm>
#include <filesystem>
#include <functional>

#include <sodium.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include "TestHttpServer.h"
#include "app/AppFixture.h"
#include "engine/EngineState.h"
#include "gui/DesktopDialogs.h"
#include "gui/MainForm.h"
#include "gui/TracksInfoGrid.h"
#include "gui/dialogs/Presets.h"
#include "gui/dialogs/SetupForm.h"
#include "gui/dialogs/Sf2Override.h"
#include "gui/update/AboutForm.h"
#include "settings/IniFile.h"
#include "settings/OverrideFile.h"
#include "settings/OverrideTable.h"
#include "support/TestSupport.h"
#include "update/UpdateSettings.h"

using namespace velotone;
namespace fs = std::filesystem;

namespace {

// Acts on the modal windows as they come up, one step each, from the event loop (the window's
// commands wait in their dialogs meanwhile). A step returns false to wait for another window.
class TModalScript : public QObject {
public:
    using TStep = std::function<bool(QWidget* Modal)>;

    TModalScript()
    {
        connect(&Timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (Steps.empty() || !modal || modal == Last)
                return;
            if (Steps.front()(modal)) {
                Last = modal;
                Steps.erase(Steps.begin());
            }
        });
        Timer.start(20);
    }
    void Then(TStep Step) { Steps.push_back(std::move(Step)); }
    bool Done() const { return Steps.empty(); }

private:
    QTimer Timer;
    std::vector<TStep> Steps;
    QWidget* Last = nullptr;
};

// A click that runs after the step has returned (the click may wait in a dialog of its own).
void ClickLater(QAbstractButton* Button)
{
    QVERIFY(Button);
    QTimer::singleShot(0, Button, [Button] { Button->click(); });
}

// Accepts a file dialog titled Title with the file Path typed into its name field, as a person
// does. selectFile alone is not enough: it leaves the field as it stands once the field has the
// focus (which comes at some point after the dialog shows), and the dialog then opens the name it
// proposed, or answers "File not found" in a message box of its own. The step waits until the
// dialog would open Path.
TModalScript::TStep ChooseFile(const QString& Title, const QString& Path)
{
    return [Title, Path](QWidget* Modal) {
        auto* dialog = qobject_cast<QFileDialog*>(Modal);
        if (!dialog || dialog->windowTitle() != Title)
            return false;
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (!name)
            qFatal("the file dialog has no name field");
        dialog->selectFile(Path);
        name->setText(Path);
        if (dialog->selectedFiles() != QStringList { Path })
            return false; // tried again on the next tick
        QTimer::singleShot(0, dialog, [dialog] { QMetaObject::invokeMethod(dialog, "accept"); });
        return true;
    };
}

struct TKeyPair {
    TPublicKey Public {};
    unsigned char Secret[crypto_sign_SECRETKEYBYTES] {};
    TKeyPair() { crypto_sign_keypair(Public.data(), Secret); }
    ~TKeyPair() { sodium_memzero(Secret, sizeof Secret); }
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

class DesktopDialogsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::TTempDir> Dir;
    std::unique_ptr<test::TRecordingMessageSink> Messages;
    std::unique_ptr<test::TLogCapture> LogLines;
    std::unique_ptr<test::TTestHttpServer> Server;
    std::unique_ptr<TSettings> Settings;
    TAppOptions Options;
    TAppBackends Backends;
    std::unique_ptr<TAppSession> Session;
    std::unique_ptr<TMainForm> Form;
    std::unique_ptr<TShellContext> Context;
    std::unique_ptr<TShellDialogs> Dialogs;
    TKeyPair Key;

    fs::path SoundFont() const { return *Dir / "default.sf2"; }
    fs::path Ini() const { return *Dir / "config" / "Orvalis" / "Velotone.ini"; }
    QString Marker() const { return QString::fromStdString((*Dir / "installer-ran").string()); }

    // Settings of a program that ran this version before, with autostart off; the update server
    // is the test's, and the last check LastCheck.
    std::string SettingsText(const std::string& DefaultSoundFont, const std::string& LastCheck,
        const std::string& Options = "") const
    {
        return "[Options]\nMidiInputPort0=0\n" + Options + "[Files]\nDefault SoundFont=" + DefaultSoundFont
            + "\nCurrent version=1.030\nLast version check=" + LastCheck + "\n[Update]\nServer="
            + Server->BaseUrl().toStdString() + "\nPublic key=" + PublicKeyHex(Key.Public) + "\n";
    }
    std::string QuietSettings() const { return SettingsText(SoundFont().string(), "2999-01-01"); }

    // The program block up to the start-up sequence, with the program's own dialogs.
    void Create(const std::string& SettingsFile)
    {
        test::WriteTextFile(Ini(), SettingsFile);
        Settings = std::make_unique<TSettings>();
        Backends = test::FakeBackends({});
        TAppEnvironment env;
        env.Folders = { (*Dir / "program").string(), (*Dir / "config").string() };
        env.SystemSoundFont = (*Dir / "none.sf2").string();
        Session = std::make_unique<TAppSession>(*Settings, Options, Backends, env);
        Form = std::make_unique<TMainForm>(*Session, *Settings);
        QVERIFY(Form->Created());
        Session->LoadOverrideTable();
        QVERIFY(Session->PrepareSetup());
        Form->ShowLatency();
        Context = std::make_unique<TShellContext>(TShellContext { *Session, *Settings, *Form, Backends });
        Dialogs = MakeDesktopDialogs(*Context);
        Form->SetDialogs(Dialogs.get());
    }

    void Open(const std::string& SettingsFile)
    {
        Create(SettingsFile);
        QVERIFY(Form->RunStartup());
    }

    TSetupForm& Setup() { return *Form->findChild<TSetupForm*>(); }
    std::string IniValue(const char* Section, const char* Key) const
    {
        return TIniFile(Ini().string()).ReadString(Section, Key, "(absent)");
    }

    // The version file offers 1.031; the installer leaves a marker when it runs.
    void ServeUpdate()
    {
        const QByteArray installer = "#!/bin/sh\necho ran > '" + Marker().toUtf8() + "'\n";
        const QByteArray offer = "1.031\nsha256="
            + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() + "\n";
        Server->Set("/VelotoneVersion.txt", { .Body = offer });
        Server->Set("/VelotoneVersion.txt.sig", { .Body = Key.Sign(offer) });
        Server->Set("/VelotoneSetup.run", { .Body = installer });
        Server->Set("/VelotoneSetup.run.sig", { .Body = Key.Sign(installer) });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        for (const char* name : { "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY" })
            qunsetenv(name);
    }

    void init()
    {
        Dir = std::make_unique<test::TTempDir>();
        Messages = std::make_unique<test::TRecordingMessageSink>();
        LogLines = std::make_unique<test::TLogCapture>();
        Server = std::make_unique<test::TTestHttpServer>();
        Options = {};
        test::WriteToneSoundFont(SoundFont());
    }

    void cleanup()
    {
        if (Form) {
            Form->Exit();
            Form->SetDialogs(nullptr);
        }
        Dialogs.reset();
        Context.reset();
        Form.reset();
        Session.reset();
        Server.reset();
        LogLines.reset();
        Messages.reset();
        Dir.reset();
    }

    // "Options" while playing: the dialog is shown with the engine asleep, and the engine plays
    // again whether it closed with OK (which writes the change) or with Esc (which writes nothing).
    void optionsStopsTheEngineWhileTheSetupDialogIsOpen_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("OK") << true;
        QTest::newRow("Esc") << false;
    }
    void optionsStopsTheEngineWhileTheSetupDialogIsOpen()
    {
        QFETCH(bool, ok);
        Open(QuietSettings());
        Form->TogglePlaying();
        QVERIFY(Form->Running());

        bool runningWhileShown = true;
        QString captionWhileShown;
        TModalScript script;
        script.Then([&](QWidget* Modal) {
            auto* setup = qobject_cast<TSetupForm*>(Modal);
            if (!setup)
                return false;
            runningWhileShown = Form->Running();
            captionWhileShown = Form->windowTitle();
            setup->findChild<QCheckBox*>("cbOverlappingNotes")->click();
            if (ok)
                ClickLater(setup->findChild<QPushButton*>("btnOK"));
            else
                QTimer::singleShot(0, setup, [setup] { QTest::keyClick(setup, Qt::Key_Escape); });
            return true;
        });
        Form->OpenSetup();
        QVERIFY(script.Done());
        QVERIFY(!runningWhileShown);
        QCOMPARE(captionWhileShown, QString("Velotone (V. 1.030) - Sleeping"));
        QVERIFY(Form->Running());
        QCOMPARE(Form->windowTitle(), QString("Velotone (V. 1.030) - Playing"));
        QCOMPARE(IniValue("Options", "Turn off overlapping notes"), std::string(ok ? "0" : "(absent)"));
    }

    // Either latency control moves the other, and both labels say the same; a new block length
    // keeps the latency in milliseconds (6 x 15 ms become 3 x 30 ms).
    void latencyControlsStayInStep()
    {
        Open(QuietSettings());
        auto* dialogBar = Setup().findChild<QSlider*>("tbLatency");
        auto* dialogLabel = Setup().findChild<QLabel*>("laLatency");
        auto* blockLength = Setup().findChild<QComboBox*>("cbSmallBuf");
        QCOMPARE(dialogBar->value(), 6);
        QCOMPARE(dialogLabel->text(), QString("90 ms"));
        QCOMPARE(Form->LatencyLabel->text(), QString("90 ms"));

        Form->LatencySlider->setValue(9);
        QCOMPARE(dialogBar->value(), 9);
        QCOMPARE(dialogLabel->text(), QString("135 ms"));

        dialogBar->setValue(4);
        QCOMPARE(Form->LatencySlider->value(), 4);
        QCOMPARE(Form->LatencyLabel->text(), QString("60 ms"));

        dialogBar->setValue(6);
        blockLength->setCurrentIndex(4); // 30 ms
        QCOMPARE(dialogBar->value(), 3);
        QCOMPARE(Form->LatencySlider->value(), 3);
        QCOMPARE(dialogLabel->text(), QString("90 ms"));
        QCOMPARE(Form->LatencyLabel->text(), QString("90 ms"));
        QCOMPARE(int(Settings->NumBuffers.load()), 3);

        blockLength->setCurrentIndex(1); // 12 ms: 3 x 30 / 12 = 7 buffers
        QCOMPARE(Form->LatencySlider->value(), 7);
        QCOMPARE(Form->LatencyLabel->text(), QString("84 ms"));
    }

    // Edits in the override dialog reach the engine at once: the loader opens the SoundFont a row
    // was just given, and the files of an imported table, before any program change asks for them.
    void overrideEditsHaveTheLoaderOpenTheFilesAtOnce()
    {
        Open(QuietSettings());
        Form->TogglePlaying();
        QVERIFY(Form->Running());
        TEngine& engine = Session->Synth()->Engine();
        auto* overrides = Form->findChild<TSf2OverrideForm*>();
        QVERIFY(overrides);
        const auto opened = [&engine] {
            engine.Loader.WaitIdle();
            return engine.OverrideFonts.Count();
        };
        QCOMPARE(opened(), size_t(0));

        const fs::path other = *Dir / "other.sf2";
        test::WriteToneSoundFont(other);
        TModalScript assign;
        assign.Then(
            ChooseFile("Assign sound source file to program/preset", QString::fromStdString(other.string())));
        overrides->Grid().setCurrentCell(5, 1);
        emit overrides->Grid().cellDoubleClicked(5, 1);
        QVERIFY(assign.Done());
        QCOMPARE(QString::fromStdString(Session->OverrideTable().Row(5).Path),
            QString::fromStdString(other.string()));
        QCOMPARE(opened(), size_t(1));

        // A table exported elsewhere, naming a third file.
        const fs::path third = *Dir / "third.sf2";
        test::WriteToneSoundFont(third);
        const fs::path exported = *Dir / "exported.txt";
        {
            TOverrideTable table;
            ROverrideRow row;
            row.Path = third.string();
            row.FileName = "third.sf2";
            row.PresetName = "Tone";
            row.VolumeText = "0";
            row.OverrideEntry = { 1, 0, 0 };
            table.SetRow(7, row);
            QVERIFY(SaveOverrides(table, TIniFile(exported.string())));
        }
        TModalScript import;
        import.Then(ChooseFile("Save file", QString::fromStdString(exported.string())));
        overrides->findChild<QPushButton*>("btnImport")->click();
        QVERIFY(import.Done());
        QCOMPARE(QString::fromStdString(Session->OverrideTable().Row(7).Path),
            QString::fromStdString(third.string()));
        QCOMPARE(opened(), size_t(2));
    }

    // Tab moves through each dialog's controls as they stand, top to bottom and left to right.
    void tabOrderFollowsTheLayout()
    {
        Open(QuietSettings());
        const auto chain = [](QWidget* Dialog) {
            QStringList names;
            for (QWidget* w = Dialog->nextInFocusChain(); w && w != Dialog; w = w->nextInFocusChain())
                if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty())
                    names << w->objectName();
            return names;
        };
        const auto inOrder = [](const QStringList& Chain, const QStringList& Expected) {
            qsizetype at = -1;
            for (const QString& name : Expected) {
                const qsizetype next = Chain.indexOf(name, at + 1);
                if (next < 0)
                    return false;
                at = next;
            }
            return true;
        };
        const QStringList setup = chain(&Setup());
        QVERIFY2(
            inOrder(setup,
                { "ListBox1", "cbUseASIO", "clbASIODrivers", "btnASIODetails", "ChannelBox", "cbSmallBuf",
                    "btnTestPlayback", "btnBufferHint", "tbLatency", "ListBox3", "btnDefaultSoundfont",
                    "cbPreload", "btnSf2Overrides", "tbOutputVolume", "tbMaxPolyphony", "cbOverlappingNotes",
                    "cbMaxNoteLength", "cbRenderThreads", "cbStartup", "btnGetVersion", "btnOK" }),
            qPrintable(setup.join(' ')));
        auto* overrides = Form->findChild<TSf2OverrideForm*>();
        const QStringList table = chain(overrides);
        QVERIFY2(inOrder(table,
                     { "btnSF2File", "btnPreset", "btnVolume", "sgDefaultOverride", "btnClearRow",
                         "btnImport", "btnExport", "btnOK", "btnCancel" }),
            qPrintable(table.join(' ')));
        const QStringList presets = chain(&overrides->PresetsDialog());
        QVERIFY2(inOrder(presets, { "ListBox", "cbSortByName", "btnCancel" }), qPrintable(presets.join(' ')));
    }

    // Without a usable default SoundFont the start-up sequence opens the setup dialog's chooser;
    // the file chosen there is kept, written and shown in the grid.
    void startUpAsksTheSetupDialogsChooser()
    {
        Create(SettingsText((*Dir / "gone.sf2").string(), "2999-01-01"));
        TModalScript script;
        script.Then(ChooseFile("Select default soundfont", QString::fromStdString(SoundFont().string())));
        QVERIFY(Form->RunStartup());
        QVERIFY(script.Done());
        QCOMPARE(Settings->DefaultSoundFont, SoundFont().string());
        QCOMPARE(IniValue("Files", "Default SoundFont"), SoundFont().string());
        QVERIFY(Session->DefaultSoundFont());
        QCOMPARE(Form->TracksInfoGrid->Text(1, TTracksInfoGrid::ColPreset), QString("Tone"));
        QVERIFY(Messages->Texts().empty());
    }

    // The weekly check runs beside the engine: with autostart on, the engine plays before the
    // server is even asked, however slowly it answers. Exit (the tray's, SIGTERM's) while the check
    // waits for the server cancels it, and the program ends as Exit does once it has.
    void weeklyCheckRunsBesideThePlayingEngineAndExitCancelsIt()
    {
        std::optional<bool> playingWhenAsked;
        test::TTestResponse slow { .Body = "1.031\n", .TrickleMs = 500 }; // a byte every half second
        slow.OnRequest = [&] {
            if (!playingWhenAsked)
                playingWhenAsked = Form->Running();
        };
        Server->Set("/VelotoneVersion.txt", slow);
        Create(SettingsText(SoundFont().string(), "2001-01-01", "Start up=1\n"));
        QVERIFY(Form->RunStartup());
        QVERIFY(Form->Running());
        QTimer exitWhenAsked;
        connect(&exitWhenAsked, &QTimer::timeout, this, [&] {
            if (Server->CountOf("/VelotoneVersion.txt") > 1 && Dialogs->VersionCheckRunning()) {
                exitWhenAsked.stop();
                Form->Tray().ExitItem->trigger();
            }
        });
        exitWhenAsked.start(20);
        QTimer::singleShot(60000, &QCoreApplication::quit); // only if the exit never came
        Form->RunEventLoop();

        QCOMPARE(playingWhenAsked, std::optional<bool>(true));
        QVERIFY(Form->Ended());
        QVERIFY(!Dialogs->VersionCheckRunning());
        const std::vector<std::string> lines = LogLines->Lines();
        const auto at
            = [&](const char* Text) { return std::find(lines.begin(), lines.end(), Text) - lines.begin(); };
        QVERIFY(at("Velotone ON") < at(">> CheckForNewVersion"));
        QVERIFY(at("Version check cancelled") < at("<< CheckForNewVersion"));
        QVERIFY(at("<< CheckForNewVersion") < at("Form destroy"));
        QCOMPARE(LogLines->CountOf("Form destroy"), size_t(1));
        QVERIFY(IniValue("Files", "Last version check") != "2001-01-01");
        QCOMPARE(IniValue("Reveeerb", "Amount"), std::string("50")); // written at the exit
        QVERIFY(Messages->Texts().empty()); // the weekly check is silent
    }

    // "Check for new version" pressed in the About box names the server it cannot reach; the
    // weekly check at start-up says nothing about it.
    void userCheckNamesAnUnreachableServer()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const std::string url = "http://127.0.0.1:" + std::to_string(closed.serverPort());
        closed.close();
        std::string text = SettingsText(SoundFont().string(), "2001-01-01");
        text.replace(text.find(Server->BaseUrl().toStdString()), Server->BaseUrl().size(), url);
        Open(text);
        QTRY_VERIFY(LogLines->Contains("<< CheckForNewVersion")); // the weekly one, beside the engine
        QVERIFY(Messages->Texts().empty());

        TModalScript script;
        script.Then([](QWidget* Modal) {
            if (!qobject_cast<TAboutForm*>(Modal))
                return false;
            ClickLater(Modal->findChild<QPushButton*>("btnGetVersion"));
            return true;
        });
        QTimer closeWhenTold;
        connect(&closeWhenTold, &QTimer::timeout, this, [&] {
            if (Messages->Count() > 0)
                if (auto* box = qobject_cast<TAboutForm*>(QApplication::activeModalWidget()))
                    box->close();
        });
        closeWhenTold.start(20);
        Form->ShowAbout();
        QCOMPARE(Messages->Texts(),
            std::vector<std::string> { "The update server " + url
                + " cannot be reached. Check the network connection, or the \"Server\" setting in section "
                  "[Update] of the settings file." });
        QCOMPARE(Messages->Messages()[0].Kind, TMsgKind::Warning);
        QVERIFY(!Form->Ended());
    }

    // The About box's check, cancelled by Exit from the tray: the box closes and the program ends.
    void exitDuringTheAboutBoxCheckClosesItAndEnds()
    {
        Server->Set("/VelotoneVersion.txt", { .NoAnswer = true });
        Open(QuietSettings());
        TModalScript script;
        script.Then([](QWidget* Modal) {
            if (!qobject_cast<TAboutForm*>(Modal))
                return false;
            ClickLater(Modal->findChild<QPushButton*>("btnGetVersion"));
            return true;
        });
        QTimer exitWhenAsked;
        connect(&exitWhenAsked, &QTimer::timeout, this, [&] {
            if (Dialogs->VersionCheckRunning() && Server->CountOf("/VelotoneVersion.txt") > 0) {
                exitWhenAsked.stop();
                Form->Tray().ExitItem->trigger();
            }
        });
        exitWhenAsked.start(20);
        Form->ShowAbout();
        QVERIFY(Form->Ended());
        const TAboutForm* box = Form->findChild<TAboutForm*>();
        QVERIFY(!box || !box->isVisible());
        QVERIFY(LogLines->Contains("Version check cancelled"));
        QCOMPARE(LogLines->CountOf("Form destroy"), size_t(1));
    }

    // "Check for new version" of the setup dialog: a verified installer starts, and the program
    // leaves as Exit does (the dialog closes, the engine ends, the settings are written).
    void setupDialogsCheckEndsTheProgramForTheInstaller()
    {
        ServeUpdate();
        Open(QuietSettings());
        Form->TogglePlaying();
        Messages->Answer = TMsgButton::Yes; // the offer; the success message takes its first button, OK
        const QString dest = QString::fromStdString((*Dir / "VelotoneSetup.run").string());
        TModalScript script;
        script.Then([](QWidget* Modal) {
            if (!qobject_cast<TSetupForm*>(Modal))
                return false;
            ClickLater(Modal->findChild<QPushButton*>("btnGetVersion"));
            return true;
        });
        script.Then(ChooseFile("Select where to save the file", dest));
        Form->OpenSetup();
        QVERIFY(script.Done());
        QVERIFY(Form->Ended());
        QVERIFY(!Session->Synth() || !Session->Synth()->Started());
        QVERIFY(!Setup().isVisible());
        QTRY_VERIFY(QFile::exists(Marker()));
        QVERIFY(QFile::exists(dest));
        QCOMPARE(Messages->Count(), size_t(2)); // the offer and the success message
        QCOMPARE(LogLines->CountOf("Form destroy"), size_t(1));
        QCOMPARE(IniValue("Reveeerb", "Amount"), std::string("50"));
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    DesktopDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DesktopDialogsTest.moc"
