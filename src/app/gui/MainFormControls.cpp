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

#include "app/gui/AppIcons.h"
#include "app/gui/LevelBar.h"
#include "app/gui/MainForm.h"
#include "app/gui/ShellDialogs.h"
#include "app/gui/TracksInfoGrid.h"

namespace velotone {

namespace {

// Builds an auto-raised tool button with a 32×32 SVG icon above its caption; the Expanding
// horizontal policy lets the tool bar's buttons widen to fill the row, while the Fixed vertical
// policy keeps their height.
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

// Builds a horizontal slider; Page is the step for PageUp/PageDown and clicks in the groove, and
// Name is the accessible name, since the visible caption is a separate label. A new QSlider's
// value is 0 clamped into the range, so it starts at Low when Low is above 0 (1 for tbLatency).
QSlider* TrackBar(int Low, int High, int Page, const QString& Name, QWidget* Parent)
{
    auto* bar = new QSlider(Qt::Horizontal, Parent);
    bar->setRange(Low, High);
    bar->setPageStep(Page);
    bar->setAccessibleName(Name);
    return bar;
}

// Labels default to left alignment; the numeric readouts pass right alignment so their digits stay
// against the right edge as the text changes length.
QLabel* SmallLabel(
    const QString& Text, QWidget* Parent, Qt::Alignment Align = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(Text, Parent);
    label->setAlignment(Align);
    return label;
}

} // namespace

// Creates and lays out the central widget from top to bottom: tool bar, volume group, latency
// group, reverb group, tracks grid, reset button, then the status bar. It only sets the member
// pointers and looks; ConnectControls wires the signals and needs these pointers, so it must run
// after this.
void TMainForm::BuildControls()
{
    auto* client = new QWidget(this);
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(3);

    // Tool bar.
    auto* tools = new QHBoxLayout;
    tools->setSpacing(0);
    // The '&' in each caption marks its Alt-key mnemonic: Alt+H, Alt+O, Alt+P and Alt+X.
    btnClose = ToolButton("&Hide", "hide", "Hide this form\nMinimize to notification area", client);
    btnSetup = ToolButton("&Options", "options", "Change various program settings and options", client);
    btnRecord = ToolButton("&Play", "play", "Start/Stop engine", client);
    btnExit = ToolButton("E&XIT", "exit", "Exit program", client);
    for (QToolButton* b : { btnClose, btnSetup, btnRecord, btnExit })
        tools->addWidget(b);
    layout->addLayout(tools);

    // Playback volume, with the output level shown in the track of each bar.
    auto* volume = new QGroupBox("Playback volume", client);
    auto* vgrid = new QGridLayout(volume);
    vgrid->setContentsMargins(4, 2, 4, 2);
    vgrid->setHorizontalSpacing(4);
    vgrid->setVerticalSpacing(1);
    tbPlayVolumeL = new TLevelTrackBar(volume);
    tbPlayVolumeR = new TLevelTrackBar(volume);
    tbPlayVolumeL->setAccessibleName("Left");
    tbPlayVolumeR->setAccessibleName("Right");
    // Both level readouts start at "0 %" and share the same tooltip and minimum width.
    stPlayVolumeL = SmallLabel("0 %", volume, Qt::AlignRight | Qt::AlignVCenter);
    stPlayVolumeR = SmallLabel("0 %", volume, Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* level : { stPlayVolumeL, stPlayVolumeR }) {
        level->setToolTip("Main volume level - adjust to prevent clipping!");
        // The width is taken from "300 %", the top of the scale under the bars, plus 2 pixels, so
        // that a longer reading does not widen column 2 and shift the bars.
        level->setMinimumWidth(level->fontMetrics().horizontalAdvance("300 %") + 2);
    }
    stPlayVolumeL->setAccessibleDescription("Left output level");
    stPlayVolumeR->setAccessibleDescription("Right output level");
    // Checkable and checked from the start, so left and right begin linked; a click goes to
    // btnSyncVolLRClick.
    btnSyncVolLR = new QPushButton(volume);
    btnSyncVolLR->setIcon(SvgIcon("link-on"));
    btnSyncVolLR->setIconSize(QSize(20, 20));
    btnSyncVolLR->setCheckable(true);
    btnSyncVolLR->setChecked(true);
    btnSyncVolLR->setToolTip("Unlock to adjust sound levels independently for L and R");
    btnSyncVolLR->setAccessibleName("Link left and right");
    btnSyncVolLR->setFixedWidth(28);
    vgrid->addWidget(SmallLabel("Left", volume), 0, 0);
    vgrid->addWidget(tbPlayVolumeL, 0, 1);
    vgrid->addWidget(stPlayVolumeL, 0, 2);
    vgrid->addWidget(SmallLabel("Right", volume), 1, 0);
    vgrid->addWidget(tbPlayVolumeR, 1, 1);
    vgrid->addWidget(stPlayVolumeR, 1, 2);
    // Spans rows 0 and 1 in column 3, so one link button sits beside both bars.
    vgrid->addWidget(btnSyncVolLR, 0, 3, 2, 1);
    // The scale puts a stretch between each pair of marks (4 marks, 3 stretches), so "0" sits at
    // the left end of column 1 and "300" at its right end, under the bars.
    auto* scale = new QHBoxLayout;
    scale->setSpacing(0);
    const QStringList marks { "0", "100", "200", "300" };
    for (int i = 0; i < marks.size(); ++i) {
        if (i > 0)
            scale->addStretch();
        scale->addWidget(SmallLabel(marks[i], volume, Qt::AlignCenter));
    }
    vgrid->addLayout(scale, 2, 1);
    // Only column 1 stretches, so extra window width goes to the bars and not to the captions or
    // readouts.
    vgrid->setColumnStretch(1, 1);
    layout->addWidget(volume);

    // Latency of the queued blocks.
    gbLatency = new QGroupBox("Latency when NOT using JACK", client);
    auto* lat = new QHBoxLayout(gbLatency);
    lat->setContentsMargins(4, 2, 4, 2);
    // Range 1 to 18 with a page step of 1, so PageUp or PageDown moves one position.
    tbLatency = TrackBar(1, 18, 1, "Latency", gbLatency);
    tbLatency->setToolTip("Increase to avoid stuttering when NOT using JACK");
    laLatency = SmallLabel("000 ms", gbLatency, Qt::AlignRight | Qt::AlignVCenter);
    // The minimum width comes from the start text "000 ms" plus 4 pixels, so a three-digit reading
    // fits without the slider shrinking.
    laLatency->setMinimumWidth(laLatency->fontMetrics().horizontalAdvance("000 ms") + 4);
    lat->addWidget(tbLatency, 1);
    lat->addWidget(laLatency);
    layout->addWidget(gbLatency);

    // Reverb.
    gbReverb = new QGroupBox("Reveeerb", client);
    auto* rgrid = new QGridLayout(gbReverb);
    rgrid->setContentsMargins(4, 2, 4, 2);
    rgrid->setVerticalSpacing(1);
    cbReverb = new QCheckBox("On", gbReverb);
    // Reverb starts on; Amount starts at 50 to match the "50" in stAmount, while Width is left at
    // the slider's initial 0 to match "0" in stWidth.
    cbReverb->setChecked(true);
    btnRevReset = new QPushButton("Reset", gbReverb);
    btnRevReset->setAccessibleName("Reset reverb"); // the window has two "Reset" buttons
    btnRevReset->setAccessibleDescription("Reset the reverb");
    tbAmount = TrackBar(0, 100, 10, "Amount", gbReverb);
    tbAmount->setValue(50);
    tbWidth = TrackBar(0, 100, 10, "Width", gbReverb);
    // Six room sizes, 0 to 5, shown between "Smaller" and "Larger" labels rather than as a number.
    tbRoom = TrackBar(0, 5, 1, "Size", gbReverb);
    stAmount = SmallLabel("50", gbReverb, Qt::AlignRight | Qt::AlignVCenter);
    stWidth = SmallLabel("0", gbReverb, Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* number : { stAmount, stWidth })
        number->setMinimumWidth(number->fontMetrics().horizontalAdvance("100") + 2);
    stAmount->setAccessibleDescription("Reverb amount in percent");
    stWidth->setAccessibleDescription("Reverb width in percent");
    // Row 0 holds the check box over columns 0-1 and the right-aligned reset over 2-3; rows 1 and
    // 2 are caption, slider, number and "%"; row 3 puts the size slider across columns 1-3.
    rgrid->addWidget(cbReverb, 0, 0, 1, 2);
    rgrid->addWidget(btnRevReset, 0, 2, 1, 2, Qt::AlignRight);
    rgrid->addWidget(SmallLabel("Amount", gbReverb), 1, 0);
    rgrid->addWidget(tbAmount, 1, 1);
    rgrid->addWidget(stAmount, 1, 2);
    rgrid->addWidget(SmallLabel("%", gbReverb), 1, 3);
    rgrid->addWidget(SmallLabel("Width", gbReverb), 2, 0);
    rgrid->addWidget(tbWidth, 2, 1);
    rgrid->addWidget(stWidth, 2, 2);
    rgrid->addWidget(SmallLabel("%", gbReverb), 2, 3);
    rgrid->addWidget(SmallLabel("Size", gbReverb), 3, 0);
    auto* room = new QHBoxLayout;
    room->addWidget(SmallLabel("Smaller", gbReverb));
    room->addWidget(tbRoom, 1);
    room->addWidget(SmallLabel("Larger", gbReverb));
    rgrid->addLayout(room, 3, 1, 1, 3);
    rgrid->setColumnStretch(1, 1);
    layout->addWidget(gbReverb);

    // Channels.
    TracksInfoGrid = new TTracksInfoGrid(client);
    TracksInfoGrid->setAccessibleName("Tracks list");
    layout->addWidget(TracksInfoGrid);

    // A second "Reset" on the window; its accessible name keeps it apart from btnRevReset for
    // screen readers.
    btnReset = new QPushButton("Reset", client);
    btnReset->setToolTip("Clear/reset all Continuous Controllers, Banks and Midi Program settings");
    btnReset->setAccessibleName("Reset controllers");
    layout->addWidget(btnReset);

    // The main window takes ownership of client and, through it, of every control built above.
    setCentralWidget(client);
    StatusLabel = new QLabel(this);
    StatusLabel->setAccessibleDescription("Status");
    StatusLabel->setWordWrap(true); // "MIDI input: connect your keyboard to ..." is wider than the window
    // Stretch factor 1 lets the status label use the bar's whole width; the size grip is turned
    // off.
    statusBar()->addWidget(StatusLabel, 1);
    statusBar()->setSizeGripEnabled(false);
}

// Routes each control's signal, each tray menu item and the poll timer to the form's handler.
// Every connection uses this as its context, so it ends when the form is destroyed. It needs
// BuildControls to have set the control pointers.
void TMainForm::ConnectControls()
{
    connect(btnClose, &QToolButton::clicked, this, [this] { btnCloseClick(); });
    // Commands that show a modal dialog run from the event loop, after the click has returned:
    // a screen reader's "press" (over AT-SPI) of a tool button or a menu item waits for the
    // click, and would otherwise wait until the dialog closes.
    connect(
        btnSetup, &QToolButton::clicked, this, [this] { btnSetupClick(); }, Qt::QueuedConnection);
    connect(btnRecord, &QToolButton::clicked, this, [this] { btnRecordClick(); });
    connect(btnExit, &QToolButton::clicked, this, [this] { Exit1Click(); });
    // valueChanged also fires when code calls setValue, so these handlers run for programmatic
    // changes as well as for the user's.
    connect(tbPlayVolumeL, &QSlider::valueChanged, this, [this](int p) { tbPlayVolumeLChange(p); });
    connect(tbPlayVolumeR, &QSlider::valueChanged, this, [this](int p) { tbPlayVolumeRChange(p); });
    connect(btnSyncVolLR, &QPushButton::clicked, this, [this] { btnSyncVolLRClick(); });
    connect(tbLatency, &QSlider::valueChanged, this, [this](int p) { tbLatencyChange(p); });
    // toggled fires on setChecked as well as on clicks, and passes the new state.
    connect(cbReverb, &QCheckBox::toggled, this, [this](bool on) { cbReverbClick(on); });
    connect(tbAmount, &QSlider::valueChanged, this, [this](int p) { tbAmountChange(p); });
    connect(tbWidth, &QSlider::valueChanged, this, [this](int p) { tbWidthChange(p); });
    connect(tbRoom, &QSlider::valueChanged, this, [this](int p) { tbRoomChange(p); });
    connect(btnRevReset, &QPushButton::clicked, this, [this] { btnRevResetClick(); });
    // The row and column of the double-click are dropped; the handler gets no arguments.
    connect(TracksInfoGrid, &QTableWidget::cellDoubleClicked, this, [this] { TracksInfoGridDblClick(); });
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });

    TTrayIcon& tray = TrayIcon;
    // Play and Stop both call btnRecordClick, the same start/stop handler as the Play tool button.
    connect(tray.Run1, &QAction::triggered, this, [this] { btnRecordClick(); });
    connect(tray.Stop1, &QAction::triggered, this, [this] { btnRecordClick(); });
    connect(tray.Silence1, &QAction::triggered, this, [this] { Silence1Click(); });
    // Reset Controllers in the menu does the same as the window's Reset button.
    connect(tray.ResetControllers1, &QAction::triggered, this, [this] { btnResetClick(); });
    connect(tray.Edit1, &QAction::triggered, this, [this] { Edit1Click(); });
    // A click on the tray icon itself (DefaultItemChosen) opens the tracks list, like the menu's
    // default item.
    connect(&tray, &TTrayIcon::DefaultItemChosen, this, [this] { Edit1Click(); });
    // Queued for the same reason as btnSetup above.
    connect(
        tray.Options1, &QAction::triggered, this, [this] { btnSetupClick(); }, Qt::QueuedConnection);
    connect(
        tray.About1, &QAction::triggered, this, [this] { About1Click(); }, Qt::QueuedConnection);
    connect(tray.Exit1, &QAction::triggered, this, [this] { Exit1Click(); });

    // The tray's menu is also the window's context menu: on a desktop without a notification
    // area it is the only way to "Panic! - All notes off" and "About".
    setContextMenuPolicy(Qt::CustomContextMenu);
    // At is in the window's coordinates; mapToGlobal turns it into screen coordinates for popup,
    // which does not block.
    connect(this, &QWidget::customContextMenuRequested, this,
        [this](const QPoint& At) { TrayIcon.Menu().popup(mapToGlobal(At)); });

    // Each timeout polls the engine; this only connects the timer and does not start it.
    connect(&PollTimer, &QTimer::timeout, this, [this] { PollEngine(); });
}

} // namespace velotone
