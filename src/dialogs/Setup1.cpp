/*
 * A modal setup dialog that edits the shared settings object: MIDI input, the low-latency output
 * and its driver, the standard audio output with its buffer size and latency, the SoundFont file,
 * volume, bank-select controller, polyphony, note length, render threads, startup and thread
 * priority. The constructor builds the controls, and FormCreate then fills them from the settings
 * and the device lists. showEvent reloads the values that can change between showings, and OK
 * copies every control back and writes the ini file. While InternalChange is raised, the guarded
 * handlers ignore changes the code makes itself. Some controls write their setting at once, so
 * those changes hold even after Esc.
 */
#include "dialogs/Setup1.h"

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
#include "dialogs/FileDialogs.h"
#include "dialogs/NamedDropDowns.h"
#include "dialogs/SetupLink.h"
#include "dialogs/Sf2Override.h"
#include "dialogs/TestTone.h"
#include "settings/IniFile.h"
#include "settings/SettingsTable.h"
#include "settings/SettingsWrite.h"

namespace velotone {

namespace {

namespace sd = settingdesc;

// Pairs of description and pattern separated by bars; FormCreate hands this to the shared open
// dialog.
inline constexpr const char* AllSupportedFilter = "SoundFont files|*.sf2|All files|*";
inline constexpr const char* NoAudioDeviceMessage
    = "No audio output answers: PulseAudio, ALSA and JACK were tried.\n"
      "Start a sound server (PulseAudio, or PipeWire with pipewire-pulse) or a JACK server, then start "
      "Velotone again.";
// Note length choices in seconds. Index 1 is the default.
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

// A horizontal slider with a tick at every step. Arrow keys move it by one, Page keys by Page.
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
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    return l;
}

QComboBox* DropDown(const char* Name, const QString& AccessibleName, QWidget* Parent)
{
    auto* c = new QComboBox(Parent);
    c->setObjectName(Name);
    c->setAccessibleName(AccessibleName);
    return c;
}

// Creates one radio button per item, with ids 0, 1, ... in item order, laid out row by row in a
// grid of Columns columns. With three columns, id 2 goes to row 0, column 2; with one column, each
// item gets its own row. Each button is named Name plus its id, and the id is the value stored in
// the settings.
QButtonGroup* RadioGroup(
    QGroupBox* Box, const char* Name, std::initializer_list<const char*> Items, int Columns)
{
    auto* group = new QButtonGroup(Box);
    group->setObjectName(Name);
    auto* layout = new QGridLayout(Box);
    int id = 0;
    for (const char* item : Items) {
        auto* r = new QRadioButton(item, Box);
        r->setObjectName(QString(Name) + QString::number(id));
        group->addButton(r, id);
        layout->addWidget(r, id / Columns, id % Columns);
        ++id;
    }
    return group;
}

// Any row outside the list, -1 included, leaves no current row and nothing selected.
void SelectRow(QListWidget* List, int Row)
{
    if (Row >= 0 && Row < List->count()) {
        List->setCurrentRow(Row);
    } else {
        List->setCurrentRow(-1);
        List->clearSelection();
    }
}

// The first selected row, or -1 when nothing is selected.
int SelectedRow(const QListWidget* List)
{
    const QList<QListWidgetItem*> selected = List->selectedItems();
    return selected.isEmpty() ? -1 : List->row(selected.front());
}

} // namespace

// Order matters here: the controls must exist before FormCreate loads the settings into them.
TSetupForm1::TSetupForm1(TSettings& Settings, const TSetupDevices& DeviceLists, TSetupLink& SetupLink,
    TFileDialogSetup& OpenDialog, TSf2OverrideForm* Overrides, QWidget* Parent)
    : QDialog(Parent)
    , S(Settings)
    , Devices(DeviceLists)
    , Link(SetupLink)
    , OpenDialog1(OpenDialog)
    , OverrideForm(Overrides)
    , Tone(std::make_unique<TTestTone>())
{
    InstallNamedDropDowns(); // before the drop-downs are made
    BuildControls();
    ToneTimer = new QTimer(this);
    // A 1 ms timer drives the test tone step by step while it plays; done stops it.
    ToneTimer->setInterval(1);
    connect(ToneTimer, &QTimer::timeout, this, [this] { TestToneStep(); });
    FormCreate();
}

