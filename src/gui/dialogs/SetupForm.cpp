// The setup dialog: its controls, filling them from the settings, and what OK writes.
#include "gui/dialogs/SetupForm.h"

#include <algorithm>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "common/Log.h"
#include "common/Settings.h"
#include "common/UserMessages.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/NamedDropDowns.h"
#include "gui/dialogs/SetupLink.h"
#include "gui/dialogs/Sf2Override.h"
#include "gui/dialogs/TestTone.h"
#include "settings/IniFile.h"
#include "settings/SettingsTable.h"
#include "settings/SettingsWrite.h"

namespace velotone {

namespace {

namespace sd = settingdesc;

// The filter text FormCreate hands to the SoundFont file dialog setup.
inline constexpr const char* AllSupportedFilter = "SoundFont files|*.sf2|All files|*";
inline constexpr const char* NoAudioDeviceMessage
    = "No audio output answers: PulseAudio, ALSA and JACK were tried.\n"
      "Start a sound server (PulseAudio, or PipeWire with pipewire-pulse) or a JACK server, then start "
      "Velotone again.";
// The note-length items in seconds. FormCreate selects the item whose text equals S.MaxNoteLength,
// and the chosen text is stored back as it is.
const char* const MaxNoteLengths[] = { "5", "50", "500" };
inline constexpr const char* RenderThreadsHint
    = "A second thread helps large polyphony at small buffers. Taken at the next start of the output.";

QLabel* Label(const QString& Text, QWidget* Parent, QWidget* Buddy = nullptr)
{
    auto* label = new QLabel(Text, Parent);
    // The label names its control for screen readers (a drop-down's own name is its value).
    if (Buddy)
        label->setBuddy(Buddy);
    return label;
}

// One tick per step of the range. Page is how far a click beside the handle, or Page Up/Down,
// moves the bar.
QSlider* TrackBar(
    const char* Name, const QString& AccessibleName, int Low, int High, int Page, QWidget* Parent)
{
    auto* t = new QSlider(Qt::Horizontal, Parent);
    t->setObjectName(Name);
    t->setAccessibleName(AccessibleName);
    t->setRange(Low, High);
    t->setPageStep(Page);
    t->setSingleStep(1);
    t->setTickPosition(QSlider::TicksBelow);
    t->setTickInterval(1);
    return t;
}

QListWidget* List(const char* Name, const QString& AccessibleName, QWidget* Parent)
{
    auto* l = new QListWidget(Parent);
    l->setObjectName(Name);
    l->setAccessibleName(AccessibleName);
    // Single selection, so SelectedRow's first selected item is the only one.
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    return l;
}

// The accessible name set here is what TNamedComboAccessible reports as the box's name, with the
// current text as its value. This only holds for boxes made after InstallNamedDropDowns.
QComboBox* DropDown(const char* Name, const QString& AccessibleName, QWidget* Parent)
{
    auto* c = new QComboBox(Parent);
    c->setObjectName(Name);
    c->setAccessibleName(AccessibleName);
    return c;
}

// Button ids count from 0 in the order of Items, laid out row by row with Columns to a row. With 3
// columns, id 4 lands at row 1, column 1; with 1 column each button takes its own row.
QButtonGroup* RadioGroup(
    QGroupBox* Box, const char* Name, std::initializer_list<const char*> Items, int Columns)
{
    auto* group = new QButtonGroup(Box);
    group->setObjectName(Name);
    auto* layout = new QGridLayout(Box);
    int id = 0;
    for (const char* item : Items) {
        auto* r = new QRadioButton(item, Box);
        // The object name gets the id appended: "rgPriority" gives rgPriority0, rgPriority1 and
        // rgPriority2.
        r->setObjectName(QString(Name) + QString::number(id));
        group->addButton(r, id);
        layout->addWidget(r, id / Columns, id % Columns);
        ++id;
    }
    return group;
}

// A row outside the list, such as -1 for an unset port, leaves nothing selected instead of keeping
// an old selection.
void SelectRow(QListWidget* List, int Row)
{
    if (Row >= 0 && Row < List->count()) {
        List->setCurrentRow(Row);
    } else {
        List->setCurrentRow(-1);
        List->clearSelection();
    }
}

// Reads the selection, not the current row, so a current row with nothing selected still gives -1.
int SelectedRow(const QListWidget* List)
{
    const QList<QListWidgetItem*> selected = List->selectedItems();
    return selected.isEmpty() ? -1 : List->row(selected.front());
}

} // namespace

// Settings, device lists, link and file dialog setup are held by reference and must outlive the
// form. Overrides may be null, and the overrides button then does nothing.
TSetupForm::TSetupForm(TSettings& Settings, const TSetupDevices& DeviceLists, TSetupLink& SetupLink,
    TFileDialogSetup& OpenDialog, TSf2OverrideForm* Overrides, QWidget* Parent)
    : QDialog(Parent)
    , S(Settings)
    , Devices(DeviceLists)
    , Link(SetupLink)
    , SoundFontFileDialog(OpenDialog)
    , OverrideForm(Overrides)
    , Tone(std::make_unique<TTestTone>())
{
    InstallNamedDropDowns(); // before the drop-downs are made
    BuildControls();
    ToneTimer = new QTimer(this);
    // A 1 ms interval runs TestToneStep on nearly every pass of the event loop while a tone plays;
    // done() stops the timer if a tone is still playing.
    ToneTimer->setInterval(1);
    connect(ToneTimer, &QTimer::timeout, this, [this] { TestToneStep(); });
    // FormCreate needs every control built, since it fills them from the settings.
    FormCreate();
}

TSetupForm::~TSetupForm() = default;

void TSetupForm::BuildControls()
{
    setObjectName("SetupForm1");
    setWindowTitle("Setup and Options");
    setModal(true);
    // Made in the order of the tab chain; the dialog's own labels follow in LayOutControls.
    BuildMidiInput();
    BuildLowLatencyOutput();
    BuildPlayBufferGroup();
    QGroupBox* soundFont = BuildSoundFontGroup();
    QGroupBox* volume = BuildVolumeGroup();
    QGroupBox* bankSelector = BuildBankSelectorGroup();
    QGroupBox* polyphony = BuildPolyphonyGroup();
    BuildEngineOptions();
    QGroupBox* priority = BuildPriorityGroup();
    BuildBottomPanel();
    // The left-column groups are passed top to bottom, in the order they stand.
    LayOutControls({ soundFont, volume, bankSelector }, polyphony, priority);
}

void TSetupForm::BuildMidiInput()
{
    MidiInputList = List("ListBox1", "Select MIDI input port", this);
    // A click applies the port even when the row does not change, so clicking the chosen port
    // again sends it again.
    connect(MidiInputList, &QListWidget::itemClicked, this, [this] { ApplyMidiInput(); });
    // Muted while InternalChange is set, so filling the list from the settings is not reported
    // back through Link as a choice.
    connect(MidiInputList, &QListWidget::currentRowChanged, this, [this] {
        if (!InternalChange)
            ApplyMidiInput();
    });

    // Taken on OK, at the next start of the engine.
    AutoConnectMidiBox = new QCheckBox("Connect MIDI keyboards automatically", this);
    AutoConnectMidiBox->setObjectName("cbMidiAutoConnect");
    AutoConnectMidiBox->setToolTip(
        "Hardware MIDI sources are connected to our input when the engine starts and "
        "whenever one is plugged in.");
}

// The low-latency output and its driver: "JACK" (index 0) or "PipeWire" (index 1).
void TSetupForm::BuildLowLatencyOutput()
{
    UseLowLatencyBox = new QCheckBox("Use low-latency output", this);
    UseLowLatencyBox->setObjectName("cbUseASIO");
    connect(UseLowLatencyBox, &QCheckBox::clicked, this, [this] { UseLowLatencyToggled(); });
    DriverList = List("clbASIODrivers", "Low-latency driver (JACK or PipeWire)", this);
    DriverList->setMaximumHeight(60);
    connect(DriverList, &QListWidget::itemClicked, this, [this] { CallbackDriverChosen(); });
    DriverDetailsButton = new QPushButton("Show driver details", this);
    DriverDetailsButton->setObjectName("btnASIODetails");
    // showEvent enables it again only when a driver row is selected and the low-latency output is
    // on.
    DriverDetailsButton->setEnabled(false);
    connect(DriverDetailsButton, &QPushButton::clicked, this, [this] { ShowDriverDetails(); });
    ChannelBox = DropDown("ChannelBox", "Select Output Channel", this);
}

// The wave output: block size, latency, device.
void TSetupForm::BuildPlayBufferGroup()
{
    PlayBufferGroup = new QGroupBox("Playback buffer when not using the low-latency output", this);
    PlayBufferGroup->setObjectName("gbPlayBuffer");
    BufferSizeList = DropDown("cbSmallBuf", "Buffer size / ms", PlayBufferGroup);
    for (int ms : SmallBufferMs)
        BufferSizeList->addItem(QString::number(ms));
    // Index 2 is the starting choice until FormCreate selects the stored one.
    BufferSizeList->setCurrentIndex(2);
    // Muted while InternalChange is set, so FormCreate's own setCurrentIndex is not treated as a
    // user change.
    connect(BufferSizeList, &QComboBox::currentIndexChanged, this, [this] {
        if (!InternalChange)
            BufferSizeChanged();
    });
    TestToneButton = new QPushButton("&Test", PlayBufferGroup);
    TestToneButton->setObjectName("btnTestPlayback");
    TestToneButton->setToolTip("Press to listen to a tone.");
    connect(TestToneButton, &QPushButton::clicked, this, [this] { StartTestTone(); });
    BufferHintButton = new QPushButton(PlayBufferGroup);
    BufferHintButton->setObjectName("btnBufferHint");
    BufferHintButton->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    BufferHintButton->setAccessibleName("Buffer and latency hint");
    BufferHintButton->setToolTip("Buffer and latency hint");
    BufferHintButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); // an icon, not a bar
    connect(BufferHintButton, &QPushButton::clicked, this, [this] { ShowBufferHint(); });
    const TSettingDesc& buffers = sd::NumBuffers;
    // The latency bar spans the NumBuffers setting's own range, one buffer per step.
    LatencySlider = TrackBar("tbLatency", "Latency", buffers.Low, buffers.High, 1, PlayBufferGroup);
    connect(LatencySlider, &QSlider::valueChanged, this, [this] {
        if (!InternalChange)
            LatencyMoved();
    });
    // Filled by LatencyMoved, which FormCreate calls once after setting the bar.
    LatencyLabel = Label("", PlayBufferGroup);
    LatencyLabel->setObjectName("laLatency");
    LatencyLabel->setMinimumWidth(50);
    WaveDeviceList = List("ListBox3", "Select standard audio output port", PlayBufferGroup);
    WaveDeviceList->setMaximumHeight(70);
    auto* bufferLayout = new QGridLayout(PlayBufferGroup);
    bufferLayout->addWidget(Label("Buffer size / ms", PlayBufferGroup, BufferSizeList), 0, 0);
    bufferLayout->addWidget(BufferSizeList, 0, 1);
    bufferLayout->addWidget(TestToneButton, 0, 2);
    bufferLayout->addWidget(BufferHintButton, 0, 3);
    bufferLayout->addWidget(Label("Latency:", PlayBufferGroup, LatencySlider), 1, 0);
    bufferLayout->addWidget(LatencySlider, 1, 1, 1, 2);
    bufferLayout->addWidget(LatencyLabel, 1, 3);
    bufferLayout->addWidget(
        Label("Select standard audio output port", PlayBufferGroup, WaveDeviceList), 2, 0, 1, 4);
    bufferLayout->addWidget(WaveDeviceList, 3, 0, 1, 4);
}

