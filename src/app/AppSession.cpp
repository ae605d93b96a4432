#include "app/AppSession.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>

#include "app/BoundedCall.h"
#include "app/ChosenWaveOut.h"
#include "common/Log.h"
#include "common/ProgramVersion.h"
#include "common/UserMessages.h"
#include "settings/IniFile.h"
#include "settings/OverrideFile.h"
#include "settings/SettingsWrite.h"
#include "soundfont/Sf2File.h"
#include "soundfont/Sf2Presets.h"

namespace velotone {

namespace {

bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return !Path.empty() && std::filesystem::exists(Path, ec);
}

std::string Quoted(const std::string& Text)
{
    return "\"" + Text + "\"";
}

std::chrono::year_month_day Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    return std::chrono::year { local.tm_year + 1900 } / std::chrono::month { unsigned(local.tm_mon + 1) }
    / std::chrono::day { unsigned(local.tm_mday) };
}

} // namespace

bool VersionCheckDue(std::chrono::year_month_day LastCheck, std::chrono::year_month_day Today)
{
    using std::chrono::sys_days;
    return sys_days(Today) >= sys_days(LastCheck) + std::chrono::days(7);
}

TAppSession::TAppSession(
    TSettings& Settings, const TAppOptions& Opts, const TAppBackends& Devices, TAppEnvironment Environment)
    : S(Settings)
    , Options(Opts)
    , Backends(Devices)
    , Env(std::move(Environment))
    , Watchdog([this](std::string_view Line) { SayStatus(Line); })
{
}

TAppSession::~TAppSession()
{
    Exit();
}

void TAppSession::SayStatus(std::string_view Line) const
{
    if (Env.Status)
        Env.Status(Line);
}

void TAppSession::OpenDefaultSoundFont(const std::string& Path)
{
    auto opened = TSf2Riff::Open(Path, true, S.PreloadSf2);
    if (!opened) {
        // A file that cannot be opened at all is only logged; the start-up checks ask again.
        if (opened.Code() != TErrorCode::Io)
            ShowError(opened.Text());
        LogFmt("Default SoundFont: %s", opened.Text().c_str());
        DefaultSf2.reset();
        return;
    }
    DefaultSf2 = std::move(opened).Value();
    ShowDiagnostics(DefaultSf2->Diagnostics);
}

TStep TAppSession::Start()
{
    if (TStep read = ReadSettings(); !read)
        return read;
    LoadOverrideTable();
    if (TStep prepared = PrepareSetup(); !prepared)
        return prepared;
    return RunStartupChecks();
}

TStep TAppSession::ReadSettings()
{
    // What the main window's creation does.
    if (const TStatus located = LocateSettingsFile(S, Env.Folders); !located) {
        ShowError(located.Text());
        return TExitReason::SettingsFileUnusable;
    }
    SettingsLocated = true;
    const TIniFile ini(S.IniFileName);
    TSetupDataHooks hooks;
    hooks.SystemSoundFont = Env.SystemSoundFont;
    if (Env.Desktop)
        hooks.ShowLoading = Env.Desktop->ShowLoading;
    // --soundfont replaces the stored default for this run; the stored one is not even opened.
    if (!Options.SoundFont)
        hooks.OpenDefaultSoundFont = [this](const std::string& Path) { OpenDefaultSoundFont(Path); };
    ReadSetupData(ini, S, hooks);
    LogFmt("File Version %s", S.ProgramVersion.c_str());
    if (Options.SoundFont) {
        S.DefaultSoundFont = *Options.SoundFont;
        if (FileExists(S.DefaultSoundFont))
            OpenDefaultSoundFont(S.DefaultSoundFont);
    }
    return {};
}

// What the override dialog reads when it is created.
void TAppSession::LoadOverrideTable()
{
    if (const TStatus loaded = LoadOverrides(Overrides, S.IniFileName); !loaded)
        ShowError(loaded.Text());
}

// What the setup dialog reads when it is created.
TStep TAppSession::PrepareSetup()
{
    ReadSetupDialogValues(TIniFile(S.IniFileName), S);
    ApplyRunOptions(Options, S);
    return PrepareDevices();
}

