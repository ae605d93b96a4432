#pragma once
// TSetupForm "Setup and Options": the MIDI input, the output path (JACK or a wave output device
// with its buffer size and latency), the default SoundFont, preloading, the main output volume,
// the bank selector, polyphony, overlapping notes, the maximum note length, autostart, the
// thread priority and the number of render threads, plus a two-second test tone.
//
// Built once after the settings were read (ReadSetupData, ReadSetupDialogValues) and kept for the
// whole run; the main window shows it modally with the engine stopped. OK writes the dialog's
// keys in their order; Esc writes nothing and keeps autostart, polyphony, bank selector, render
// threads and wave device as they were, while what the controls changed at once stays for this
// run (MIDI input, JACK choice, preloading, volume, latency, default SoundFont, and the states the
// engine reads when it starts: buffer size, overlapping notes, note length, priority).
// Thread: [main].

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QSlider;
class QTimer;

namespace velotone {

struct TSettings;
struct TFileDialogSetup;
class TSetupLink;
class TSf2OverrideForm;
class TTestTone;
struct TSetupDevices;

// The default SoundFont's name while there is none.
inline constexpr const char* NoSoundFontName = "???";

class TSetupForm : public QDialog {
    Q_OBJECT
public:
    // Settings, Devices, Link and SoundFontFileDialog (shared with the override dialog) must outlive the
    // form; Overrides (may be nullptr) is what "SoundFont Overrides" opens.
    TSetupForm(TSettings& Settings, const TSetupDevices& DeviceLists, TSetupLink& SetupLink,
        TFileDialogSetup& OpenDialog, TSf2OverrideForm* Overrides, QWidget* Parent = nullptr);
    ~TSetupForm() override;

    // The default-SoundFont chooser (also run by the start-up sequence when there is none).
    void ChooseDefaultSoundFont();
    // What "Check for new version" does; the button is disabled until one is given.
    void SetVersionCheck(std::function<void()> Check);
    // Whether the test tone is playing.
    bool TestTonePlaying() const;
    // The main window's latency control moved to NumBuffers: this dialog's control and its label
    // (Text, "90 ms") follow, and nothing is sent back.
    void ShowLatency(int NumBuffers, const QString& Text);

protected:
    void showEvent(QShowEvent* Event) override; // FormShow
    void done(int Result) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override; // the SoundFont label's double-click

private:
    // The controls, one group at a time, in the order of the tab chain; then the layout.
    void BuildControls();
    void BuildMidiInput();
    void BuildLowLatencyOutput();
    void BuildPlayBufferGroup();
    QGroupBox* BuildSoundFontGroup();
    QGroupBox* BuildVolumeGroup();
    QGroupBox* BuildBankSelectorGroup();
    QGroupBox* BuildPolyphonyGroup();
    void BuildEngineOptions();
    QGroupBox* BuildPriorityGroup();
    void BuildBottomPanel();
    void LayOutControls(
        std::initializer_list<QGroupBox*> LeftColumn, QGroupBox* Polyphony, QGroupBox* Priority);
    QHBoxLayout* MidiAndLowLatencyRow();
    QHBoxLayout* SoundFontAndEngineRow(std::initializer_list<QGroupBox*> LeftColumn, QGroupBox* Polyphony);
    void FormCreate();
    void SaveAndClose();
    void ApplyMidiInput();
    // Output side (SetupFormOutput.cpp)
    void FillCallbackDrivers();
    void UseLowLatencyToggled();
    void CallbackDriverChosen();
    void ShowDriverDetails();
    void ShowBufferHint();
    void BufferSizeChanged();
    void LatencyMoved();
    void SetLatencyPosition(int Position);
    void OutputVolumeMoved();
    void MaxPolyphonyMoved();
    void StartTestTone();
    void TestToneStep();
    void EnableTestControls(bool On);
    void EnableWaveControls(bool On); // the wave output's controls, not "Test"
    // SoundFont side (SetupFormSoundFont.cpp)
    void PreloadToggled();

    TSettings& S;
    const TSetupDevices& Devices;
    TSetupLink& Link;
    TFileDialogSetup& SoundFontFileDialog;
    TSf2OverrideForm* OverrideForm;
    std::function<void()> VersionCheck;

    QListWidget* MidiInputList = nullptr; // MIDI inputs
    QCheckBox* AutoConnectMidiBox = nullptr; // "Auto connect MIDI"
    QCheckBox* UseLowLatencyBox = nullptr;
    QListWidget* DriverList = nullptr;
    QPushButton* DriverDetailsButton = nullptr;
    QComboBox* ChannelBox = nullptr;
    QGroupBox* PlayBufferGroup = nullptr;
    QComboBox* BufferSizeList = nullptr;
    QPushButton* TestToneButton = nullptr;
    QPushButton* BufferHintButton = nullptr;
    QSlider* LatencySlider = nullptr;
    QLabel* LatencyLabel = nullptr;
    QListWidget* WaveDeviceList = nullptr; // wave output devices
    QLabel* DefaultSoundFontLabel = nullptr;
    QPushButton* DefaultSoundFontButton = nullptr;
    QCheckBox* PreloadBox = nullptr;
    QPushButton* OverridesButton = nullptr;
    QSlider* OutputVolumeSlider = nullptr;
    QLabel* VolumeFactorLabel = nullptr;
    QButtonGroup* BankSelectorGroup = nullptr;
    QSlider* MaxPolyphonySlider = nullptr;
    QCheckBox* OverlappingNotesBox = nullptr;
    QComboBox* MaxNoteLengthList = nullptr;
    QCheckBox* AutostartBox = nullptr;
    QButtonGroup* PriorityGroup = nullptr;
    QComboBox* RenderThreadsList = nullptr;
    QLabel* IniFileLabel = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CheckVersionButton = nullptr;

    std::string MissingSoundFont; // the default SoundFont last looked for and not found
    int BufferSizePrevious = 2; // the buffer-size entry selected before a change
    bool InternalChange = false; // positions set by code do not run the handlers
    std::unique_ptr<TTestTone> Tone;
    QTimer* ToneTimer = nullptr;
};

} // namespace velotone