QGroupBox* TSetupForm::BuildSoundFontGroup()
{
    auto* gbSoundFont = new QGroupBox("SoundFont file", this);
    gbSoundFont->setObjectName("gbSoundFont");
    DefaultSoundFontLabel = Label("", gbSoundFont);
    DefaultSoundFontLabel->setObjectName("laDefaultSoundFont");
    DefaultSoundFontLabel->setToolTip("Double-click to select....");
    DefaultSoundFontLabel->setAutoFillBackground(true);
    DefaultSoundFontLabel->setStyleSheet("QLabel { background-color: #fffbf0; color: black; padding: 2px; }");
    DefaultSoundFontLabel->setWordWrap(true);
    DefaultSoundFontLabel->setTextInteractionFlags(Qt::NoTextInteraction);
    // Double-clicks on the label reach eventFilter, which opens the same chooser as the Change
    // button.
    DefaultSoundFontLabel->installEventFilter(this);
    DefaultSoundFontButton = new QPushButton("C&hange", gbSoundFont);
    DefaultSoundFontButton->setObjectName("btnDefaultSoundfont");
    DefaultSoundFontButton->setToolTip("Select...");
    connect(DefaultSoundFontButton, &QPushButton::clicked, this, [this] { ChooseDefaultSoundFont(); });
    PreloadBox = new QCheckBox("Preload", gbSoundFont);
    PreloadBox->setObjectName("cbPreload");
    connect(PreloadBox, &QCheckBox::clicked, this, [this] { PreloadToggled(); });
    OverridesButton = new QPushButton("Sound&Font\nOverrides", gbSoundFont);
    OverridesButton->setObjectName("btnSf2Overrides");
    OverridesButton->setAccessibleName("SoundFont Overrides");
    // Runs the overrides form modally over this dialog; with no form given, the click does
    // nothing.
    connect(OverridesButton, &QPushButton::clicked, this, [this] {
        if (OverrideForm)
            OverrideForm->exec();
    });
    auto* soundFontLayout = new QGridLayout(gbSoundFont);
    soundFontLayout->addWidget(DefaultSoundFontLabel, 0, 0, 1, 3);
    soundFontLayout->addWidget(DefaultSoundFontButton, 1, 0);
    soundFontLayout->addWidget(PreloadBox, 1, 1);
    soundFontLayout->addWidget(OverridesButton, 1, 2);
    return gbSoundFont;
}