TStep TAppSession::RunStartupChecks()
{
    return StartupChecks();
}

TStep TAppSession::PrepareDevices()
{
    MidiInputs = Backends.MidiInputNames ? Backends.MidiInputNames() : std::vector<std::string> {};
    ChooseOwnMidiInput();
    if (Backends.CreateMidiIn)
        MidiIn = Backends.CreateMidiIn();
    if (Backends.CreateCallbackHost)
        Host = Backends.CreateCallbackHost();
    if (Host) {
        Host->AutoConnect = S.JackAutoConnect;
        Host->WantedBlockMs = static_cast<uint32_t>(S.BlockMs());
    }
    CallbackDrivers = Host ? Host->DriverList() : std::vector<std::string> {};
    ApplyCallbackDriverCount(S, static_cast<int>(CallbackDrivers.size()));
    if (S.FirstRun && !Options.Jack && !Options.PipeWire)
        ChooseFirstOutput();
    // A stored driver whose server does not answer: the queued output plays this run.
    if (S.UseCallbackOutput.load() && !Host->DriverAnswers(S.ASIOOutputPort)) {
        if (Options.Jack || Options.PipeWire) {
            ShowError(Options.PipeWire ? "PipeWire output is not available: no PipeWire daemon answers."
                                       : "JACK output is not available: no JACK server answers.");
            return TExitReason::NoAudioOutput;
        }
        LogFmt("The callback output %s does not answer: playing through the queued output",
            Quoted(CallbackDriverName()).c_str());
        S.UseCallbackOutput = false;
    }
    if ((Options.Jack || Options.PipeWire) && !S.UseCallbackOutput.load()) {
        ShowError(
            std::string(Options.PipeWire ? "PipeWire" : "JACK") + " output is not available in this build.");
        return TExitReason::NoAudioOutput;
    }
    return {};
}

// A first start (no settings file yet) plays with the lowest delay this desktop offers:
// PipeWire's own stream when a PipeWire daemon answers, else a JACK server's callback, else the
// queued output. The choice is written, so the next start keeps it until the user changes it.
void TAppSession::ChooseFirstOutput()
{
    if (!Host)
        return;
    for (const char* name : { "PipeWire", "JACK" }) {
        const auto entry = std::find(CallbackDrivers.begin(), CallbackDrivers.end(), name);
        if (entry == CallbackDrivers.end())
            continue;
        const auto index = static_cast<int>(entry - CallbackDrivers.begin());
        if (!Host->DriverAnswers(index))
            continue;
        S.ASIOOutputPort = index;
        S.UseCallbackOutput = true;
        LogFmt("First start: callback output %s", name);
        if (!WriteCallbackChoice(TIniFile(S.IniFileName), S))
            LogFmt("First start: the output choice was not written to %s", S.IniFileName.c_str());
        return;
    }
    Log("First start: no PipeWire daemon or JACK server answers; queued output");
}

