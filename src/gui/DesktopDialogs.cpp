// The dialogs of the desktop program over its session: what the setup dialog asks of the
// program (TSessionLink), and the dialogs with the version checker (TDesktopDialogs).
#include "gui/DesktopDialogs.h"
#include "audio/CallbackWaveOut.h"

#include <QApplication>

#include "app/AppSession.h"
#include "common/Log.h"
#include "gui/MainForm.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/Presets.h"
#include "gui/dialogs/SetupForm.h"
#include "gui/dialogs/SetupLink.h"
#include "gui/dialogs/Sf2Override.h"
#include "gui/update/AboutForm.h"
#include "gui/update/VersionCheck.h"
#include "soundfont/Sf2File.h"

namespace velotone {

namespace {

// The setup dialog's side of the program: the session's default SoundFont and devices, and the
// main window's controls that follow the dialog.
class TSessionLink final : public TSetupLink {
public:
    explicit TSessionLink(TShellContext& Context)
        : C(Context)
    {
    }

    TDefaultFontChange ChangeDefaultSoundFont(const std::string& Path) override
    {
        return C.Session.ChangeDefaultSoundFont(Path);
    }

    void PreloadDefaultSoundFont() override
    {
        if (TSf2Riff* font = C.Session.DefaultSoundFont())
            font->GetAllRSampleDataWav();
    }

    // The engine is stopped while the dialog is shown, so the tone never shares the device.
    std::unique_ptr<TWaveOutDevice> CreateWaveOut(int Device) override
    {
        return C.Backends.CreateWaveOut ? C.Backends.CreateWaveOut(Device) : nullptr;
    }

    std::unique_ptr<TWaveOutDevice> CreateCallbackWaveOut() override
    {
        TCallbackHost* host = C.Session.CallbackHost();
        if (!host || host->DriverIndex() < 0)
            return nullptr;
        const std::vector<std::string> drivers = host->DriverList();
        const auto index = static_cast<size_t>(host->DriverIndex());
        return std::make_unique<TCallbackWaveOut>(*host, index < drivers.size() ? drivers[index] : "JACK");
    }

    std::vector<std::string> SelectCallbackDriver(int Index) override
    {
        TCallbackHost* host = C.Session.CallbackHost();
        if (!host || !host->SetDriverIndex(Index) || Index < 0)
            return {};
        return host->OutputChannelNames();
    }

    RCallbackHostDetails CallbackDetails() override
    {
        TCallbackHost* host = C.Session.CallbackHost();
        return host ? host->Details() : RCallbackHostDetails {};
    }

    void MidiInputChosen(int Port) override { LogFmt("MIDI input %d chosen", Port); }

    // The dialog has set NumBuffers (and the block length): the window shows them.
    void LatencyChanged(int /*NumBuffers*/, int /*LatencyMs*/) override { C.MainForm.ShowLatency(); }

    void ChannelPresetChanged(int Track) override { C.MainForm.ShowPreset(Track); }

    void NoMidiInput() override { C.MainForm.SetPlayEnabled(false); }

private:
    TShellContext& C;
};

std::vector<std::string> CallbackDrivers(TAppSession& Session)
{
    TCallbackHost* host = Session.CallbackHost();
    return host ? host->DriverList() : std::vector<std::string> {};
}

// The save dialog of the update download: the same file chooser as the other dialogs', over
// whichever dialog is open.
QString ChooseInstallerFile(const TSaveFileRequest& Request)
{
    TFileDialogSetup chooser;
    chooser.Title = Request.Title.toStdString();
    chooser.Filter = (Request.Filter + "|" + Request.Filter).toStdString();
    chooser.DefaultExt = "run";
    chooser.FileName = StdPath(Request.FileName);
    chooser.InitialDir = StdPath(Request.Folder);
    chooser.Save = true;
    const std::optional<std::string> chosen = RunFileDialog(QApplication::activeModalWidget(), chooser);
    return chosen ? QPath(*chosen) : QString();
}

class TDesktopDialogs final : public TShellDialogs {
public:
    explicit TDesktopDialogs(TShellContext& Context)
        : C(Context)
        , Link(Context)
        , Devices { Context.Session.MidiInputNames(),
            Context.Backends.WaveOutputNames ? Context.Backends.WaveOutputNames()
                                             : std::vector<std::string> {},
            CallbackDrivers(Context.Session) }
        , Checker(Context.Settings,
              TVersionCheckHooks {
                  // The check has ended when this runs: the window's Exit closes what is open and
                  // ends the program when the command that ran the check returns.
                  .ExitProgram = [&Form = Context.MainForm] { Form.Exit(); },
                  .ChooseSaveFile = ChooseInstallerFile,
                  .DesktopFolder = {},
                  .Today = {},
                  .DialogParent = nullptr, // the questions are the message sink's boxes
              })
    {
        QWidget* main = &C.MainForm;
        // In the program block's order: the override dialog, the setup dialog, the presets dialog.
        Overrides = std::make_unique<TSf2OverrideForm>(
            C.Session.OverrideTable(), C.Settings, SoundFontFileDialog, main);
        Setup = std::make_unique<TSetupForm>(
            C.Settings, Devices, Link, SoundFontFileDialog, Overrides.get(), main);
        Presets = std::make_unique<TPresetsDlg>(main);
        Overrides->SetPresetsDialog(*Presets);
        QObject::connect(Overrides.get(), &TSf2OverrideForm::TableChanged, main,
            [&Session = C.Session] { Session.OverrideTableChanged(); });
        Setup->SetVersionCheck([this] { Checker.CheckForNewVersion(); });
    }

    void ShowSetup() override { Setup->exec(); }
    bool SetupVisible() const override { return Setup->isVisible(); }
    void RaiseSetup() override
    {
        Setup->raise();
        Setup->activateWindow();
    }

    void ChooseDefaultSoundFont() override { Setup->ChooseDefaultSoundFont(); }

    void ShowAbout() override { ShowAboutBox(&C.MainForm, C.Settings, Checker); }

    bool CheckForNewVersion() override { return Checker.CheckForNewVersion(TCheckReason::Weekly); }
    bool VersionCheckRunning() const override { return Checker.Running(); }
    void CancelVersionCheckAndThen(std::function<void()> Then) override
    {
        Checker.CancelAndThen(std::move(Then));
    }

    void LatencyChanged(int NumBuffers, const QString& Text) override
    {
        Setup->ShowLatency(NumBuffers, Text);
    }

private:
    TShellContext& C;
    TSessionLink Link;
    TSetupDevices Devices;
    TFileDialogSetup SoundFontFileDialog; // the setup dialog's chooser, the override dialog's too
    TVersionChecker Checker;
    std::unique_ptr<TSf2OverrideForm> Overrides;
    std::unique_ptr<TSetupForm> Setup;
    std::unique_ptr<TPresetsDlg> Presets;
};

} // namespace

std::unique_ptr<TShellDialogs> MakeDesktopDialogs(TShellContext& Context)
{
    return std::make_unique<TDesktopDialogs>(Context);
}

} // namespace velotone
