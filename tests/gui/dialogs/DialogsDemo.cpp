// velotone-dialogs-demo: the three dialogs over a real session with fake devices, behind a
// stand-in window with an "Options" button, for checking them as a person would (under Xvfb,
// over the accessibility bus: dialogs_atspi_check.py). It shows how a window hooks the dialogs
// to its session. Usage: velotone-dialogs-demo WORKDIR (the settings file is made there).

#include <cstdio>
#include <filesystem>

#include <QApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/AppFixture.h"
#include "app/AppSession.h"
#include "audio/file/WaveFileDevice.h"
#include "common/Settings.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/QtMessageSink.h"
#include "gui/dialogs/SetupForm.h"
#include "gui/dialogs/SetupLink.h"
#include "gui/dialogs/Sf2Override.h"
#include "soundfont/Sf2File.h"

using namespace velotone;
namespace fs = std::filesystem;

namespace {

// What a main window writes to hook the setup dialog to its session.
class TSessionLink final : public TSetupLink {
public:
    // Holds the session by reference, so the link must be destroyed before the session; in main it
    // is declared later and so goes first.
    TSessionLink(TAppSession& S, fs::path ToneFile)
        : Session(S)
        , Tone(std::move(ToneFile))
    {
    }
    TDefaultFontChange ChangeDefaultSoundFont(const std::string& Path) override
    {
        return Session.ChangeDefaultSoundFont(Path);
    }
    void PreloadDefaultSoundFont() override
    {
        // Only a loaded default font is asked for its sample data; with none, preloading does
        // nothing.
        if (TSf2Riff* font = Session.DefaultSoundFont())
            font->GetAllRSampleDataWav();
    }
    std::unique_ptr<TWaveOutDevice> CreateWaveOut(int) override
    {
        // The device index is ignored: whichever wave output the dialog picked, the test tone goes
        // to the one file given at construction, paced in real time.
        return std::make_unique<TWaveFileDevice>(Tone.string(), TFilePacing::RealTime);
    }
    std::vector<std::string> SelectCallbackDriver(int Index) override
    {
        TCallbackHost* host = Session.CallbackHost();
        // SetDriverIndex runs before the sign check, so a negative index still reaches the host;
        // the result is empty then, when there is no host, or when the host refuses the index.
        if (!host || !host->SetDriverIndex(Index) || Index < 0)
            return {};
        return host->OutputChannelNames();
    }
    RCallbackHostDetails CallbackDetails() override
    {
        TCallbackHost* host = Session.CallbackHost();
        // Without a callback host the dialog gets default-constructed details.
        return host ? host->Details() : RCallbackHostDetails {};
    }

private:
    TAppSession& Session;
    fs::path Tone;
};

} // namespace

int main(int argc, char** argv)
{
    // QApplication is made before argc is checked, since its constructor takes Qt's own options
    // out of argc and argv.
    QApplication app(argc, argv);
    QApplication::setApplicationName("velotone-dialogs-demo");
    // Exit codes: 2 for a wrong command line, 1 when the session cannot start or play.
    if (argc != 2) {
        std::fprintf(stderr, "usage: velotone-dialogs-demo WORKDIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    fs::create_directories(dir / "program");
    const fs::path soundFont = dir / "tone.sf2";
    test::WriteToneSoundFont(soundFont);
    const fs::path ini = dir / "config" / "Orvalis" / "Velotone.ini";
    // Written only when absent, so settings saved through the dialog survive the next run in the
    // same WORKDIR.
    if (!fs::exists(ini))
        test::WriteTextFile(ini, test::FixtureSettings(soundFont, 0));

    TQtMessageSink messages;
    TSettings settings;
    TAppOptions options;
    test::TFakeSetup fakes;
    fakes.MidiInputs = { "Velotone", "Keyboard" };
    fakes.Drivers = { "JACK" };
    const TAppBackends backends = test::FakeBackends(fakes);
    TAppEnvironment env;
    env.Folders = { (dir / "program").string(), (dir / "config").string() };
    env.SystemSoundFont = (dir / "none.sf2").string();
    TAppSession session(settings, options, backends, env);
    if (!session.Start() || !session.Play())
        return 1;

    QWidget window;
    window.setWindowTitle("Velotone - Playing");
    auto* optionsButton = new QPushButton("Options", &window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(optionsButton);

    TFileDialogSetup openDialog;
    // The third list, the callback drivers, stays empty when the session has no callback host.
    TSetupDevices devices { backends.MidiInputNames(), backends.WaveOutputNames(),
        session.CallbackHost() ? session.CallbackHost()->DriverList() : std::vector<std::string> {} };
    TSessionLink link(session, dir / "tone.wav");
    TSf2OverrideForm overrides(session.OverrideTable(), settings, openDialog, &window);
    TSetupForm setup(settings, devices, link, openDialog, &overrides, &window);
    // The session sleeps while the modal dialog runs, since exec() blocks until it closes; Play
    // afterwards starts it again whatever the dialog did.
    QObject::connect(optionsButton, &QPushButton::clicked, [&] {
        session.Sleep();
        window.setWindowTitle("Velotone - Sleeping");
        setup.exec();
        (void)session.Play(); // a failed start has shown why
        window.setWindowTitle("Velotone - Playing");
    });
    window.show();
    const int status = QApplication::exec();
    // Exit is called only after the event loop has returned, once the window has been closed.
    session.Exit();
    return status;
}
