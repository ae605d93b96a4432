// The channel grid: layout, cell texts, the activity numbers and the muted look.
#include "gui/TracksInfoGrid.h"

#include <algorithm>

#include <QHeaderView>

#include <QPainter>
#include <QStyledItemDelegate>

namespace velotone {

namespace {

// Pixel widths of columns 0..3 (channel, activity, volume, program); column 4 gets what is left in
// FitLastColumn, and GridFont measures against Widths[3].
constexpr int Widths[4] = { 22, 25, 22, 46 };

// Cells draw their text 2 pixels right of and below the cell's corner, without elision, in the
// highlight colours when selected and otherwise in the cell's own colour (grey when muted).
class TCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        const bool selected = Option.state.testFlag(QStyle::State_Selected);
        const QPalette& palette = Option.palette;
        Painter->save();
        Painter->fillRect(Option.rect, selected ? palette.highlight() : palette.base());
        QColor text = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        // SetMutedLook gives a cell its own foreground only while it is muted; it clears the
        // foreground to an empty value when unmuting, and then the palette's text colour stays.
        if (!selected)
            if (const QVariant own = Index.data(Qt::ForegroundRole); own.canConvert<QBrush>())
                text = own.value<QBrush>().color();
        Painter->setPen(text);
        Painter->setFont(Option.font);
        const QRect area = Option.rect.adjusted(2, 2, 0, 0);
        // Text is not elided, so clipping to the cell keeps a long text from painting over the
        // next cell.
        Painter->setClipRect(Option.rect);
        Painter->drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Index.data().toString());
        Painter->restore();
    }
};

// The largest font of at most 11 pixels in which "000:000" fits the 46-pixel program column.
QFont GridFont(QFont Font)
{
    // Tries 11, 10, 9 and 8 pixels and stops at the first that gives "000:000" at most 43 pixels
    // (46 - 3); when none fits, the font stays at 8 pixels.
    for (int pixels = 11; pixels > 7; --pixels) {
        Font.setPixelSize(pixels);
        if (QFontMetrics(Font).horizontalAdvance("000:000") <= Widths[3] - 3)
            break;
    }
    return Font;
}

} // namespace

TTracksInfoGrid::TTracksInfoGrid(QWidget* Parent)
    : QTableWidget(Tracks, 5, Parent)
{
    setHorizontalHeaderLabels({ "Chn", "Act", "Vol", "Prog Nr", "Preset/Instrument" });
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(RowHeight);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setMinimumSectionSize(12);
    horizontalHeader()->setHighlightSections(false);
    for (int c = 0; c < 4; ++c)
        setColumnWidth(c, Widths[c]);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    // The grid font is set before the activity width is measured, because that width uses
    // fontMetrics() of this font; the header gets the same font below.
    setFont(GridFont(font()));
    // "MUTE" is shown whole, 2 pixels in from the cell's edge as every text.
    setColumnWidth(ColActivity, std::max(Widths[ColActivity], fontMetrics().horizontalAdvance("MUTE") + 5));
    horizontalHeader()->setFont(font());
    setItemDelegate(new TCellDelegate(this));
    setShowGrid(true);
    setCornerButtonEnabled(false);
    // Every cell gets an item at once, so that Text, SetText and SetMutedLook find one; the flags
    // leave out editing.
    for (int r = 0; r < Tracks; ++r) {
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            setItem(r, c, item);
        }
    }
    // Room for the header and the sixteen rows, no more.
    const int height = horizontalHeader()->sizeHint().height() + Tracks * RowHeight + 2 * frameWidth();
    setMinimumHeight(height);
    setMaximumHeight(height);
}

QString TTracksInfoGrid::Text(int Track, int Column) const
{
    // Track is 1-based; a missing item (a row outside the grid) reads as an empty string.
    const QTableWidgetItem* cell = item(Track - 1, Column);
    return cell ? cell->text() : QString();
}

void TTracksInfoGrid::SetText(int Track, int Column, const QString& Text)
{
    // The text is written only when it differs, so repeated updates with the same value do not
    // touch the item.
    if (QTableWidgetItem* cell = item(Track - 1, Column); cell && cell->text() != Text)
        cell->setText(Text);
}

void TTracksInfoGrid::SetMutedLook(int Track, bool IsMuted)
{
    Muted[Track - 1] = IsMuted;
    // Columns 1..4 change colour; the channel number keeps the normal text colour.
    for (int c = ColActivity; c <= ColPreset; ++c) {
        if (QTableWidgetItem* cell = item(Track - 1, c)) {
            if (IsMuted)
                cell->setForeground(MutedText);
            else
                cell->setData(Qt::ForegroundRole, QVariant());
        }
    }
}

int TTracksInfoGrid::SelectedTrack() const
{
    // The selected item's row wins; otherwise the current row, and a current row of -1 gives 0.
    const QList<QTableWidgetItem*> items = selectedItems();
    if (!items.isEmpty())
        return items.front()->row() + 1;
    return currentRow() >= 0 ? currentRow() + 1 : 0;
}

void TTracksInfoGrid::FitLastColumn()
{
    int used = 0;
    for (int c = 0; c < 4; ++c)
        used += columnWidth(c);
    // Worked example: a viewport 300 wide with columns of 22, 25, 22 and 46 gives 300 - 115 - 2 =
    // 183; a narrow window still keeps 40.
    setColumnWidth(ColPreset, std::max(40, viewport()->width() - used - 2));
}

void TTracksInfoGrid::resizeEvent(QResizeEvent* Event)
{
    QTableWidget::resizeEvent(Event);
    // The base class runs first so that the viewport already has its new width when column 4 is
    // fitted.
    FitLastColumn();
}

} // namespace velotone
