#pragma once
// The channel grid of the main window: one row per MIDI channel with its activity (voices
// sounding), volume controller, bank and program, and preset name. The activity column
// remembers the last number it showed and is rewritten only when the number changes; a muted
// channel shows "MUTE" and grey text.
// Thread: [main].

#include <array>

#include <QTableWidget>

namespace velotone {

class TTracksInfoGrid : public QTableWidget {
    Q_OBJECT
public:
    enum Column { ColChannel = 0, ColActivity = 1, ColVolume = 2, ColProgram = 3, ColPreset = 4 };
    static constexpr int Tracks = 16;
    static constexpr int RowHeight = 16;
    static inline const QColor MutedText { 128, 128, 128 };

    explicit TTracksInfoGrid(QWidget* Parent = nullptr);

    // Track is 1..16 (the grid row of MIDI channel Track - 1).
    QString Text(int Track, int Column) const;
    void SetText(int Track, int Column, const QString& Text);
    int StoredActivity(int Track) const { return Activity[Track - 1]; }
    void SetStoredActivity(int Track, int Number) { Activity[Track - 1] = Number; }
    // Grey text in the columns after the channel number.
    void SetMutedLook(int Track, bool Muted);
    bool MutedLook(int Track) const { return Muted[Track - 1]; }
    // The grid row selected (1..16), or 0 when none.
    int SelectedTrack() const;

    // Column 4 takes the rest of the width.
    void FitLastColumn();

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    std::array<int, Tracks> Activity {};
    std::array<bool, Tracks> Muted {};
};

} // namespace velotone
