/*
 * Shows the live override table in a grid and edits it. The grid is built once. RefreshRow then
 * copies table rows into the cells while the Refreshing flag is set, so the cellChanged signals
 * this raises are not taken as edits. Every change of the current cell goes through SelectCell,
 * which keeps the cursor off the program column and off the preset and volume cells of rows
 * without a file. It allows typing only in volume cells. File and preset choices open the
 * SoundFont through OpenForPresets, write the whole row back with Table.SetRow, redraw that row
 * and emit TableChanged.
 */
#include "gui/dialogs/Sf2Override.h"

#include <filesystem>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/FileNames.h"
#include "common/Log.h"
#include "common/Settings.h"
#include "common/UserMessages.h"
#include "gui/dialogs/FileDialogs.h"
#include "gui/dialogs/PresetLines.h"
#include "gui/dialogs/Presets.h"
#include "settings/OverrideFile.h"
#include "settings/OverrideTable.h"
#include "soundfont/Sf2File.h"

namespace velotone {

namespace {

// Grid column indexes; they also index ColumnWidths, so both must keep the same order.
enum Column { ColProgram = 0, ColFile = 1, ColPreset = 2, ColVolume = 3 };
// Pixel widths in Column order; together 595 pixels, to which the grid adds its scroll bar and
// frame.
constexpr int ColumnWidths[4] = { 120, 300, 120, 55 };
// Pixel height of every grid row; the grid is at least 20 rows (320 pixels) high.
constexpr int RowHeight = 16;

const char* const ExplanationText
    = "For each Midi Program Change in a track you can define a SoundFont and the Sound Preset you want "
      "to be used instead of the Preset defined in the Default SoundFont.\nThe Percussion programs are "
      "found at the bottom of the list!";

// The busy pointer while a SoundFont is opened.
struct TBusyCursor {
    // Qt stacks override cursors, and the destructor pops this one again, so the pointer returns
    // even when opening throws.
    TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TBusyCursor() { QApplication::restoreOverrideCursor(); }
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Opens a SoundFont for looking at its presets (ROM alarm off); nullptr when it cannot be read,
// after "Invalid file!" unless the reader has said why already.
std::unique_ptr<TSf2Riff> OpenForPresets(const std::string& Path)
{
    // Starts as a failure with empty text, so the result exists outside the try block and the
    // catch can replace it.
    TResult<std::unique_ptr<TSf2Riff>> opened = Fail(TErrorCode::Failed, "");
    try {
        // Scoped inside the try, so the cursor is restored before any message box below is shown.
        TBusyCursor busy;
        opened = TSf2Riff::Open(Path, false);
    } catch (const std::exception& e) { // out of memory
        opened = Fail(TErrorCode::Failed, e.what());
    }
    // With the ordinary pointer again.
    if (opened) {
        // Diagnostics are shown on success too; a file that opened may still carry warnings.
        ShowDiagnostics(opened.Value()->Diagnostics);
        return std::move(opened).Value();
    }
    LogFmt("Override file %s: %s", Path.c_str(), opened.Text().c_str());
    // Only an Unsupported failure shows the reader's own text; every other failure, including a
    // caught exception, shows the generic message, and the log keeps the reason.
    ShowError(opened.Code() == TErrorCode::Unsupported ? opened.Text() : std::string("Invalid file!"));
    return nullptr;
}

// An empty path is false without touching the disk; the error_code overload keeps is_regular_file
// from throwing, and a folder counts as missing.
bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return !Path.empty() && std::filesystem::is_regular_file(Path, ec);
}

// One setup serves Export (Save true) and Import (Save false): both start in the user data folder
// with the default export name and the same title.
TFileDialogSetup TextFileDialog(const TSettings& S, bool Save)
{
    TFileDialogSetup chooser;
    chooser.Title = "Save file";
    chooser.Filter = "Text files (*.txt)|*.txt";
    chooser.DefaultExt = ".txt";
    chooser.InitialDir = S.UserDataDir;
    chooser.FileName = S.UserDataDir + DefaultOverrideExportName;
    chooser.Save = Save;
    return chooser;
}

// Parented to the form, so Qt deletes the button with it.
QPushButton* ColumnButton(const char* Name, const char* Text, const QString& Hint, int Width, QWidget* Parent)
{
    auto* b = new QPushButton(QString::fromUtf8(Text), Parent);
    b->setObjectName(Name);
    b->setToolTip(Hint);
    b->setFixedWidth(Width);
    return b;
}

} // namespace

// BuildControls must run first: it creates OverrideGrid, which RefreshGrid fills and
// setCurrentCell moves in.
TSf2OverrideForm::TSf2OverrideForm(
    TOverrideTable& OverrideTable, const TSettings& Settings, TFileDialogSetup& OpenDialog, QWidget* Parent)
    : QDialog(Parent)
    , Table(OverrideTable)
    , S(Settings)
    , SoundFontFileDialog(OpenDialog)
{
    setObjectName("Sf2OverrideForm");
    setWindowTitle("Default SoundFont Override");
    setModal(true);
    BuildControls();
    RefreshGrid();
    // The signals are already connected here, so this first selection runs SelectCell and leaves
    // editing off.
    OverrideGrid->setCurrentCell(0, ColFile);
}

// Top to bottom: the explanation, the column headings, the grid, the buttons.
void TSf2OverrideForm::BuildControls()
{
    auto* ExplanationLabel = new QLabel(ExplanationText, this);
    ExplanationLabel->setObjectName("Label1");
    ExplanationLabel->setWordWrap(true);

    auto* columns = new QHBoxLayout;
    QPushButton* btnVolume = BuildColumnHeadings(columns);
    // The grid must exist before the volume heading's width can take its scroll bar into account.
    const int tableWidth = BuildOverrideGrid();
    // The volume heading reaches over the grid's scroll bar, in the grid's smaller font.
    btnVolume->setFixedWidth(ColumnWidths[ColVolume] + OverrideGrid->verticalScrollBar()->sizeHint().width());
    btnVolume->setFont(OverrideGrid->font());
    QHBoxLayout* buttons = BuildButtons();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ExplanationLabel);
    layout->addLayout(columns);
    layout->addWidget(OverrideGrid, 1);
    layout->addLayout(buttons);
    const QMargins margins = layout->contentsMargins();
    // The width is fixed to the grid plus the layout's side margins; only the height can change,
    // starting at 560.
    setFixedWidth(tableWidth + margins.left() + margins.right());
    resize(width(), 560);
}