// The main output volume.
QGroupBox* TSetupForm::BuildVolumeGroup()
{
    auto* gbVolume = new QGroupBox("Main output volume", this);
    gbVolume->setObjectName("gbVolume");
    gbVolume->setToolTip("Adjust the overall output level");
    const TSettingDesc& volume = sd::OutputVolume;
    OutputVolumeSlider
        = TrackBar("tbOutputVolume", "Main output volume", volume.Low, volume.High, 1, gbVolume);
    // Not muted, so the factor label follows every move of the bar.
    connect(OutputVolumeSlider, &QSlider::valueChanged, this, [this] { OutputVolumeMoved(); });
    VolumeFactorLabel = Label("1.00", gbVolume);
    VolumeFactorLabel->setObjectName("laVolFactor");
    auto* volumeLayout = new QGridLayout(gbVolume);
    volumeLayout->addWidget(OutputVolumeSlider, 0, 0);
    volumeLayout->addWidget(VolumeFactorLabel, 0, 1);
    volumeLayout->addWidget(Label("-12    -6      0    +6    +12 dB", gbVolume), 1, 0);
    return gbVolume;
}

QGroupBox* TSetupForm::BuildBankSelectorGroup()
{
    auto* gbBankCC = new QGroupBox("Bank selector (Continuous Controller number)", this);
    gbBankCC->setObjectName("gbBankCC");
    // Stored as 0 (controller 0) and 1 (controller 32).
    BankSelectorGroup
        = RadioGroup(gbBankCC, "rgBankCC", { "Controller 0 (bank MSB)", "Controller 32 (bank LSB)" }, 1);
    // Controller 0 stays checked until FormCreate reads S.BankSelectCC.
    BankSelectorGroup->button(0)->setChecked(true);
    return gbBankCC;
}

