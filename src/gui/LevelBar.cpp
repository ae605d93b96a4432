// The level picture and the track bar that shows it.
#include "gui/LevelBar.h"

#include <algorithm>

#include <QPainter>
#include <QStyleOptionSlider>

namespace velotone {

// Builds a 300x1 strip with one pixel per level unit, which is stretched over the track when
// drawn. Columns below 80 are green, 80 to 99 lime, and 100 and up red. Every column at or past
// Level is empty. For Level 90, columns 0 to 79 are green, 80 to 89 lime, and the rest empty.
QImage PaintLevelBar(int Level)
{
    QImage image(300, 1, QImage::Format_RGB32);
    for (int x = 0; x < 300; ++x) {
        QRgb colour = x < 80 ? LevelGreen : x < 100 ? LevelLime : LevelRed;
        if (x >= Level)
            colour = LevelEmpty;
        image.setPixel(x, 0, colour);
    }
    return image;
}

TLevelTrackBar::TLevelTrackBar(QWidget* Parent)
    : QSlider(Qt::Horizontal, Parent)
    , Picture(PaintLevelBar(0))
{
    // The range of 0 to 300 matches the strip's width.
    setRange(0, 300);
    setPageStep(10);
    setValue(100);
}

void TLevelTrackBar::SetLevel(int Level)
{
    LevelShown = Level;
    Picture = PaintLevelBar(Level);
    update();
}

// The level strip takes the place of the groove. The style then draws only the handle and the tick
// marks on top of it.
void TLevelTrackBar::paintEvent(QPaintEvent*)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    QPainter painter(this);

    // The level picture fills the groove's length, a few pixels high, centred on the handle's path.
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    // The strip is at least 6 pixels high even when the style's groove is thinner.
    const int height = std::max(6, groove.height());
    const QRect track(groove.left(), rect().center().y() - height / 2, groove.width(), height);
    painter.drawImage(track, Picture);
    painter.setPen(palette().color(QPalette::Mid));
    // Shrinking the rectangle by one pixel keeps the outline inside the track rectangle.
    painter.drawRect(track.adjusted(0, 0, -1, -1));

    option.subControls = QStyle::SC_SliderHandle | QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

} // namespace velotone
