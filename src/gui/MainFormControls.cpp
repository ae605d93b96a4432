// The main window's controls: captions, hints, ranges, design values, layout, accessible
// names, and which handler each control calls.
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/AppIcons.h"
#include "gui/LevelBar.h"
#include "gui/MainForm.h"
#include "gui/ShellDialogs.h"
#include "gui/TracksInfoGrid.h"

namespace velotone {

namespace {

// The caption sits under a 32-pixel icon. The button is flat until hovered and expands sideways,
// so the four tool buttons share the row's width.
QToolButton* ToolButton(const QString& Caption, const QString& Icon, const QString& Hint, QWidget* Parent)
{
    auto* button = new QToolButton(Parent);
    button->setText(Caption);
    button->setIcon(SvgIcon(Icon));
    button->setIconSize(QSize(32, 32));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setToolTip(Hint);
    button->setAutoRaise(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

// Page is the step for Page Up, Page Down and clicks in the groove. The name is what screen
// readers announce.
QSlider* TrackBar(int Low, int High, int Page, const QString& Name, QWidget* Parent)
{
    auto* bar = new QSlider(Qt::Horizontal, Parent);
    bar->setRange(Low, High);
    bar->setPageStep(Page);
    bar->setAccessibleName(Name);
    return bar;
}

QLabel* SmallLabel(
    const QString& Text, QWidget* Parent, Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(Text, Parent);
    label->setAlignment(Align);
    return label;
}

} // namespace

void TMainForm::BuildControls()
{
    // The groups are stacked top to bottom in the order they are added. The status bar belongs to
    // the main window itself and is built apart from them.
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(3);
    layout->addLayout(BuildToolBar(client));
    layout->addWidget(BuildVolumeGroup(client));
    layout->addWidget(BuildLatencyGroup(client));
    layout->addWidget(BuildReverbGroup(client));
    layout->addWidget(BuildChannelGrid(client));
    layout->addWidget(BuildResetButton(client));
    setCentralWidget(client);
    BuildStatusBar();
}

QHBoxLayout* TMainForm::BuildToolBar(QWidget* Client)
{
    auto* tools = new QHBoxLayout;
    // With zero spacing the expanding buttons fill the row edge to edge.
    tools->setSpacing(0);
    // Each "&" marks the Alt mnemonic of its caption, so Alt+X exits.
    HideButton = ToolButton("&Hide", "hide", "Hide this form\nMinimize to notification area", Client);
    OptionsButton = ToolButton("&Options", "options", "Change various program settings and options", Client);
    PlayButton = ToolButton("&Play", "play", "Start/Stop engine", Client);
    ExitButton = ToolButton("E&XIT", "exit", "Exit program", Client);
    for (QToolButton* b : { HideButton, OptionsButton, PlayButton, ExitButton })
        tools->addWidget(b);
    return tools;
}

// Playback volume, with the output level shown in the track of each bar.
QGroupBox* TMainForm::BuildVolumeGroup(QWidget* Client)
{
    auto* volume = new QGroupBox("Playback volume", Client);
    auto* vgrid = new QGridLayout(volume);
    vgrid->setContentsMargins(4, 2, 4, 2);
    vgrid->setHorizontalSpacing(4);
    vgrid->setVerticalSpacing(1);
    // The two bars are not given a range here.
    LeftVolumeBar = new TLevelTrackBar(volume);
    RightVolumeBar = new TLevelTrackBar(volume);
    LeftVolumeBar->setAccessibleName("Left");
    RightVolumeBar->setAccessibleName("Right");
    LeftVolumeText = SmallLabel("0 %", volume, Qt::AlignRight | Qt::AlignVCenter);
    RightVolumeText = SmallLabel("0 %", volume, Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* level : { LeftVolumeText, RightVolumeText }) {
        level->setToolTip("Main volume level - adjust to prevent clipping!");
        // The labels are sized to the widest text, "300 %", so the grid does not shift as the
        // level changes.
        level->setMinimumWidth(level->fontMetrics().horizontalAdvance("300 %") + 2);
    }
    LeftVolumeText->setAccessibleDescription("Left output level");
    RightVolumeText->setAccessibleDescription("Right output level");
    LinkVolumesButton = BuildLinkVolumesButton(volume);
    vgrid->addWidget(SmallLabel("Left", volume), 0, 0);
    vgrid->addWidget(LeftVolumeBar, 0, 1);
    vgrid->addWidget(LeftVolumeText, 0, 2);
    vgrid->addWidget(SmallLabel("Right", volume), 1, 0);
    vgrid->addWidget(RightVolumeBar, 1, 1);
    vgrid->addWidget(RightVolumeText, 1, 2);
    // The link button spans both bar rows in column 3.
    vgrid->addWidget(LinkVolumesButton, 0, 3, 2, 1);
    // The percent scale sits in row 2, under the bars, in the same column.
    vgrid->addLayout(BuildVolumeScale(volume), 2, 1);
    // Only the bar column stretches, so the labels and the button keep their widths.
    vgrid->setColumnStretch(1, 1);
    return volume;
}

QPushButton* TMainForm::BuildLinkVolumesButton(QGroupBox* Volume)
{
    auto* link = new QPushButton(Volume);
    link->setIcon(SvgIcon("link-on"));
    link->setIconSize(QSize(20, 20));
    link->setCheckable(true);
    link->setChecked(true);
    link->setToolTip("Unlock to adjust sound levels independently for L and R");
    link->setAccessibleName("Link left and right");
    link->setFixedWidth(28);
    return link;
}

// The percent marks under the volume bars.
QHBoxLayout* TMainForm::BuildVolumeScale(QGroupBox* Volume)
{
    auto* scale = new QHBoxLayout;
    scale->setSpacing(0);
    // With a stretch between each pair of marks, "0" sits at the left edge, "300" at the right
    // edge, and 100 and 200 are spread evenly between them.
    const QStringList marks { "0", "100", "200", "300" };
    for (int i = 0; i < marks.size(); ++i) {
        if (i > 0)
            scale->addStretch();
        scale->addWidget(SmallLabel(marks[i], Volume, Qt::AlignCenter));
    }
    return scale;
}

// Latency of the queued blocks.
QGroupBox* TMainForm::BuildLatencyGroup(QWidget* Client)
{
    LatencyGroup = new QGroupBox("Latency when not using the low-latency output", Client);
    auto* lat = new QHBoxLayout(LatencyGroup);
    lat->setContentsMargins(4, 2, 4, 2);
    // The range runs from 1 to 18 queued buffers, one buffer per page step.
    LatencySlider = TrackBar(1, 18, 1, "Latency", LatencyGroup);
    LatencySlider->setToolTip("Increase to avoid stuttering when not using the low-latency output");
    // The "000 ms" text only reserves the width. ShowLatency or LatencyMoved writes the real
    // value.
    LatencyLabel = SmallLabel("000 ms", LatencyGroup, Qt::AlignRight | Qt::AlignVCenter);
    LatencyLabel->setMinimumWidth(LatencyLabel->fontMetrics().horizontalAdvance("000 ms") + 4);
    lat->addWidget(LatencySlider, 1);
    lat->addWidget(LatencyLabel);
    return LatencyGroup;
}

QGroupBox* TMainForm::BuildReverbGroup(QWidget* Client)
{
    ReverbGroup = new QGroupBox("Reveeerb", Client);
    auto* rgrid = new QGridLayout(ReverbGroup);
    rgrid->setContentsMargins(4, 2, 4, 2);
    rgrid->setVerticalSpacing(1);
    ReverbBox = new QCheckBox("On", ReverbGroup);
    // The box starts checked, so a stored "on" fires no toggle when the settings are applied.
    ReverbBox->setChecked(true);
    ResetReverbButton = new QPushButton("Reset", ReverbGroup);
    ResetReverbButton->setAccessibleName("Reset reverb"); // the window has two "Reset" buttons
    ResetReverbButton->setAccessibleDescription("Reset the reverb");
    ReverbAmountSlider = TrackBar(0, 100, 10, "Amount", ReverbGroup);
    // These starting values match the labels: amount 50 with "50", and width 0 with "0".
    ReverbAmountSlider->setValue(50);
    ReverbWidthSlider = TrackBar(0, 100, 10, "Width", ReverbGroup);
    // The room size has six steps, 0 to 5, which the design's reset sets to 3.
    ReverbRoomSlider = TrackBar(0, 5, 1, "Size", ReverbGroup);
    ReverbAmountText = SmallLabel("50", ReverbGroup, Qt::AlignRight | Qt::AlignVCenter);
    ReverbWidthText = SmallLabel("0", ReverbGroup, Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* number : { ReverbAmountText, ReverbWidthText })
        number->setMinimumWidth(number->fontMetrics().horizontalAdvance("100") + 2);
    ReverbAmountText->setAccessibleDescription("Reverb amount in percent");
    ReverbWidthText->setAccessibleDescription("Reverb width in percent");
    // Row 0 holds the box and the reset button. Rows 1 to 3 hold amount, width and size, each with
    // its label and, for the percentages, a value and "%".
    rgrid->addWidget(ReverbBox, 0, 0, 1, 2);
    rgrid->addWidget(ResetReverbButton, 0, 2, 1, 2, Qt::AlignRight);
    rgrid->addWidget(SmallLabel("Amount", ReverbGroup), 1, 0);
    rgrid->addWidget(ReverbAmountSlider, 1, 1);
    rgrid->addWidget(ReverbAmountText, 1, 2);
    rgrid->addWidget(SmallLabel("%", ReverbGroup), 1, 3);
    rgrid->addWidget(SmallLabel("Width", ReverbGroup), 2, 0);
    rgrid->addWidget(ReverbWidthSlider, 2, 1);
    rgrid->addWidget(ReverbWidthText, 2, 2);
    rgrid->addWidget(SmallLabel("%", ReverbGroup), 2, 3);
    rgrid->addWidget(SmallLabel("Size", ReverbGroup), 3, 0);
    auto* room = new QHBoxLayout;
    room->addWidget(SmallLabel("Smaller", ReverbGroup));
    room->addWidget(ReverbRoomSlider, 1);
    room->addWidget(SmallLabel("Larger", ReverbGroup));
    // The size slider shares its row with "Smaller" and "Larger" and spans columns 1 to 3.
    rgrid->addLayout(room, 3, 1, 1, 3);
    rgrid->setColumnStretch(1, 1);
    return ReverbGroup;
}

// The sixteen channels.
TTracksInfoGrid* TMainForm::BuildChannelGrid(QWidget* Client)
{
    TracksInfoGrid = new TTracksInfoGrid(Client);
    TracksInfoGrid->setAccessibleName("Tracks list");
    return TracksInfoGrid;
}

QPushButton* TMainForm::BuildResetButton(QWidget* Client)
{
    ResetButton = new QPushButton("Reset", Client);
    ResetButton->setToolTip("Clear/reset all Continuous Controllers, Banks and Midi Program settings");
    ResetButton->setAccessibleName("Reset controllers");
    return ResetButton;
}

void TMainForm::BuildStatusBar()
{
    StatusLabel = new QLabel(this);
    StatusLabel->setAccessibleDescription("Status");
    // The label stretches across the bar and wraps onto more lines instead of widening the window.
    StatusLabel->setWordWrap(true); // "MIDI input: connect your keyboard to ..." is wider than the window
    statusBar()->addWidget(StatusLabel, 1);
    // The window is not meant to be resized, so the size grip is turned off.
    statusBar()->setSizeGripEnabled(false);
}

void TMainForm::ConnectControls()
{
    connect(HideButton, &QToolButton::clicked, this, [this] { HideWindow(); });
    // Commands that show a modal dialog run from the event loop, after the click has returned:
    // a screen reader's "press" (over AT-SPI) of a tool button or a menu item waits for the
    // click, and would otherwise wait until the dialog closes.
    connect(
        OptionsButton, &QToolButton::clicked, this, [this] { OpenSetup(); }, Qt::QueuedConnection);
    // The button toggles the engine directly because Play and Sleep open no dialog.
    connect(PlayButton, &QToolButton::clicked, this, [this] { TogglePlaying(); });
    connect(ExitButton, &QToolButton::clicked, this, [this] { Exit(); });
    // valueChanged also fires for setValue calls from code. The volume link and the application of
    // the settings depend on that.
    connect(LeftVolumeBar, &QSlider::valueChanged, this, [this](int p) { LeftVolumeMoved(p); });
    connect(RightVolumeBar, &QSlider::valueChanged, this, [this](int p) { RightVolumeMoved(p); });
    connect(LinkVolumesButton, &QPushButton::clicked, this, [this] { ToggleVolumeLink(); });
    connect(LatencySlider, &QSlider::valueChanged, this, [this](int p) { LatencyMoved(p); });
    connect(ReverbBox, &QCheckBox::toggled, this, [this](bool on) { ReverbToggled(on); });
    connect(ReverbAmountSlider, &QSlider::valueChanged, this, [this](int p) { ReverbAmountMoved(p); });
    connect(ReverbWidthSlider, &QSlider::valueChanged, this, [this](int p) { ReverbWidthMoved(p); });
    connect(ReverbRoomSlider, &QSlider::valueChanged, this, [this](int p) { ReverbRoomMoved(p); });
    connect(ResetReverbButton, &QPushButton::clicked, this, [this] { ResetReverb(); });
    // The row and column of the double-click are ignored. The double-click has selected the row,
    // and the handler reads the selection.
    connect(TracksInfoGrid, &QTableWidget::cellDoubleClicked, this, [this] { ToggleSelectedTrackMute(); });
    connect(ResetButton, &QPushButton::clicked, this, [this] { ResetAllControllers(); });

    TTrayIcon& tray = TrayIcon;
    // The tray's Play and Stop items reach the same commands as the button. ShowEngineState
    // enables only the one that fits the state.
    connect(tray.PlayItem, &QAction::triggered, this, [this] { Play(); });
    connect(tray.StopItem, &QAction::triggered, this, [this] { Sleep(); });
    connect(tray.PanicItem, &QAction::triggered, this, [this] { AllNotesOff(); });
    connect(tray.ResetControllersItem, &QAction::triggered, this, [this] { ResetAllControllers(); });
    connect(tray.ShowTracksItem, &QAction::triggered, this, [this] { ShowTracksList(); });
    // The tray's default action, such as a click on the icon, shows the window just like "Show
    // tracks list".
    connect(&tray, &TTrayIcon::DefaultItemChosen, this, [this] { ShowTracksList(); });
    connect(
        tray.OptionsItem, &QAction::triggered, this, [this] { OpenSetup(); }, Qt::QueuedConnection);
    connect(
        tray.AboutItem, &QAction::triggered, this, [this] { ShowAbout(); }, Qt::QueuedConnection);
    connect(tray.ExitItem, &QAction::triggered, this, [this] { Exit(); });

    // The tray's menu is also the window's context menu: on a desktop without a notification
    // area it is the only way to "Panic! - All notes off" and "About".
    setContextMenuPolicy(Qt::CustomContextMenu);
    // The shared menu opens at the click, mapped from window to screen coordinates.
    connect(this, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& At) { TrayIcon.Menu().popup(mapToGlobal(At)); });

    // The timer is started only by RunStartup, so no poll happens before the start-up sequence has
    // finished.
    connect(&PollTimer, &QTimer::timeout, this, [this] { PollEngine(); });
}

} // namespace velotone