// Polyphony and overlapping notes.
QGroupBox* TSetupForm::BuildPolyphonyGroup()
{
    auto* gbPolyphony = new QGroupBox("Maximum polyphony (target value)", this);
    gbPolyphony->setObjectName("gbPolyphony");
    // The bar counts polyphony in tens: 5..20 stands for 50..200 voices, and a page step is 50
    // voices.
    MaxPolyphonySlider
        = TrackBar("tbMaxPolyphony", "Maximum polyphony (target value)", 5, 20, 5, gbPolyphony);
    // 12, that is 120 voices, until showEvent sets the stored value.
    MaxPolyphonySlider->setValue(12);
    connect(MaxPolyphonySlider, &QSlider::valueChanged, this, [this] { MaxPolyphonyMoved(); });
    OverlappingNotesBox = new QCheckBox("Turn off overlapping notes", gbPolyphony);
    OverlappingNotesBox->setObjectName("cbOverlappingNotes");
    OverlappingNotesBox->setChecked(true);
    // The engine reads it when it starts: a change holds for this run even without OK.
    connect(OverlappingNotesBox, &QCheckBox::toggled, this, [this](bool On) { S.TurnOffOverlapping = On; });
    auto* polyphonyLayout = new QVBoxLayout(gbPolyphony);
    polyphonyLayout->addWidget(MaxPolyphonySlider);
    polyphonyLayout->addWidget(Label("50              100              150             200", gbPolyphony));
    polyphonyLayout->addWidget(OverlappingNotesBox);
    return gbPolyphony;
}

