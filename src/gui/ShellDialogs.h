#pragma once
// Where the dialogs come into the main window: the setup dialog "Setup and Options" with its
// default-SoundFont chooser, the About box and the version check. The program block creates them
// after the main window through a factory (DesktopDialogs.h gives the program's own); tests pass
// a recorder of their own instead.
// Thread: [main].

#include <functional>
#include <memory>

#include <QString>

#include "app/AppBackends.h"
#include "common/Settings.h"

namespace velotone {

class TAppSession;
class TMainForm;

// What the dialogs work on. All of it outlives the dialogs.
struct TShellContext {
    TAppSession& Session; // settings file, default SoundFont, override table, devices, engine
    TSettings& Settings;
    TMainForm& MainForm; // ShowPreset, the latency control, the "Play" button, Exit
    const TAppBackends& Backends; // the wave output devices for the test tone
};

class TShellDialogs {
public:
    virtual ~TShellDialogs() = default;

    // "Options": shows the setup dialog modally. The window stops the engine before and starts
    // it again after, whether the dialog ended with OK or not.
    virtual void ShowSetup() = 0;
    virtual bool SetupVisible() const = 0;
    virtual void RaiseSetup() = 0;

    // The setup dialog's default-SoundFont chooser; the start-up sequence asks it while the
    // default SoundFont is missing. It sets Settings.DefaultSoundFont, replaces the session's
    // default SoundFont (TAppSession::ChangeDefaultSoundFont) and writes "Default SoundFont".
    virtual void ChooseDefaultSoundFont() = 0;

    // "About" of the tray menu.
    virtual void ShowAbout() = 0;

    // The weekly version check of the start-up sequence (silent when the server cannot be
    // reached); true when the program is ending for an update.
    virtual bool CheckForNewVersion() { return false; }
    // Whether a version check runs now (from the start-up sequence, the About box or the setup
    // dialog).
    virtual bool VersionCheckRunning() const { return false; }
    // Cancels the running check and calls Then once it has ended; at once when none runs.
    // By value: the override keeps it until the check has ended.
    virtual void CancelVersionCheckAndThen(
        std::function<void()> Then) // NOLINT(performance-unnecessary-value-param)
    {
        if (Then)
            Then();
    }

    // The main window's latency control moved to NumBuffers; Text is its label ("90 ms"): the
    // setup dialog's latency control and label follow.
    virtual void LatencyChanged(int NumBuffers, const QString& Text)
    {
        (void)NumBuffers;
        (void)Text;
    }
};

using TShellDialogsFactory = std::function<std::unique_ptr<TShellDialogs>(TShellContext& Context)>;

} // namespace velotone