// The headings above the grid's columns; the three buttons open or edit the selected row's cell.
QPushButton* TSf2OverrideForm::BuildColumnHeadings(QHBoxLayout* Columns)
{
    auto* ProgramHeading = new QLabel("Midi Program", this);
    ProgramHeading->setObjectName("Panel1");
    ProgramHeading->setFrameStyle(QFrame::Panel | QFrame::Raised);
    ProgramHeading->setAlignment(Qt::AlignCenter);
    ProgramHeading->setFixedWidth(ColumnWidths[ColProgram]);
    auto* btnSF2File = ColumnButton(
        "btnSF2File", "Sound Source File", "Press to select a SoundFont", ColumnWidths[ColFile], this);
    auto* btnPreset = ColumnButton(
        "btnPreset", "Sound Preset", "Press to select a Preset", ColumnWidths[ColPreset], this);
    // The volume column is narrow: its caption takes two lines and the room above the scroll bar.
    auto* btnVolume = ColumnButton("btnVolume", "Volume dB\nOffset (±20)",
        "Press to change the playback volume\noffsetin dB (0=no change)", ColumnWidths[ColVolume], this);
    btnVolume->setAccessibleName(QString::fromUtf8("Volume dB Offset (±20)"));
    // Each heading button first moves the cursor to its column on the current row (row 0 when
    // there is none), then acts there.
    connect(btnSF2File, &QPushButton::clicked, this, [this] { OpenColumnOfRow(ColFile); });
    connect(btnPreset, &QPushButton::clicked, this, [this] { OpenColumnOfRow(ColPreset); });
    connect(btnVolume, &QPushButton::clicked, this, [this] { EditVolume(); });

    // No spacing, so each heading sits exactly over its grid column.
    Columns->setSpacing(0);
    Columns->addWidget(ProgramHeading);
    Columns->addWidget(btnSF2File);
    Columns->addWidget(btnPreset);
    Columns->addWidget(btnVolume);
    Columns->addStretch();
    return btnVolume;
}