// The maximum note length, the render threads and autostart, under the polyphony.
void TSetupForm::BuildEngineOptions()
{
    MaxNoteLengthList = DropDown("cbMaxNoteLength", "Maximum note length", this);
    for (const char* seconds : MaxNoteLengths)
        MaxNoteLengthList->addItem(seconds);
    // Index 1 ("50") until FormCreate finds the stored text.
    MaxNoteLengthList->setCurrentIndex(1);
    // Connected after the initial index, so building the list writes nothing. From then on every
    // change, FormCreate's included, writes S.MaxNoteLength at once, without waiting for OK.
    connect(MaxNoteLengthList, &QComboBox::currentTextChanged, this,
        [this](const QString& Text) { S.MaxNoteLength = Text.toStdString(); });

    // Taken on OK only, at the next start of the output.
    RenderThreadsList = DropDown("cbRenderThreads", "Render threads", this);
    // One item per allowed count, so item i stands for RenderThreads.Low + i; showEvent and
    // SaveAndClose convert with that same offset.
    for (int n = sd::RenderThreads.Low; n <= sd::RenderThreads.High; ++n)
        RenderThreadsList->addItem(QString::number(n));
    RenderThreadsList->setToolTip(RenderThreadsHint);
    RenderThreadsList->setAccessibleDescription(RenderThreadsHint);

    AutostartBox = new QCheckBox("Start engine at program startup", this);
    AutostartBox->setObjectName("cbStartup");
    QFont bold = AutostartBox->font();
    bold.setBold(true);
    AutostartBox->setFont(bold);
}

QGroupBox* TSetupForm::BuildPriorityGroup()
{
    auto* gbPriority = new QGroupBox("Thread priority when playing", this);
    gbPriority->setObjectName("gbPriority");
    PriorityGroup = RadioGroup(gbPriority, "rgPriority", { "Realtime", "High", "Normal" }, 3);
    // High stays checked until FormCreate reads S.Priority.
    PriorityGroup->button(1)->setChecked(true);
    // Ids 0..2 follow Realtime, High, Normal and are cast straight to TPriorityLevel. A click
    // changes S.Priority at once, before OK.
    connect(PriorityGroup, &QButtonGroup::idClicked, this,
        [this](int Id) { S.Priority = static_cast<TPriorityLevel>(Id); });
    return gbPriority;
}

// The settings file's name, "Check for new version" and OK.
void TSetupForm::BuildBottomPanel()
{
    IniFileLabel = Label("", this);
    IniFileLabel->setObjectName("laInifile");
    IniFileLabel->setWordWrap(true);
    OkButton = new QPushButton("&OK", this);
    OkButton->setObjectName("btnOK");
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, [this] { SaveAndClose(); });
    CheckVersionButton = new QPushButton("Check for &new version", this);
    CheckVersionButton->setObjectName("btnGetVersion");
    // Stays disabled until SetVersionCheck gives a non-empty function.
    CheckVersionButton->setEnabled(false);
    connect(CheckVersionButton, &QPushButton::clicked, this, [this] {
        if (VersionCheck)
            VersionCheck();
    });
}

