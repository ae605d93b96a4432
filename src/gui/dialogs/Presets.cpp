/*
 * Implements the preset chooser: the constructor builds the heading, list, sort-by-name box and
 * close button, and each showing rebuilds the list from the caller's fields. showEvent takes
 * SortedPresetLines of SoundFontFile with DrumsOnly and reorders them by name if the box is
 * ticked. It then fills the list through Fill, highlights Bank:Preset and sets the heading. Fill
 * keeps the lines in Shown, so list rows map straight back to the strings that SelectedLine and
 * Lines return. Double-click accepts and Close or Escape rejects, but none of them touches the
 * highlight.
 */
#include "gui/dialogs/Presets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/dialogs/PresetLines.h"

namespace velotone {

TPresetsDlg::TPresetsDlg(QWidget* Parent)
    : QDialog(Parent)
{
    setObjectName("PresetsDlg");
    setWindowTitle("Presets");
    setModal(true);

    Heading = new QLabel(this);
    Heading->setObjectName("Heading");
    Heading->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Heading->setAutoFillBackground(true);
    Heading->setStyleSheet("QLabel { background-color: #a6caf0; color: #800000; padding: 2px; }");
    Heading->setWordWrap(true);

    SortByNameBox = new QCheckBox("Sort by name", this);
    SortByNameBox->setObjectName("cbSortByName");
    connect(SortByNameBox, &QCheckBox::clicked, this, &TPresetsDlg::SortByNameToggled);

    PresetList = new QListWidget(this);
    PresetList->setObjectName("ListBox");
    PresetList->setAccessibleName("Presets");
    PresetList->setToolTip("Click to assign. Double-click to assign and close");
    PresetList->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    PresetList->setMinimumSize(320, 300);
    // accept() only closes; the double-clicked row is already the highlighted one that
    // SelectedLine reports.
    connect(PresetList, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    CancelButton = new QPushButton("&Close", this);
    CancelButton->setObjectName("btnCancel");
    CancelButton->setDefault(true);
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(SortByNameBox);
    bottom->addStretch();
    bottom->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading);
    layout->addWidget(PresetList, 1);
    layout->addLayout(bottom);
    // Tab goes as the eye does: the list, then the row below it.
    setTabOrder(PresetList, SortByNameBox);
    setTabOrder(SortByNameBox, CancelButton);
}

void TPresetsDlg::Fill(const std::vector<std::string>& Lines)
{
    // Shown is replaced before the widget is refilled, so the two stay in step row for row.
    Shown = Lines;
    PresetList->clear();
    for (const std::string& line : Shown)
        PresetList->addItem(QString::fromStdString(line));
    // Nothing is left highlighted here; showEvent relies on FindPreset to pick the line, and on a
    // miss the list opens with no selection.
    PresetList->setCurrentRow(-1);
    PresetList->clearSelection();
}

void TPresetsDlg::showEvent(QShowEvent* Event)
{
    const std::vector<std::string> sorted = SortedPresetLines(SoundFontFile, DrumsOnly);
    // Sorting by name needs at least three lines; with two or fewer the box is disabled and
    // unticked, so the list opens in sorted order.
    if (sorted.size() > 2) {
        SortByNameBox->setEnabled(true);
    } else {
        SortByNameBox->setEnabled(false);
        SortByNameBox->setChecked(false);
    }
    // The box keeps its ticked state between showings, so a reopened dialog sorts by name again.
    Fill(SortByNameBox->isChecked() ? PresetLinesByName(sorted) : sorted);
    FindPreset(Bank, Preset);
    Heading->setText("Select preset for: " + HeadingText);
    QDialog::showEvent(Event);
}

void TPresetsDlg::SortByNameToggled()
{
    // Counts the lines as shown: with two or fewer, the toggle is refused and the box unticked
    // again.
    if (PresetList->count() < 3) {
        SortByNameBox->setChecked(false);
        return;
    }
    // Every preset of the file, whatever DrumsOnly says: after a toggle a drum row's chooser
    // shows them all.
    const std::vector<std::string> sorted = SortedPresetLines(SoundFontFile, false);
    Fill(SortByNameBox->isChecked() ? PresetLinesByName(sorted) : sorted);
}

int TPresetsDlg::FindPreset(int BankNo, int Prog)
{
    const int index = FindPresetLine(Shown, BankNo, Prog);
    SelectLine(index);
    return index;
}

void TPresetsDlg::SelectLine(int Index)
{
    // An out-of-range index, including -1 from FindPresetLine, clears the old highlight rather
    // than keeping it.
    if (Index < 0 || Index >= PresetList->count()) {
        PresetList->setCurrentRow(-1);
        PresetList->clearSelection();
        return;
    }
    PresetList->setCurrentRow(Index);
    PresetList->scrollToItem(PresetList->item(Index));
}

int TPresetsDlg::SelectedIndex() const
{
    const QList<QListWidgetItem*> selected = PresetList->selectedItems();
    // A QListWidget allows a single selection by default, so the first selected item is the only
    // one, and its row indexes Shown.
    return selected.isEmpty() ? -1 : PresetList->row(selected.front());
}

std::string TPresetsDlg::SelectedLine() const
{
    const int index = SelectedIndex();
    // Any index that does not fall inside Shown gives an empty string, the same as no selection.
    return index >= 0 && static_cast<size_t>(index) < Shown.size() ? Shown[static_cast<size_t>(index)]
                                                                   : std::string {};
}

std::vector<std::string> TPresetsDlg::Lines() const
{
    return Shown;
}

void TPresetsDlg::keyReleaseEvent(QKeyEvent* Event)
{
    // Escape is handled on key release; reject() closes without changing the highlighted line.
    if (Event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyReleaseEvent(Event);
}

} // namespace velotone