int TSf2OverrideForm::BuildOverrideGrid()
{
    // The headers are hidden because the heading row above stands in for them.
    OverrideGrid = new QTableWidget(OverrideRowCount, 4, this);
    OverrideGrid->setObjectName("sgDefaultOverride");
    OverrideGrid->setAccessibleName("Default SoundFont Override table");
    OverrideGrid->horizontalHeader()->hide();
    OverrideGrid->verticalHeader()->hide();
    OverrideGrid->verticalHeader()->setMinimumSectionSize(RowHeight);
    OverrideGrid->verticalHeader()->setDefaultSectionSize(RowHeight);
    OverrideGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    OverrideGrid->setSelectionBehavior(QAbstractItemView::SelectItems);
    // Typing starts nowhere by default; SetEditing turns it on only while a volume cell is
    // current.
    OverrideGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    OverrideGrid->setWordWrap(false);
    QFont gridFont = OverrideGrid->font();
    gridFont.setPointSizeF(gridFont.pointSizeF() * 0.85); // the program names fit their 120 pixels
    OverrideGrid->setFont(gridFont);
    int gridWidth = 0;
    for (int c = 0; c < 4; ++c) {
        OverrideGrid->setColumnWidth(c, ColumnWidths[c]);
        gridWidth += ColumnWidths[c];
    }
    // A fixed border, as wide as the four columns and the scroll bar: no empty strip beside them.
    OverrideGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const int scrollBarWidth = OverrideGrid->verticalScrollBar()->sizeHint().width();
    // For example 595 pixels of columns, plus the scroll bar's hinted width, plus the frame on
    // both sides.
    const int tableWidth = gridWidth + scrollBarWidth + 2 * OverrideGrid->frameWidth();
    OverrideGrid->setFixedWidth(tableWidth);
    OverrideGrid->setMinimumHeight(20 * RowHeight);
    FillGridCells();
    connect(OverrideGrid, &QTableWidget::currentCellChanged, this, &TSf2OverrideForm::SelectCell);
    connect(OverrideGrid, &QTableWidget::cellDoubleClicked, this, [this] { OpenSelectedCell(); });
    // cellChanged also fires for text set by RefreshRow; VolumeEdited ignores those through the
    // Refreshing flag.
    connect(OverrideGrid, &QTableWidget::cellChanged, this, &TSf2OverrideForm::VolumeEdited);
    return tableWidth;
}

// The program names in the fixed first column; empty file, preset and volume cells.
void TSf2OverrideForm::FillGridCells()
{
    // The fixed column is painted with the button brush so that it looks like the headings.
    const QBrush fixedBrush = palette().brush(QPalette::Button);
    for (int r = 0; r < OverrideRowCount; ++r) {
        auto* label = new QTableWidgetItem(QString::fromStdString(OverrideRowLabel(r)));
        label->setFlags(Qt::ItemIsEnabled); // the fixed column: never selected, never edited
        label->setBackground(fixedBrush);
        OverrideGrid->setItem(r, ColProgram, label);
        for (int c = ColFile; c <= ColVolume; ++c) {
            auto* item = new QTableWidgetItem;
            // File and preset cells can be selected but not typed in; only the file and preset
            // choosers change them.
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            if (c == ColVolume)
                flags |= Qt::ItemIsEditable;
            item->setFlags(flags);
            OverrideGrid->setItem(r, c, item);
        }
    }
}

// Clear row on the left; Import, Export, Save and Close, Cancel on the right.
QHBoxLayout* TSf2OverrideForm::BuildButtons()
{
    auto* btnClearRow = new QPushButton("C&lear row", this);
    btnClearRow->setObjectName("btnClearRow");
    auto* OkButton = new QPushButton("&Save and Close", this);
    OkButton->setObjectName("btnOK");
    auto* btnExport = new QPushButton("&Export", this);
    btnExport->setObjectName("btnExport");
    btnExport->setToolTip("Export the table into a text file");
    auto* btnImport = new QPushButton("&Import", this);
    btnImport->setObjectName("btnImport");
    btnImport->setToolTip("Import overrides from saved file");
    auto* CancelButton = new QPushButton("&Cancel", this);
    CancelButton->setObjectName("btnCancel");
    // With autoDefault off, no button becomes the default just by taking focus.
    for (QPushButton* b : { btnClearRow, OkButton, btnExport, btnImport, CancelButton })
        b->setAutoDefault(false);
    connect(btnClearRow, &QPushButton::clicked, this, [this] { ClearSelectedRow(); });
    connect(OkButton, &QPushButton::clicked, this, [this] { SaveAndClose(); });
    connect(btnExport, &QPushButton::clicked, this, [this] { Export(); });
    connect(btnImport, &QPushButton::clicked, this, [this] { Import(); });
    // Cancel only rejects the dialog; edits already written into the table stay.
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnClearRow);
    buttons->addStretch();
    buttons->addWidget(btnImport);
    buttons->addWidget(btnExport);
    buttons->addWidget(OkButton);
    buttons->addWidget(CancelButton);
    // Tab goes along the bottom row as it stands.
    setTabOrder(btnClearRow, btnImport);
    setTabOrder(btnImport, btnExport);
    setTabOrder(btnExport, OkButton);
    setTabOrder(OkButton, CancelButton);
    return buttons;
}