TStep TAppSession::StartupChecks()
{
    if (!Lock.Acquire(S.IniFileName)) {
        // The running instance keeps its settings; this one writes nothing, and asks it to show
        // its window.
        S.NoSaveOnExit = true;
        Lock.AskHolderToShowWindow();
        ShowInformation(AlreadyRunningMessage);
        return TExitReason::AlreadyRunning;
    }
    Log(">> MsgStart");

    if (MidiInputs.empty()) {
        ShowUserMessage(TMsgKind::Error, NoMidiInputMessage, MbAbort);
        return TExitReason::NoMidiInput;
    }
    const auto inputCount = static_cast<int>(MidiInputs.size());
    if (Options.MidiPort && *Options.MidiPort >= inputCount) {
        ShowError("There is no MIDI input " + std::to_string(*Options.MidiPort) + " (there are "
            + std::to_string(inputCount) + "; see velotone --list-ports).");
        return TExitReason::NoMidiPort;
    }
    if (Env.Desktop) {
        if (TStep checked = DesktopChecks(*Env.Desktop); !checked)
            return checked;
    } else if (TStep checked = HeadlessSoundFontChecks(inputCount); !checked) {
        return checked;
    }

    // The low-latency driver is loaded only now, so that a refused start never opens it.
    if (S.UseCallbackOutput.load() && !Host->SetDriverIndex(S.ASIOOutputPort)) {
        ShowError("The audio output " + Quoted(CallbackDriverName()) + " cannot be opened.");
        return TExitReason::NoAudioOutput;
    }
    // Made even when the callback output is chosen: the setup dialog may switch to it later. The
    // device itself is created at the engine's first Open, and again when the setup dialog chose
    // another one ("AudioOutputPort"); a stored index the list no longer has takes entry 0.
    if (Backends.CreateWaveOut) {
        const size_t outputs = Backends.WaveOutputNames ? Backends.WaveOutputNames().size() : 0;
        if (outputs > 0 && (S.AudioOutputPort < 0 || static_cast<size_t>(S.AudioOutputPort) >= outputs))
            S.AudioOutputPort = 0;
        WaveOut = std::make_unique<TChosenWaveOut>(Backends.CreateWaveOut, S);
        WaveOut->AutoConnect = S.JackAutoConnect;
    }

    SynthPtr = std::make_unique<TSynth>(S, S);
    SynthPtr->UseDefaultSoundFont(DefaultSf2.get());
    SynthPtr->UseOverrideTable(&Overrides);
    SynthPtr->UseMidiInput(MidiIn.get());
    Log("<< MsgStart");
    return {};
}

TStep TAppSession::HeadlessSoundFontChecks(int InputCount)
{
    if (S.MidiInputPort < 0 || S.MidiInputPort >= InputCount)
        ShowWarning("No MIDI input is chosen (\"MidiInputPort0\" is " + std::to_string(S.MidiInputPort)
            + " in " + S.IniFileName
            + "): nothing will play. Choose one with --midi-port N (see --list-ports).");

    if (!FileExists(S.DefaultSoundFont)) {
        ShowError("The default SoundFont " + Quoted(S.DefaultSoundFont) + " does not exist.\n"
            + "Choose one with --soundfont FILE, or set \"Default SoundFont\" in section [Files] of "
            + S.IniFileName + ".");
        return TExitReason::NoDefaultSoundFont;
    }
    if (!DefaultSf2 || DefaultSf2->FileType != 1) {
        ShowError("The default SoundFont " + Quoted(S.DefaultSoundFont)
            + " cannot be used: it holds no SoundFont 2 data that could be read.");
        return TExitReason::NoDefaultSoundFont;
    }
    return {};
}

// The window's part of the start-up sequence: the chooser until a default SoundFont is usable,
// the first-run hints, the new-options form, the start of the weekly version check and the
// autostart question.
TStep TAppSession::DesktopChecks(const TStartupHooks& Hooks)
{
    auto ending = [&Hooks] { return Hooks.Ending && Hooks.Ending(); };
    // A file that exists but cannot be opened counts as missing: the engine would play nothing.
    auto usable = [this] { return FileExists(S.DefaultSoundFont) && DefaultSf2; };
    while (!usable()) {
        if (Hooks.ChooseDefaultSoundFont)
            Hooks.ChooseDefaultSoundFont();
        if (ending())
            return TExitReason::CleanStop;
        if (usable())
            break;
        if (ShowUserMessage(TMsgKind::Error, SelectSoundFontMessage, MbAbort | MbRetry) != TMsgButton::Retry)
            return TExitReason::NoDefaultSoundFont;
        if (ending())
            return TExitReason::CleanStop;
    }

    if (S.FirstRun && Hooks.ShowHints) {
        Hooks.ShowHints();
        if (ending())
            return TExitReason::CleanStop;
    }

    const TIniFile ini(S.IniFileName);
    const auto lastCheck = ReadLastVersionCheck(ini);
    bool due = !lastCheck || VersionCheckDue(*lastCheck, Today());
    const std::string current = ReadCurrentVersion(ini);
    if (IsOlderVersion(current, S.ProgramVersion)) {
        WriteCurrentVersion(ini, S.ProgramVersion);
        // Only a settings file of an older version has anything new to tell; a first install not.
        if (!S.FirstRun && Hooks.ShowNewOptions)
            Hooks.ShowNewOptions();
        if (ending())
            return TExitReason::CleanStop;
        due = false;
    }
    if (due && Hooks.StartVersionCheck)
        Hooks.StartVersionCheck();

    if (!S.AutoStart && current.empty()) {
        const bool yes = Hooks.AskAutoStart ? Hooks.AskAutoStart() : Confirm(AutoStartQuestion);
        if (ending())
            return TExitReason::CleanStop;
        S.AutoStart = yes;
        if (yes)
            WriteAutoStart(ini, true);
    }
    return {};
}

