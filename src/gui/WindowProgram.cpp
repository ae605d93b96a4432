// The desktop program block.
#include "gui/WindowProgram.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QSocketNotifier>

#include "app/DisplayCheck.h"
#include "common/Log.h"
#include "gui/AppIcons.h"
#include "gui/DesktopDialogs.h"
#include "gui/MainForm.h"
#include "gui/dialogs/QtMessageSink.h"

namespace velotone {

namespace {

// While the application object is made, the toolkit ends the process (abort) when the display
// that DISPLAY or WAYLAND_DISPLAY names cannot be reached. Its fatal message becomes our one line
// and the exit status of a missing display; its other messages of that moment go to the log.
std::vector<std::string>* StartMessages = nullptr;

void StartMessageHandler(QtMsgType Type, const QMessageLogContext&, const QString& Text)
{
    if (Type == QtFatalMsg) {
        std::fprintf(stderr, "error: %s\n", NoDisplayMessage);
        std::fflush(stderr);
        std::_Exit(ExitCodeFor(TExitReason::NoDisplay));
    }
    if (StartMessages)
        StartMessages->push_back(Text.toStdString());
}

} // namespace

inline constexpr const char* DesktopFileName = "org.orvalis.Velotone";

int RunWindow(const TAppOptions& Options, const TAppBackends& Backends, TAppEnvironment Env,
    TStopSignal& Stop, TSettings& Settings, const TShellDialogsFactory& MakeDialogs, const char* ProgramName)
{
    // Our own options were read already; Qt sees only the program name.
    int argc = 1;
    char* argv[] = { const_cast<char*>(ProgramName), nullptr };
    std::vector<std::string> startMessages;
    StartMessages = &startMessages;
    const QtMessageHandler toolkitHandler = qInstallMessageHandler(StartMessageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(toolkitHandler);
    StartMessages = nullptr;
    for (const std::string& m : startMessages)
        Log(m);
    QApplication::setApplicationName("Velotone");
    QGuiApplication::setDesktopFileName(DesktopFileName);
    QApplication::setWindowIcon(SvgIcon("velotone"));
    // Hiding to the tray must not end the program; only Exit does.
    QApplication::setQuitOnLastWindowClosed(false);
    Log("Tamsel Starting...");

    TQtMessageSink messages;
    TAppSession session(Settings, Options, Backends, std::move(Env));
    TMainForm form(session, Settings);
    if (const TStep& created = form.Created(); !created)
        return ExitCodeFor(created.Error()); // nothing is written: the settings file is unusable

    // SIGINT and SIGTERM act as Exit: the handler only writes to a pipe that this loop watches.
    QSocketNotifier stopNotifier(Stop.NotifyFd(), QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, &form, [&Stop, &form] {
        LogFmt("Stop requested (signal %d)", Stop.Wait());
        form.Exit();
    });

    // The override dialog loads the override table, the setup dialog reads its settings and
    // lists the devices, then the dialogs themselves come up.
    session.LoadOverrideTable();
    if (const TStep prepared = session.PrepareSetup(); !prepared) {
        form.Exit();
        return ExitCodeFor(prepared.Error());
    }
    form.ShowLatency();
    // The dialogs after the main window: the override dialog, the setup dialog, the presets dialog.
    TShellContext context { session, Settings, form, Backends };
    std::unique_ptr<TShellDialogs> dialogs = MakeDialogs ? MakeDialogs(context) : MakeDesktopDialogs(context);
    form.SetDialogs(dialogs.get());

    if (const TStep started = form.RunStartup(); !started) {
        form.Exit();
        form.SetDialogs(nullptr);
        return ExitCodeFor(started.Error());
    }
    if (!form.Ended())
        form.RunEventLoop();
    form.Exit(); // nothing more when Exit ended the loop
    form.SetDialogs(nullptr);
    return ExitCodeFor(TExitReason::CleanStop);
}

} // namespace velotone