// Made on first use, with the form as parent, so the form deletes its own chooser.
TPresetsDlg& TSf2OverrideForm::PresetsDialog()
{
    if (!Presets)
        Presets = new TPresetsDlg(this);
    return *Presets;
}

void TSf2OverrideForm::SetPresetsDialog(TPresetsDlg& Dialog)
{
    // Only the pointer changes; a chooser the form made earlier stays a child of the form until
    // the form goes.
    Presets = &Dialog;
}

TSf2OverrideForm::~TSf2OverrideForm() = default;

// The file cell shows the file name and its tooltip the full path; Refreshing is set around the
// setText calls so VolumeEdited skips the cellChanged signals they raise.
void TSf2OverrideForm::RefreshRow(int Row)
{
    const ROverrideRow& r = Table.Row(Row);
    Refreshing = true;
    OverrideGrid->item(Row, ColFile)->setText(QPath(r.FileName));
    OverrideGrid->item(Row, ColPreset)->setText(QString::fromStdString(r.PresetName));
    OverrideGrid->item(Row, ColVolume)->setText(QString::fromStdString(r.VolumeText));
    OverrideGrid->item(Row, ColFile)->setToolTip(QPath(r.Path));
    Refreshing = false;
}

void TSf2OverrideForm::RefreshGrid()
{
    for (int r = 0; r < OverrideRowCount; ++r)
        RefreshRow(r);
}

bool TSf2OverrideForm::RowHasFile(int Row) const
{
    // Rows out of range count as having no file; the test uses the stored file name, not a check
    // on disk.
    return Row >= 0 && Row < OverrideRowCount && !Table.Row(Row).FileName.empty();
}

void TSf2OverrideForm::SetEditing(bool On)
{
    // Double click, F2 or any key then opens an editor, but only in cells flagged editable, which
    // FillGridCells gives to the volume column alone.
    OverrideGrid->setEditTriggers(On ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                | QAbstractItemView::AnyKeyPressed
                                     : QAbstractItemView::NoEditTriggers);
}

void TSf2OverrideForm::SelectCell(int Row, int Column, int PreviousRow, int PreviousColumn)
{
    // Reverting stops re-entry: the setCurrentCell below raises currentCellChanged again.
    if (Reverting || Row < 0)
        return;
    // The program column is fixed, and a preset or volume needs a file first: the row is taken
    // (a click anywhere in a row chooses that row), on the column it was on or its file.
    const bool allowed = Column >= ColFile && (Column == ColFile || RowHasFile(Row));
    if (!allowed) {
        Reverting = true;
        // Example: with (5, ColVolume) current, a click on (5, ColProgram) goes back to (5,
        // ColVolume); a click on (7, ColPreset) of a row without a file, coming from row 5, lands
        // on (7, ColFile).
        const bool sameRowBefore = PreviousRow == Row && PreviousColumn >= ColFile;
        OverrideGrid->setCurrentCell(Row, sameRowBefore ? PreviousColumn : int(ColFile));
        Reverting = false;
        SetEditing(false);
        return;
    }
    if (Column == ColVolume) {
        // Entering a volume cell brings the stored text into range at once, so the engine and the
        // grid agree before any typing.
        const std::string clamped = ClampVolumeText(Table.Row(Row).VolumeText);
        if (clamped != Table.Row(Row).VolumeText) {
            Table.SetVolumeText(Row, clamped);
            RefreshRow(Row);
            emit TableChanged();
        }
        SetEditing(true);
    } else {
        SetEditing(false);
    }
}

void TSf2OverrideForm::MoveToColumn(int Column)
{
    // With no current row (-1), row 0 is used.
    const int row = std::max(OverrideGrid->currentRow(), 0);
    OverrideGrid->setCurrentCell(row, Column);
}