// A first start has "MidiInputPort0" -1: it plays from the program's own input port (the ALSA
// sequencer port, else the JACK one) instead of from nothing.
void TAppSession::ChooseOwnMidiInput()
{
    if (S.MidiInputPort != -1 || !Backends.IsOwnMidiInput)
        return;
    for (size_t i = 0; i < MidiInputs.size(); ++i) {
        if (Backends.IsOwnMidiInput(MidiInputs[i])) {
            S.MidiInputPort = static_cast<int>(i);
            LogFmt("No MIDI input chosen: playing from our own input %d \"%s\"", S.MidiInputPort,
                MidiInputs[i].c_str());
            return;
        }
    }
}

TStep TAppSession::Play()
{
    if (IsRunning || !SynthPtr)
        return {};
    // A driver let go of while its server was away is opened again first.
    if (S.UseCallbackOutput.load() && Host && Host->DriverIndex() < 0
        && !Host->SetDriverIndex(S.ASIOOutputPort)) {
        ShowError("The audio output " + Quoted(CallbackDriverName()) + " cannot be opened.");
        return TExitReason::NoAudioOutput;
    }
    // The setup dialog may have changed it while the engine was stopped; the engine takes its
    // own settings (the bank selector among them) when it starts.
    if (MidiIn)
        MidiIn->AutoConnect = S.MidiAutoConnect;
    RSynthOutput output;
    output.WaveOut = WaveOut.get();
    output.CallbackHost = Host.get();
    const bool playing = SynthPtr->Play(output);
    IsRunning = true;
    Log("Velotone ON");
    if (!playing)
        return TExitReason::NoAudioOutput; // the engine has shown why
    SayStatus("Velotone ON: " + DevicesInUse());
    Log(MidiInputHint());
    AnnouncedOn = true;
    ArmWatchdog();
    return {};
}

void TAppSession::ArmWatchdog()
{
    RWatchedDevices watched;
    watched.Synth = SynthPtr.get();
    watched.CallbackMode = S.UseCallbackOutput.load();
    watched.WaveOut = WaveOut.get();
    watched.Host = Host.get();
    watched.CallbackDriver = S.ASIOOutputPort;
    if (watched.CallbackMode && Host) {
        watched.AudioName = CallbackDriverName();
    } else if (WaveOut) {
        watched.AudioName = WaveOut->Name();
    }
    const int port = S.MidiInputPort;
    if (SynthPtr->MidiInputOpen() && port >= 0 && port < static_cast<int>(MidiInputs.size())) {
        watched.MidiName = MidiInputs[static_cast<size_t>(port)];
        watched.MidiInputListed = [this, port, name = watched.MidiName] {
            const std::vector<std::string> now
                = Backends.MidiInputNames ? Backends.MidiInputNames() : std::vector<std::string> {};
            return port < static_cast<int>(now.size()) && now[static_cast<size_t>(port)] == name;
        };
    }
    Watchdog.Arm(std::move(watched));
}

