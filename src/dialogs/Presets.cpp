/*
 * A modal dialog that lists the presets of a SoundFont file, one text line per preset, so the user
 * can pick one. Before showing it, the caller sets the file, the drums-only flag, the bank and
 * program to preselect, and the heading text; showEvent reads these to fill the list and select
 * the current preset. Shown holds the lines in row order, so a selected row maps back to its text
 * through SelectedLine.
 */
#include "dialogs/Presets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/PresetLines.h"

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

    cbSortByName = new QCheckBox("Sort by name", this);
    cbSortByName->setObjectName("cbSortByName");
    connect(cbSortByName, &QCheckBox::clicked, this, &TPresetsDlg::cbSortByNameClick);

    ListBox = new QListWidget(this);
    ListBox->setObjectName("ListBox");
    ListBox->setAccessibleName("Presets");
    ListBox->setToolTip("Click to assign. Double-click to assign and close");
    ListBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ListBox->setMinimumSize(320, 300);
    // A double-click accepts the dialog, and the clicked row stays selected for the caller to read
    // after exec returns.
    connect(ListBox, &QListWidget::itemDoubleClicked, this, [this] { accept(); });

    btnCancel = new QPushButton("&Close", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setDefault(true);
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cbSortByName);
    bottom->addStretch();
    bottom->addWidget(btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading);
    layout->addWidget(ListBox, 1);
    layout->addLayout(bottom);
    // Tab goes as the eye does: the list, then the row below it.
    setTabOrder(ListBox, cbSortByName);
    setTabOrder(cbSortByName, btnCancel);
}

void TPresetsDlg::Fill(const std::vector<std::string>& Lines)
{
    // Shown must match the list row for row, because SelectedLine indexes it by row number.
    Shown = Lines;
    ListBox->clear();
    for (const std::string& line : Shown)
        ListBox->addItem(QString::fromStdString(line));
    // Filling starts with no row selected, so a selection left from the old content is never read
    // as a choice.
    ListBox->setCurrentRow(-1);
    ListBox->clearSelection();
}

void TPresetsDlg::showEvent(QShowEvent* Event)
{
    const std::vector<std::string> sorted = SortedPresetLines(currSf2File, DrumsOnly);
    // Sorting by name is offered only when there are three or more lines. With fewer, the box is
    // unchecked and disabled, and the plain sorted list is shown.
    if (sorted.size() > 2) {
        cbSortByName->setEnabled(true);
    } else {
        cbSortByName->setEnabled(false);
        cbSortByName->setChecked(false);
    }
    Fill(cbSortByName->isChecked() ? PresetLinesByName(sorted) : sorted);
    // Preselects the caller's bank and program in whichever order was just filled.
    FindPreset(Bank, Preset);
    Heading->setText("Select preset for: " + HeadingText);
    QDialog::showEvent(Event);
}

void TPresetsDlg::cbSortByNameClick()
{
    // Ignores clicks while the list is too short to sort, and keeps the box unchecked.
    if (ListBox->count() < 3) {
        cbSortByName->setChecked(false);
        return;
    }
    // Every preset of the file, whatever DrumsOnly says: after a toggle a drum row's chooser
    // shows them all.
    const std::vector<std::string> sorted = SortedPresetLines(currSf2File, false);
    Fill(cbSortByName->isChecked() ? PresetLinesByName(sorted) : sorted);
}

int TPresetsDlg::FindPreset(int BankNo, int Prog)
{
    const int index = FindPresetLine(Shown, BankNo, Prog);
    SelectLine(index);
    return index;
}

void TPresetsDlg::SelectLine(int Index)
{
    // Any index outside the rows, including a negative one for a preset not found, clears the
    // current row and the selection.
    if (Index < 0 || Index >= ListBox->count()) {
        ListBox->setCurrentRow(-1);
        ListBox->clearSelection();
        return;
    }
    ListBox->setCurrentRow(Index);
    ListBox->scrollToItem(ListBox->item(Index));
}

int TPresetsDlg::SelectedIndex() const
{
    const QList<QListWidgetItem*> selected = ListBox->selectedItems();
    // Reads the selection, not the current row, so a row that is current but not selected counts
    // as no choice (-1).
    return selected.isEmpty() ? -1 : ListBox->row(selected.front());
}

std::string TPresetsDlg::SelectedLine() const
{
    const int index = SelectedIndex();
    return index >= 0 && static_cast<size_t>(index) < Shown.size() ? Shown[static_cast<size_t>(index)]
                                                                   : std::string {};
}

std::vector<std::string> TPresetsDlg::Lines() const
{
    return Shown;
}

void TPresetsDlg::keyReleaseEvent(QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    QDialog::keyReleaseEvent(Event);
}

} // namespace velotone