void TSf2OverrideForm::VolumeEdited(int Row, int Column)
{
    // Skips text put in by RefreshRow, other columns and rows that have no file.
    if (Refreshing || Column != ColVolume || !RowHasFile(Row))
        return;
    // Clamped to +-20 as it is typed; a text that is no number is kept (it plays as 0 dB).
    const std::string typed = OverrideGrid->item(Row, Column)->text().toStdString();
    const std::string clamped = ClampVolumeText(typed);
    // The table always gets the clamped text; the cell is rewritten only when clamping changed
    // what was typed.
    Table.SetVolumeText(Row, clamped);
    if (clamped != typed)
        RefreshRow(Row);
    emit TableChanged();
}

void TSf2OverrideForm::OpenSelectedCell()
{
    // Acts on the current cell, which SelectCell may have moved; a double click on a volume cell
    // falls to default, where the edit triggers handle it.
    const int row = OverrideGrid->currentRow();
    if (row < 0)
        return;
    switch (OverrideGrid->currentColumn()) {
    case ColFile:
        AssignSoundSourceFile(row);
        break;
    case ColPreset:
        ChoosePreset(row);
        break;
    default:
        break;
    }
}

void TSf2OverrideForm::AssignSoundSourceFile(int Row)
{
    const int bank = OverrideRowBank(Row);
    const int program = OverrideRowProgram(Row);
    // The chooser setup is shared with the setup dialog: its title is put back and its start
    // folder cleared afterwards, while its filter is left as that dialog set it.
    const std::string title = SoundFontFileDialog.Title;
    SoundFontFileDialog.Title = "Assign sound source file to program/preset";
    SoundFontFileDialog.FileName = Table.Row(Row).Path;
    // A row without a file starts in the default SoundFont's folder.
    SoundFontFileDialog.InitialDir = SoundFontFileDialog.FileName.empty()
        ? std::filesystem::path(S.DefaultSoundFont).parent_path().string()
        : std::string();
    // nullopt when the user cancels; the row stays as it was.
    const std::optional<std::string> chosen = RunFileDialog(this, SoundFontFileDialog);
    SoundFontFileDialog.Title = title;
    SoundFontFileDialog.InitialDir.clear();
    if (!chosen)
        return;
    // The entry line splits at '|' and '"': such a path could not be read back.
    if (std::string problem = OverrideFieldProblem(*chosen, "path"); !problem.empty()) {
        ShowError(problem);
        return;
    }
    std::unique_ptr<TSf2Riff> file = OpenForPresets(*chosen);
    // OpenForPresets has already told the user why.
    if (!file)
        return;

    // A working copy: a new file always resets the volume to 0 and clears the entry.
    ROverrideRow row = Table.Row(Row);
    row.VolumeText = "0";
    row.Path = *chosen;
    row.FileName = FileNamePart(*chosen);
    row.OverrideEntry = {};
    // Program 0 of the row's bank is tried first; the row's own program is looked up when that
    // name is empty or the file has more than one preset. So a file whose single preset is at
    // program 0 of the bank fits any program of that bank.
    std::string name = file->GetPresetName(static_cast<uint16_t>(bank), 0);
    if (file->numPresets > 1 || name.empty())
        name = file->GetPresetName(static_cast<uint16_t>(bank), static_cast<uint16_t>(program));
    std::string problem = name.empty() ? std::string {} : OverrideFieldProblem(name, "preset name");
    if (!name.empty() && problem.empty()) {
        // The file has a preset for the row's own bank and program: it is taken at once.
        row.OverrideEntry = { 1, static_cast<uint8_t>(bank), static_cast<uint8_t>(program) };
        row.PresetName = name;
        Table.SetRow(Row, row);
        RefreshRow(Row);
        emit TableChanged();
        return;
    }
    if (!problem.empty())
        ShowError(problem);
    // A marker name while the entry stays empty; the row is stored this way even if the preset
    // choice below is cancelled.
    row.PresetName = "Assign preset!";
    Table.SetRow(Row, row);
    RefreshRow(Row);
    emit TableChanged();
    // Freed before ChoosePreset, which opens the file again from the stored path.
    file.reset();
    // The move is allowed now because the stored row has a file name.
    MoveToColumn(ColPreset);
    ChoosePreset(Row);
}