std::string TAppSession::MidiInputHint() const
{
    const int port = S.MidiInputPort;
    if (port < 0 || port >= static_cast<int>(MidiInputs.size()))
        return "MIDI input: none chosen (Options)";
    const std::string& name = MidiInputs[static_cast<size_t>(port)];
    std::string address = MidiIn ? MidiIn->Address() : std::string();
    if (address.empty() && Backends.OwnMidiInputAddress)
        address = Backends.OwnMidiInputAddress(name);
    if (address.empty())
        return "MIDI input: " + name;
    return "MIDI input: connect your keyboard to " + address;
}

std::string TAppSession::CallbackDriverName() const
{
    const auto index = static_cast<size_t>(S.ASIOOutputPort);
    return index < CallbackDrivers.size() ? CallbackDrivers[index] : std::to_string(S.ASIOOutputPort);
}

std::string TAppSession::DevicesInUse() const
{
    std::string text;
    const int port = S.MidiInputPort;
    if (SynthPtr->MidiInputOpen() && port >= 0 && port < static_cast<int>(MidiInputs.size()))
        text = "MIDI input " + std::to_string(port) + " " + Quoted(MidiInputs[static_cast<size_t>(port)]);
    else
        text = "no MIDI input";
    if (S.UseCallbackOutput.load() && Host) {
        const std::vector<std::string>& drivers = CallbackDrivers;
        const auto index = static_cast<size_t>(S.ASIOOutputPort);
        text += ", audio output " + Quoted(index < drivers.size() ? drivers[index] : "callback") + " ("
            + std::to_string(Host->BufferSize()) + " frames per buffer";
        for (const std::string& channel : Host->OutputChannelNames())
            text += ", " + channel;
        text += ")";
    } else if (WaveOut) {
        text += ", audio output " + Quoted(WaveOut->Name());
    }
    return text;
}

void TAppSession::Sleep()
{
    if (!IsRunning || !SynthPtr || !SynthPtr->Started())
        return;
    Watchdog.Disarm();
    SynthPtr->AllNotesOff(0);
    SynthPtr->Pause();
    Paused();
}

void TAppSession::Paused()
{
    IsRunning = false;
    Log("Velotone OFF");
    if (AnnouncedOn)
        SayStatus("Velotone OFF");
    AnnouncedOn = false;
}

void TAppSession::Exit()
{
    if (Ended)
        return;
    Ended = true;
    Watchdog.Disarm();
    // Written first: a device that hangs below must not cost the settings.
    if (SettingsLocated && !S.NoSaveOnExit && !WriteAtExit(TIniFile(S.IniFileName), S))
        LogFmt("Settings not written at exit: %s", S.IniFileName.c_str());

    // Each close runs with a time limit; after one is left behind the rest is left too (it would
    // wait on the same server, and the call left behind still uses the engine and the devices).
    bool closed = true;
    if (SynthPtr && SynthPtr->Started()) {
        TSynth* synth = SynthPtr.get();
        if (IsRunning) {
            synth->AllNotesOff(0);
            closed = RunBounded("Pausing the engine", [synth] { synth->Pause(); });
            if (closed)
                Paused();
        }
        IsRunning = false;
        if (closed)
            closed = RunBounded("Ending the render thread", [synth] {
                synth->EndRenderThread(); // waits for the render thread to end
            });
    }
    // Devices close after the engine that used them, the SoundFonts last.
    if (closed && Host)
        closed = RunBounded("Closing the callback output", [host = Host.release()] {
            host->SetDriverIndex(-1);
            delete host;
        });
    if (closed && WaveOut)
        closed = RunBounded("Closing the wave output", [wave = WaveOut.release()] { delete wave; });
    if (closed)
        SynthPtr.reset();
    if (closed && MidiIn)
        closed = RunBounded("Closing the MIDI input", [midi = MidiIn.release()] { delete midi; });
    if (closed) {
        DefaultSf2.reset();
    } else {
        // Kept for the call left behind; the program ends without freeing them.
        (void)SynthPtr.release();
        (void)DefaultSf2.release();
        (void)Host.release();
        (void)WaveOut.release();
        (void)MidiIn.release();
    }
    // Held until the settings are written, so that a new instance reads them complete.
    Lock.Release();
}

} // namespace velotone