// Top to bottom: MIDI input beside the low-latency output, the playback buffer, the SoundFont,
// volume and bank selector beside polyphony and the engine options, the priority, the buttons.
void TSetupForm::LayOutControls(
    std::initializer_list<QGroupBox*> LeftColumn, QGroupBox* Polyphony, QGroupBox* Priority)
{
    QHBoxLayout* top = MidiAndLowLatencyRow();
    QHBoxLayout* middle = SoundFontAndEngineRow(LeftColumn, Polyphony);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(IniFileLabel, 1);
    bottom->addWidget(CheckVersionButton);
    bottom->addWidget(OkButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(PlayBufferGroup);
    layout->addLayout(middle);
    layout->addWidget(Priority);
    layout->addLayout(bottom);
    // Needed because OK is created before the check button, and the default tab chain follows
    // creation order.
    setTabOrder(CheckVersionButton, OkButton); // left to right, as they stand
    // The dialog takes its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumSize(492, 643);
}

// The MIDI input's column beside the low-latency output's.
QHBoxLayout* TSetupForm::MidiAndLowLatencyRow()
{
    auto* midi = new QVBoxLayout;
    midi->addWidget(Label("Select MIDI input port", this, MidiInputList));
    midi->addWidget(MidiInputList);
    midi->addWidget(AutoConnectMidiBox);
    auto* jack = new QVBoxLayout;
    jack->addWidget(UseLowLatencyBox);
    jack->addWidget(Label("Low-latency driver (JACK or PipeWire)", this, DriverList));
    jack->addWidget(DriverList);
    jack->addWidget(DriverDetailsButton);
    jack->addWidget(Label("Select Output Channel:", this, ChannelBox));
    jack->addWidget(ChannelBox);
    auto* top = new QHBoxLayout;
    top->addLayout(midi, 1);
    top->addLayout(jack, 1);
    return top;
}

// The SoundFont, volume and bank selector groups beside polyphony and the engine options.
QHBoxLayout* TSetupForm::SoundFontAndEngineRow(
    std::initializer_list<QGroupBox*> LeftColumn, QGroupBox* Polyphony)
{
    auto* noteLength = new QHBoxLayout;
    noteLength->addWidget(Label("Maximum note length", this, MaxNoteLengthList));
    noteLength->addWidget(MaxNoteLengthList);
    noteLength->addWidget(Label("seconds", this));
    noteLength->addStretch();

    auto* renderThreads = new QHBoxLayout;
    auto* laRenderThreads = Label("Render threads", this, RenderThreadsList);
    laRenderThreads->setToolTip(RenderThreadsHint);
    renderThreads->addWidget(laRenderThreads);
    renderThreads->addWidget(RenderThreadsList);
    renderThreads->addStretch();

    auto* left = new QVBoxLayout;
    for (QGroupBox* group : LeftColumn)
        left->addWidget(group);
    auto* right = new QVBoxLayout;
    right->addWidget(Polyphony);
    right->addLayout(noteLength);
    right->addLayout(renderThreads);
    right->addWidget(AutostartBox);
    right->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addLayout(left, 1);
    middle->addLayout(right, 1);
    return middle;
}

void TSetupForm::FormCreate()
{
    Log(">> TSetupForm1.FormCreate");
    // Held for the whole fill, so the muted handlers (MIDI row, buffer size, latency) do not act
    // on values that come from the settings.
    InternalChange = true;

    OutputVolumeSlider->setValue(sd::OutputVolume.Apply(S.OutputVolumeDb));
    // Called directly because setValue emits nothing when the bar already holds that value, and
    // the label would then stay at "1.00".
    OutputVolumeMoved();

    WaveDeviceList->clear();
    // With no wave device, the port is stored as -1, the user is told, and the test button is
    // disabled because there is nothing to play on.
    if (Devices.WaveOutputs.empty()) {
        S.AudioOutputPort = -1;
        ShowInformation(NoAudioDeviceMessage);
        TestToneButton->setEnabled(false);
    } else {
        for (const std::string& name : Devices.WaveOutputs)
            WaveDeviceList->addItem(QString::fromStdString(name));
        // An unset or too-large stored port falls back to the first device: port 3 with two
        // devices becomes 0.
        if (S.AudioOutputPort < 0 || S.AudioOutputPort >= WaveDeviceList->count())
            S.AudioOutputPort = 0;
        SelectRow(WaveDeviceList, S.AudioOutputPort);
    }

    // An out-of-range stored index falls back to the third entry, the same one
    // BuildPlayBufferGroup started with.
    const int smallBuffer = sd::SmallBufferSize.InRange(S.SmallBufferIndex) ? S.SmallBufferIndex : 2;
    BufferSizeList->setCurrentIndex(smallBuffer);
    BufferSizePrevious = smallBuffer;

    LatencySlider->setValue(sd::NumBuffers.Apply(S.NumBuffers.load()));
    LatencyMoved();

    // Any stored value other than 1 shows as controller 0.
    BankSelectorGroup->button(S.BankSelectCC == 1 ? 1 : 0)->setChecked(true);
    OverlappingNotesBox->setChecked(S.TurnOffOverlapping);
    const int noteLength = MaxNoteLengthList->findText(QString::fromStdString(S.MaxNoteLength));
    // findText matches the exact text, so an empty or unknown stored length leaves "50" selected.
    if (!S.MaxNoteLength.empty() && noteLength >= 0)
        MaxNoteLengthList->setCurrentIndex(noteLength);
    const int priority = static_cast<int>(S.Priority);
    // A value outside 0..2 leaves the earlier choice checked, High at first.
    if (priority >= 0 && priority <= 2)
        PriorityGroup->button(priority)->setChecked(true);
    AutostartBox->setChecked(S.AutoStart);

    if (Devices.MidiInputs.empty()) {
        S.MidiInputPort = -1;
        // With no MIDI inputs, the port becomes -1 and Link is told through NoMidiInput.
        Link.NoMidiInput();
    } else {
        for (const std::string& name : Devices.MidiInputs)
            MidiInputList->addItem(QString::fromStdString(name));
        // Unlike the wave port, an out-of-range MIDI port is not reset: the list opens with
        // nothing selected and S.MidiInputPort keeps its value until the user chooses.
        SelectRow(MidiInputList, S.MidiInputPort);
    }
    InternalChange = false;

    FillCallbackDrivers();
    SoundFontFileDialog.Filter = AllSupportedFilter;
    Log("<< TSetupForm1.FormCreate");
}

void TSetupForm::showEvent(QShowEvent* Event)
{
    // Muted while the controls are set again from the settings, which may have changed since the
    // last showing.
    InternalChange = true;
    UseLowLatencyBox->setChecked(S.UseCallbackOutput.load());
    SelectRow(DriverList, S.ASIOOutputPort);
    // The driver list is usable only with the low-latency output on and at least one driver
    // listed.
    DriverList->setEnabled(S.UseCallbackOutput.load() && DriverList->count() > 0);
    DriverDetailsButton->setEnabled(SelectedRow(DriverList) >= 0 && S.UseCallbackOutput.load());
    DefaultSoundFontLabel->setText(QPath(S.DefaultSoundFont));
    // Compared before and after, so PreloadToggled runs only when this showing turns Preload on,
    // not when it was already on or goes off.
    const bool preloadWasOn = PreloadBox->isChecked();
    PreloadBox->setChecked(S.PreloadSf2);
    // Stored voices become tens on the bar: 120 gives 12, while 30 and 350 are clamped to 5 and
    // 20.
    MaxPolyphonySlider->setValue(std::clamp(S.MaxPolyphony.load() / 10, 5, 20));
    // The tooltip keeps the exact stored number: 125 reads "125" though the bar shows 12.
    MaxPolyphonySlider->setToolTip(QString::number(S.MaxPolyphony.load()));
    // The autostart question is answered after the dialog was made: show the answer.
    AutostartBox->setChecked(S.AutoStart);
    IniFileLabel->setText(QPath("Using " + S.IniFileName));
    // Shown afresh each time: a choice left with Esc is not kept.
    RenderThreadsList->setCurrentIndex(sd::RenderThreads.Apply(S.RenderThreads) - sd::RenderThreads.Low);
    AutoConnectMidiBox->setChecked(S.MidiAutoConnect);
    InternalChange = false;
    // Runs after the mute is lifted, as if the user had ticked the box.
    if (!preloadWasOn && PreloadBox->isChecked())
        PreloadToggled();
    QDialog::showEvent(Event);
}

void TSetupForm::ApplyMidiInput()
{
    // -1 when nothing is selected, and Link receives that -1 as well.
    S.MidiInputPort = SelectedRow(MidiInputList);
    Link.MidiInputChosen(S.MidiInputPort);
}

void TSetupForm::MaxPolyphonyMoved()
{
    // Shows voices: bar value 15 reads "150".
    MaxPolyphonySlider->setToolTip(QString::number(10 * MaxPolyphonySlider->value()));
}

void TSetupForm::SaveAndClose()
{
    // With no wave devices nothing is selected, so -1 is stored.
    S.AudioOutputPort = SelectedRow(WaveDeviceList);
    S.OutputVolumeDb = OutputVolumeSlider->value(); // the factor followed the bar as it moved
    S.ASIOOutputPort = SelectedRow(DriverList);
    // Low-latency output is saved as on only with a driver selected; ticked with no driver row, it
    // is saved off.
    S.UseCallbackOutput = UseLowLatencyBox->isChecked() && S.ASIOOutputPort >= 0;
    S.AutoStart = AutostartBox->isChecked();
    S.SmallBufferIndex = BufferSizeList->currentIndex();
    // Tens back to voices: bar value 12 is stored as 120.
    S.MaxPolyphony = static_cast<uint16_t>(10 * MaxPolyphonySlider->value());
    // checkedId is -1 with nothing checked; max turns that into 0, controller 0.
    S.BankSelectCC = static_cast<uint8_t>(std::max(BankSelectorGroup->checkedId(), 0));
    S.NumBuffers = static_cast<uint16_t>(LatencySlider->value());
    S.TurnOffOverlapping = OverlappingNotesBox->isChecked();
    S.MaxNoteLength = MaxNoteLengthList->currentText().toStdString();
    // -1 with nothing checked becomes 0, Realtime.
    S.Priority = static_cast<TPriorityLevel>(std::max(PriorityGroup->checkedId(), 0));
    // Item index back to a thread count: index 0 is RenderThreads.Low.
    S.RenderThreads = sd::RenderThreads.Low + std::max(RenderThreadsList->currentIndex(), 0);
    S.MidiAutoConnect = AutoConnectMidiBox->isChecked();
    // A failed write is reported, but the dialog still closes and S keeps the new values.
    if (!WriteSetupOk(TIniFile(S.IniFileName), S))
        ShowError("The settings could not be saved in " + S.IniFileName + ".");
    accept();
}

void TSetupForm::SetVersionCheck(std::function<void()> Check)
{
    VersionCheck = std::move(Check);
    // An empty function disables the button again.
    CheckVersionButton->setEnabled(static_cast<bool>(VersionCheck));
}

bool TSetupForm::TestTonePlaying() const
{
    return Tone->Playing();
}

// Every way of closing passes through done: OK, Escape and the window's close. A playing tone is
// stopped here and the test controls are enabled again.
void TSetupForm::done(int Result)
{
    if (Tone->Playing()) {
        ToneTimer->stop();
        Tone->Stop();
        EnableTestControls(true);
    }
    QDialog::done(Result);
}

// Takes only double-clicks on the SoundFont label and does not pass them on; every other event
// goes to QDialog's handling.
bool TSetupForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == DefaultSoundFontLabel && Event->type() == QEvent::MouseButtonDblClick) {
        ChooseDefaultSoundFont();
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

} // namespace velotone