void TSf2OverrideForm::ChoosePreset(int Row)
{
    const ROverrideRow row = Table.Row(Row);
    // Checks the path on disk, not just the stored name, since the file may have gone since it was
    // assigned.
    if (!FileExists(row.Path)) {
        ShowInformation("Please define the sound source file at first!");
        return;
    }
    std::unique_ptr<TSf2Riff> file = OpenForPresets(row.Path);
    if (!file)
        return;
    const bool drums = Row >= FirstDrumRow;
    // An entry equal to a value-initialised one counts as none.
    const bool hasEntry = row.OverrideEntry != ROverrideEntry {};
    TPresetsDlg& presets = PresetsDialog();
    presets.Bank = static_cast<uint8_t>(OverrideRowBank(Row));
    presets.SoundFontFile = file.get();
    presets.DrumsOnly = drums;
    // Example: a drum row starts on its own program, a melodic row with an entry on that entry's
    // program, and one without an entry on the row index.
    presets.Preset = static_cast<uint8_t>(
        drums ? OverrideRowProgram(Row) : (hasEntry ? row.OverrideEntry.Program : Row));
    presets.SetHeadingText(QString::fromStdString(OverrideRowLabel(Row)));
    presets.exec();

    // However the chooser was closed, its highlighted line (or the first) is taken.
    if (presets.SelectedIndex() < 0)
        presets.SelectLine(0);
    const std::string line = presets.SelectedLine();
    // Cleared because the SoundFont is freed when this method returns.
    presets.SoundFontFile = nullptr;
    if (line.empty())
        return;
    const std::string name = PresetLineName(line);
    if (std::string problem = OverrideFieldProblem(name, "preset name"); !problem.empty()) {
        ShowError(problem);
        return;
    }
    ROverrideRow changed = row;
    // A melodic row keeps the flag of its existing entry; drum rows and rows without an entry get
    // 0.
    const uint8_t flag = (!drums && hasEntry) ? row.OverrideEntry.Flag : 0;
    changed.OverrideEntry
        = { flag, static_cast<uint8_t>(PresetLineBank(line)), static_cast<uint8_t>(PresetLineProgram(line)) };
    changed.PresetName = name;
    Table.SetRow(Row, changed);
    RefreshRow(Row);
    emit TableChanged();
}

void TSf2OverrideForm::OpenColumnOfRow(int Column)
{
    // Typing is switched off before the move, since the file and preset columns are changed only
    // through their choosers.
    SetEditing(false);
    MoveToColumn(Column);
    OpenSelectedCell();
}

void TSf2OverrideForm::EditVolume()
{
    // Editing is enabled and the grid focused first, so the editor opened below takes the keys.
    SetEditing(true);
    OverrideGrid->setFocus();
    MoveToColumn(ColVolume);
    const int row = OverrideGrid->currentRow();
    // SelectCell refuses the volume cell of a row without a file, so nothing is edited then.
    if (row >= 0 && OverrideGrid->currentColumn() == ColVolume)
        OverrideGrid->editItem(OverrideGrid->item(row, ColVolume));
}

void TSf2OverrideForm::ClearSelectedRow()
{
    const int row = OverrideGrid->currentRow();
    if (row < 0)
        return;
    // The cursor goes back to the file column because a cleared row's preset and volume cells no
    // longer accept it.
    Table.ClearRow(row);
    RefreshRow(row);
    emit TableChanged();
    if (OverrideGrid->currentColumn() != ColFile)
        MoveToColumn(ColFile);
}

void TSf2OverrideForm::SaveAndClose()
{
    // On failure the form stays open and keeps its edits.
    if (!SaveOverrides(Table, TIniFile(S.IniFileName))) {
        ShowError("The SoundFont overrides could not be saved in " + S.IniFileName + ".");
        return;
    }
    RefreshGrid(); // volumes as they were clamped for saving
    accept();
}

void TSf2OverrideForm::Export()
{
    const std::optional<std::string> target = RunFileDialog(this, TextFileDialog(S, true));
    if (!target)
        return;
    // The grid is redrawn and the signal sent even after a failed write, since saving may clamp
    // volumes in the table.
    if (!SaveOverrides(Table, TIniFile(*target)))
        ShowError("The SoundFont overrides could not be exported to " + *target + ".");
    RefreshGrid();
    emit TableChanged();
}

void TSf2OverrideForm::Import()
{
    const std::optional<std::string> source = RunFileDialog(this, TextFileDialog(S, false));
    if (!source)
        return;
    // The grid is redrawn from the table whatever the load result.
    if (const TStatus loaded = LoadOverrides(Table, *source); !loaded)
        ShowError(loaded.Text());
    RefreshGrid();
    emit TableChanged();
}

// Save and Close, Cancel, Esc and the window's close button all end here; saving may have
// clamped volumes.
void TSf2OverrideForm::done(int Result)
{
    // Sent after the dialog has closed, on every way out, including Cancel.
    QDialog::done(Result);
    emit TableChanged();
}

} // namespace velotone