TSetupForm1::~TSetupForm1() = default;

void TSetupForm1::BuildControls()
{
    setObjectName("SetupForm1");
    setWindowTitle("Setup and Options");
    setModal(true);

    // --- MIDI input and the low-latency (JACK) output ---
    ListBox1 = List("ListBox1", "Select MIDI input port", this);
    connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
    // A row change made from the keyboard also chooses the port, but a change made while
    // FormCreate fills the list does not. Clicking the row that is already current reaches
    // ListBox1Click only through itemClicked.
    connect(ListBox1, &QListWidget::currentRowChanged, this, [this] {
        if (!InternalChange)
            ListBox1Click();
    });

    // Taken on OK, at the next start of the engine.
    cbMidiAutoConnect = new QCheckBox("Connect MIDI keyboards automatically", this);
    cbMidiAutoConnect->setObjectName("cbMidiAutoConnect");
    cbMidiAutoConnect->setToolTip(
        "Hardware MIDI sources are connected to our input when the engine starts and "
        "whenever one is plugged in.");

    // The low-latency output and its driver: "JACK" (index 0) or "PipeWire" (index 1).
    cbUseASIO = new QCheckBox("Use low-latency output", this);
    cbUseASIO->setObjectName("cbUseASIO");
    connect(cbUseASIO, &QCheckBox::clicked, this, [this] { cbUseASIOClick(); });
    clbASIODrivers = List("clbASIODrivers", "Low-latency driver (JACK or PipeWire)", this);
    clbASIODrivers->setMaximumHeight(60);
    connect(clbASIODrivers, &QListWidget::itemClicked, this, [this] { clbASIODriversClick(); });
    btnASIODetails = new QPushButton("Show driver details", this);
    btnASIODetails->setObjectName("btnASIODetails");
    // Stays off until showEvent finds a driver selected with the low-latency output on.
    btnASIODetails->setEnabled(false);
    connect(btnASIODetails, &QPushButton::clicked, this, [this] { btnASIODetailsClick(); });
    ChannelBox = DropDown("ChannelBox", "Select Output Channel", this);

    // --- Wave output: block size, latency, device ---
    gbPlayBuffer = new QGroupBox("Playback buffer when NOT using JACK", this);
    gbPlayBuffer->setObjectName("gbPlayBuffer");
    cbSmallBuf = DropDown("cbSmallBuf", "Buffer size / ms", gbPlayBuffer);
    // The sizes come from SmallBufferMs, so a stored index is a position in that list.
    for (int ms : SmallBufferMs)
        cbSmallBuf->addItem(QString::number(ms));
    // Index 2 is the default until FormCreate applies the stored index.
    cbSmallBuf->setCurrentIndex(2);
    connect(cbSmallBuf, &QComboBox::currentIndexChanged, this, [this] {
        if (!InternalChange)
            cbSmallBufChange();
    });
    btnTestPlayback = new QPushButton("&Test", gbPlayBuffer);
    btnTestPlayback->setObjectName("btnTestPlayback");
    btnTestPlayback->setToolTip("Press to listen to a tone.");
    connect(btnTestPlayback, &QPushButton::clicked, this, [this] { btnTestPlaybackClick(); });
    btnBufferHint = new QPushButton(gbPlayBuffer);
    btnBufferHint->setObjectName("btnBufferHint");
    btnBufferHint->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
    btnBufferHint->setAccessibleName("Buffer and latency hint");
    btnBufferHint->setToolTip("Buffer and latency hint");
    btnBufferHint->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); // an icon, not a bar
    connect(btnBufferHint, &QPushButton::clicked, this, [this] { btnBufferHintClick(); });
    const TSettingDesc& buffers = sd::NumBuffers;
    // The latency bar spans the range of the buffer-count setting, one buffer per step. OK stores
    // its value as NumBuffers.
    tbLatency = TrackBar("tbLatency", "Latency", buffers.Low, buffers.High, 1, gbPlayBuffer);
    connect(tbLatency, &QSlider::valueChanged, this, [this] {
        if (!InternalChange)
            tbLatencyChange();
    });
    laLatency = Label("", gbPlayBuffer);
    laLatency->setObjectName("laLatency");
    laLatency->setMinimumWidth(50);
    ListBox3 = List("ListBox3", "Select standard audio output port", gbPlayBuffer);
    ListBox3->setMaximumHeight(70);
    auto* bufferLayout = new QGridLayout(gbPlayBuffer);
    bufferLayout->addWidget(Label("Buffer size / ms", gbPlayBuffer, cbSmallBuf), 0, 0);
    bufferLayout->addWidget(cbSmallBuf, 0, 1);
    bufferLayout->addWidget(btnTestPlayback, 0, 2);
    bufferLayout->addWidget(btnBufferHint, 0, 3);
    bufferLayout->addWidget(Label("Latency:", gbPlayBuffer, tbLatency), 1, 0);
    bufferLayout->addWidget(tbLatency, 1, 1, 1, 2);
    bufferLayout->addWidget(laLatency, 1, 3);
    bufferLayout->addWidget(Label("Select standard audio output port", gbPlayBuffer, ListBox3), 2, 0, 1, 4);
    bufferLayout->addWidget(ListBox3, 3, 0, 1, 4);

    // --- SoundFont file ---
    auto* gbSoundFont = new QGroupBox("SoundFont file", this);
    gbSoundFont->setObjectName("gbSoundFont");
    laDefaultSoundFont = Label("", gbSoundFont);
    laDefaultSoundFont->setObjectName("laDefaultSoundFont");
    laDefaultSoundFont->setToolTip("Double-click to select....");
    laDefaultSoundFont->setAutoFillBackground(true);
    laDefaultSoundFont->setStyleSheet("QLabel { background-color: #fffbf0; color: black; padding: 2px; }");
    laDefaultSoundFont->setWordWrap(true);
    laDefaultSoundFont->setTextInteractionFlags(Qt::NoTextInteraction);
    // With this filter, a double-click on the file name opens the file chooser, as the Change
    // button does (see eventFilter).
    laDefaultSoundFont->installEventFilter(this);
    btnDefaultSoundfont = new QPushButton("C&hange", gbSoundFont);
    btnDefaultSoundfont->setObjectName("btnDefaultSoundfont");
    btnDefaultSoundfont->setToolTip("Select...");
    connect(btnDefaultSoundfont, &QPushButton::clicked, this, [this] { btnDefaultSf2FileClick(); });
    cbPreload = new QCheckBox("Preload", gbSoundFont);
    cbPreload->setObjectName("cbPreload");
    connect(cbPreload, &QCheckBox::clicked, this, [this] { cbPreloadClick(); });
    btnSf2Overrides = new QPushButton("Sound&Font\nOverrides", gbSoundFont);
    btnSf2Overrides->setObjectName("btnSf2Overrides");
    btnSf2Overrides->setAccessibleName("SoundFont Overrides");
    // The overrides form is optional; when there is none, the button does nothing.
    connect(btnSf2Overrides, &QPushButton::clicked, this, [this] {
        if (OverrideForm)
            OverrideForm->exec();
    });
    auto* soundFontLayout = new QGridLayout(gbSoundFont);
    soundFontLayout->addWidget(laDefaultSoundFont, 0, 0, 1, 3);
    soundFontLayout->addWidget(btnDefaultSoundfont, 1, 0);
    soundFontLayout->addWidget(cbPreload, 1, 1);
    soundFontLayout->addWidget(btnSf2Overrides, 1, 2);

    // --- Main output volume ---
    auto* gbVolume = new QGroupBox("Main output volume", this);
    gbVolume->setObjectName("gbVolume");
    gbVolume->setToolTip("Adjust the overall output level");
    const TSettingDesc& volume = sd::OutputVolume;
    tbOutputVolume = TrackBar("tbOutputVolume", "Main output volume", volume.Low, volume.High, 1, gbVolume);
    // This handler has no InternalChange guard, so it also runs when FormCreate sets the bar.
    connect(tbOutputVolume, &QSlider::valueChanged, this, [this] { tbOutputVolumeChange(); });
    laVolFactor = Label("1.00", gbVolume);
    laVolFactor->setObjectName("laVolFactor");
    auto* volumeLayout = new QGridLayout(gbVolume);
    volumeLayout->addWidget(tbOutputVolume, 0, 0);
    volumeLayout->addWidget(laVolFactor, 0, 1);
    volumeLayout->addWidget(Label("-12    -6      0    +6    +12 dB", gbVolume), 1, 0);

    // --- Bank selector ---
    auto* gbBankCC = new QGroupBox("Bank selector (Continuous Controller number)", this);
    gbBankCC->setObjectName("gbBankCC");
    // Stored as 0 (controller 0) and 1 (controller 32).
    rgBankCC = RadioGroup(gbBankCC, "rgBankCC", { "Controller 0 (bank MSB)", "Controller 32 (bank LSB)" }, 1);
    // Controller 0 stays checked until FormCreate applies the stored choice.
    rgBankCC->button(0)->setChecked(true);

    // --- Polyphony, overlapping notes, note length ---
    auto* gbPolyphony = new QGroupBox("Maximum polyphony (target value)", this);
    gbPolyphony->setObjectName("gbPolyphony");
    // Polyphony is counted in tens: the range 5 to 20 stands for 50 to 200 voices, a page step
    // moves 50 voices, and the default 12 means 120.
    tbMaxPolyphony = TrackBar("tbMaxPolyphony", "Maximum polyphony (target value)", 5, 20, 5, gbPolyphony);
    tbMaxPolyphony->setValue(12);
    connect(tbMaxPolyphony, &QSlider::valueChanged, this, [this] { tbMaxPolyphonyChange(); });
    cbOverlappingNotes = new QCheckBox("Turn off overlapping notes", gbPolyphony);
    cbOverlappingNotes->setObjectName("cbOverlappingNotes");
    cbOverlappingNotes->setChecked(true);
    // The engine reads it when it starts: a change holds for this run even without OK.
    connect(cbOverlappingNotes, &QCheckBox::toggled, this, [this](bool On) { S.TurnOffOverlapping = On; });
    auto* polyphonyLayout = new QVBoxLayout(gbPolyphony);
    polyphonyLayout->addWidget(tbMaxPolyphony);
    polyphonyLayout->addWidget(Label("50              100              150             200", gbPolyphony));
    polyphonyLayout->addWidget(cbOverlappingNotes);

    cbMaxNoteLength = DropDown("cbMaxNoteLength", "Maximum note length", this);
    for (const char* seconds : MaxNoteLengths)
        cbMaxNoteLength->addItem(seconds);
    cbMaxNoteLength->setCurrentIndex(1);
    // As with the overlapping-notes box, the chosen length is written to the settings at once, not
    // only on OK.
    connect(cbMaxNoteLength, &QComboBox::currentTextChanged, this,
        [this](const QString& Text) { S.MaxNoteLength = Text.toStdString(); });

    // Taken on OK only, at the next start of the output.
    cbRenderThreads = DropDown("cbRenderThreads", "Render threads", this);
    // One entry per allowed thread count, so an entry's index is the count minus
    // RenderThreads.Low.
    for (int n = sd::RenderThreads.Low; n <= sd::RenderThreads.High; ++n)
        cbRenderThreads->addItem(QString::number(n));
    cbRenderThreads->setToolTip(RenderThreadsHint);
    cbRenderThreads->setAccessibleDescription(RenderThreadsHint);

    cbStartup = new QCheckBox("Start engine at program startup", this);
    cbStartup->setObjectName("cbStartup");
    QFont bold = cbStartup->font();
    bold.setBold(true);
    cbStartup->setFont(bold);

    auto* gbPriority = new QGroupBox("Thread priority when playing", this);
    gbPriority->setObjectName("gbPriority");
    rgPriority = RadioGroup(gbPriority, "rgPriority", { "Realtime", "High", "Normal" }, 3);
    // High is the default. Ids 0, 1 and 2 are cast directly to TPriorityLevel.
    rgPriority->button(1)->setChecked(true);
    // idClicked comes only from the user, so a user click changes the settings at once, while
    // FormCreate checking a button does not.
    connect(rgPriority, &QButtonGroup::idClicked, this,
        [this](int Id) { S.Priority = static_cast<TPriorityLevel>(Id); });

    // --- Bottom panel ---
    laInifile = Label("", this);
    laInifile->setObjectName("laInifile");
    laInifile->setWordWrap(true);
    btnOK = new QPushButton("&OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    btnGetVersion = new QPushButton("Check for &new version", this);
    btnGetVersion->setObjectName("btnGetVersion");
    // Stays disabled until SetVersionCheck supplies a check.
    btnGetVersion->setEnabled(false);
    connect(btnGetVersion, &QPushButton::clicked, this, [this] {
        if (VersionCheck)
            VersionCheck();
    });

    // --- Layout ---
    auto* midi = new QVBoxLayout;
    midi->addWidget(Label("Select MIDI input port", this, ListBox1));
    midi->addWidget(ListBox1);
    midi->addWidget(cbMidiAutoConnect);
    auto* jack = new QVBoxLayout;
    jack->addWidget(cbUseASIO);
    jack->addWidget(Label("Low-latency driver (JACK or PipeWire)", this, clbASIODrivers));
    jack->addWidget(clbASIODrivers);
    jack->addWidget(btnASIODetails);
    jack->addWidget(Label("Select Output Channel:", this, ChannelBox));
    jack->addWidget(ChannelBox);
    auto* top = new QHBoxLayout;
    top->addLayout(midi, 1);
    top->addLayout(jack, 1);

    auto* noteLength = new QHBoxLayout;
    noteLength->addWidget(Label("Maximum note length", this, cbMaxNoteLength));
    noteLength->addWidget(cbMaxNoteLength);
    noteLength->addWidget(Label("seconds", this));
    noteLength->addStretch();

    auto* renderThreads = new QHBoxLayout;
    auto* laRenderThreads = Label("Render threads", this, cbRenderThreads);
    laRenderThreads->setToolTip(RenderThreadsHint);
    renderThreads->addWidget(laRenderThreads);
    renderThreads->addWidget(cbRenderThreads);
    renderThreads->addStretch();

    auto* left = new QVBoxLayout;
    left->addWidget(gbSoundFont);
    left->addWidget(gbVolume);
    left->addWidget(gbBankCC);
    auto* right = new QVBoxLayout;
    right->addWidget(gbPolyphony);
    right->addLayout(noteLength);
    right->addLayout(renderThreads);
    right->addWidget(cbStartup);
    right->addStretch();
    auto* middle = new QHBoxLayout;
    middle->addLayout(left, 1);
    middle->addLayout(right, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(laInifile, 1);
    bottom->addWidget(btnGetVersion);
    bottom->addWidget(btnOK);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(gbPlayBuffer);
    layout->addLayout(middle);
    layout->addWidget(gbPriority);
    layout->addLayout(bottom);
    setTabOrder(btnGetVersion, btnOK); // left to right, as they stand
    // The dialog takes the size its layout needs and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    setMinimumSize(492, 643);
}

void TSetupForm1::FormCreate()
{
    Log(">> TSetupForm1.FormCreate");
    // Raised so the guarded handlers ignore the values set below. It is lowered before
    // FillCallbackDrivers runs.
    InternalChange = true;

    tbOutputVolume->setValue(sd::OutputVolume.Apply(S.OutputVolumeDb));
    // Called directly so the handler also runs when setValue left the bar where it was.
    tbOutputVolumeChange();

    ListBox3->clear();
    // With no wave output, the port is stored as -1, the user is told, and the test button is
    // disabled. Otherwise a stored port outside the list falls back to the first device.
    if (Devices.WaveOutputs.empty()) {
        S.AudioOutputPort = -1;
        ShowInformation(NoAudioDeviceMessage);
        btnTestPlayback->setEnabled(false);
    } else {
        for (const std::string& name : Devices.WaveOutputs)
            ListBox3->addItem(QString::fromStdString(name));
        if (S.AudioOutputPort < 0 || S.AudioOutputPort >= ListBox3->count())
            S.AudioOutputPort = 0;
        SelectRow(ListBox3, S.AudioOutputPort);
    }

    // A stored index outside the buffer-size setting's range falls back to 2, the same default
    // BuildControls uses. The index is also kept as SmallBufPrevious.
    const int smallBuffer = sd::SmallBufferSize.InRange(S.SmallBufferIndex) ? S.SmallBufferIndex : 2;
    cbSmallBuf->setCurrentIndex(smallBuffer);
    SmallBufPrevious = smallBuffer;

    tbLatency->setValue(sd::NumBuffers.Apply(S.NumBuffers.load()));
    // Called directly because InternalChange blocked the call that setValue would have triggered.
    tbLatencyChange();

    // Any stored value other than 1 selects controller 0.
    rgBankCC->button(S.BankSelectCC == 1 ? 1 : 0)->setChecked(true);
    cbOverlappingNotes->setChecked(S.TurnOffOverlapping);
    const int noteLength = cbMaxNoteLength->findText(QString::fromStdString(S.MaxNoteLength));
    // A stored length that is not among the choices leaves 50 selected, and OK then stores 50.
    if (!S.MaxNoteLength.empty() && noteLength >= 0)
        cbMaxNoteLength->setCurrentIndex(noteLength);
    const int priority = static_cast<int>(S.Priority);
    // A priority outside 0 to 2 leaves High checked.
    if (priority >= 0 && priority <= 2)
        rgPriority->button(priority)->setChecked(true);
    cbStartup->setChecked(S.AutoStart);

    // With no MIDI input, the port is stored as -1 and the link is told.
    if (Devices.MidiInputs.empty()) {
        S.MidiInputPort = -1;
        Link.NoMidiInput();
    } else {
        for (const std::string& name : Devices.MidiInputs)
            ListBox1->addItem(QString::fromStdString(name));
        // A stored port beyond the list leaves nothing selected.
        SelectRow(ListBox1, S.MidiInputPort);
    }
    InternalChange = false;

    FillCallbackDrivers();
    OpenDialog1.Filter = AllSupportedFilter;
    Log("<< TSetupForm1.FormCreate");
}

void TSetupForm1::showEvent(QShowEvent* Event)
{
    // Values that can change between showings are loaded afresh each time, with the guard raised
    // as in FormCreate.
    InternalChange = true;
    cbUseASIO->setChecked(S.UseCallbackOutput.load());
    SelectRow(clbASIODrivers, S.ASIOOutputPort);
    // The driver list and its details button work only while the low-latency output is on, and the
    // list also needs at least one driver.
    clbASIODrivers->setEnabled(S.UseCallbackOutput.load() && clbASIODrivers->count() > 0);
    btnASIODetails->setEnabled(SelectedRow(clbASIODrivers) >= 0 && S.UseCallbackOutput.load());
    laDefaultSoundFont->setText(QPath(S.DefaultSoundFont));
    const bool preloadWasOn = cbPreload->isChecked();
    cbPreload->setChecked(S.PreloadSf2);
    // Stored polyphony is shown in tens and clamped to the bar: 256 becomes 20 (200 voices) and 64
    // becomes 6 (60 voices). The tooltip shows the exact stored number until the bar moves.
    tbMaxPolyphony->setValue(std::clamp(S.MaxPolyphony.load() / 10, 5, 20));
    tbMaxPolyphony->setToolTip(QString::number(S.MaxPolyphony.load()));
    // The autostart question is answered after the dialog was made: show the answer.
    cbStartup->setChecked(S.AutoStart);
    laInifile->setText(QPath("Using " + S.IniFileName));
    // Shown afresh each time: a choice left with Esc is not kept.
    cbRenderThreads->setCurrentIndex(sd::RenderThreads.Apply(S.RenderThreads) - sd::RenderThreads.Low);
    cbMidiAutoConnect->setChecked(S.MidiAutoConnect);
    InternalChange = false;
    // The preload handler runs only when this refresh turned the box on, and only after the guard
    // is lowered.
    if (!preloadWasOn && cbPreload->isChecked())
        cbPreloadClick();
    QDialog::showEvent(Event);
}

void TSetupForm1::ListBox1Click()
{
    // Stores -1 when the selection was cleared; the link is told in either case.
    S.MidiInputPort = SelectedRow(ListBox1);
    Link.MidiInputChosen(S.MidiInputPort);
}

void TSetupForm1::tbMaxPolyphonyChange()
{
    // The tooltip shows the number of voices the bar stands for, ten per step.
    tbMaxPolyphony->setToolTip(QString::number(10 * tbMaxPolyphony->value()));
}

void TSetupForm1::btnOKClick()
{
    // Reads every control back into the settings, including those already written while the dialog
    // was open.
    S.AudioOutputPort = SelectedRow(ListBox3);
    S.OutputVolumeDb = tbOutputVolume->value(); // the factor followed the bar as it moved
    S.ASIOOutputPort = SelectedRow(clbASIODrivers);
    // The low-latency output counts as on only when a driver is selected.
    S.UseCallbackOutput = cbUseASIO->isChecked() && S.ASIOOutputPort >= 0;
    S.AutoStart = cbStartup->isChecked();
    S.SmallBufferIndex = cbSmallBuf->currentIndex();
    S.MaxPolyphony = static_cast<uint16_t>(10 * tbMaxPolyphony->value());
    // checkedId is -1 when no button is checked; that case is stored as 0, here and for the
    // priority.
    S.BankSelectCC = static_cast<uint8_t>(std::max(rgBankCC->checkedId(), 0));
    S.NumBuffers = static_cast<uint16_t>(tbLatency->value());
    S.TurnOffOverlapping = cbOverlappingNotes->isChecked();
    S.MaxNoteLength = cbMaxNoteLength->currentText().toStdString();
    S.Priority = static_cast<TPriorityLevel>(std::max(rgPriority->checkedId(), 0));
    // Turns the entry index back into a thread count. With no entry selected (-1), the lowest
    // count is stored.
    S.RenderThreads = sd::RenderThreads.Low + std::max(cbRenderThreads->currentIndex(), 0);
    S.MidiAutoConnect = cbMidiAutoConnect->isChecked();
    // A failed write is reported, but the dialog still closes and the new values stay in the
    // settings object.
    if (!WriteSetupOk(TIniFile(S.IniFileName), S))
        ShowError("The settings could not be saved in " + S.IniFileName + ".");
    accept();
}

void TSetupForm1::SetVersionCheck(std::function<void()> Check)
{
    VersionCheck = std::move(Check);
    // An empty function disables the button.
    btnGetVersion->setEnabled(static_cast<bool>(VersionCheck));
}

bool TSetupForm1::TestTonePlaying() const
{
    return Tone->Playing();
}

void TSetupForm1::done(int Result)
{
    // Every way of closing passes through done (OK, Esc, the close box), so a playing test tone
    // never outlives the dialog; the test controls are enabled again.
    if (Tone->Playing()) {
        ToneTimer->stop();
        Tone->Stop();
        EnableTestControls(true);
    }
    QDialog::done(Result);
}

bool TSetupForm1::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == laDefaultSoundFont && Event->type() == QEvent::MouseButtonDblClick) {
        btnDefaultSf2FileClick();
        // Consumes the double-click so it goes no further.
        return true;
    }
    return QDialog::eventFilter(Watched, Event);
}

} // namespace velotone
