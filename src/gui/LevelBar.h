#pragma once
// The playback-volume track bars, whose track shows the output level: PaintLevelBar draws the
// level picture and TLevelTrackBar stretches it over its groove, under the handle.
// Thread: [main].

#include <QImage>
#include <QSlider>

namespace velotone {

inline constexpr QRgb LevelGreen = qRgb(0, 128, 0); // 0..79 %
inline constexpr QRgb LevelLime = qRgb(0, 255, 0); // 80..99 %
inline constexpr QRgb LevelRed = qRgb(255, 0, 0); // 100 % of full scale and above
inline constexpr QRgb LevelEmpty = qRgb(255, 255, 255);

// A 300 x 1 picture on the 0..300 scale of the volume control: green, lime from 80, red from
// 100, and white from Level on.
QImage PaintLevelBar(int Level);

class TLevelTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TLevelTrackBar(QWidget* Parent = nullptr);

    // Repaints the track with the level picture.
    void SetLevel(int Level);
    int Level() const { return LevelShown; }
    const QImage& LevelPicture() const { return Picture; }

protected:
    void paintEvent(QPaintEvent* Event) override;

private:
    int LevelShown = 0;
    QImage Picture;
};

} // namespace velotone
