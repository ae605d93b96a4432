#pragma once
// TPresetsDlg "Presets": a small modal chooser listing the presets of one SoundFont as preset
// lines. The caller sets the fields and the heading text, shows it, and afterwards reads the
// highlighted line; the dialog itself assigns nothing, and however it was closed (double-click,
// "&Close", Escape) the highlighted line is its answer. Thread: [main].

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

class QCheckBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace velotone {

class TSf2Riff;

class TPresetsDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPresetsDlg(QWidget* Parent = nullptr);

    // Set by the caller before showing the dialog.
    bool DrumsOnly = false; // list only bank-128 presets (unless the file has none)
    const TSf2Riff* SoundFontFile = nullptr; // owned by the caller
    uint8_t Bank = 0; // the preset to highlight at opening
    uint8_t Preset = 0;
    // The heading the caller gives ("005=Electric Piano 2"); shown after "Select preset for: ".
    void SetHeadingText(const QString& Text) { HeadingText = Text; }

    // Selects the line of Bank:Prog, falling back to bank 0 for banks 1..127; its index, or -1
    // with nothing selected.
    int FindPreset(int BankNo, int Prog);

    // The answer: the highlighted line and its index (-1 and empty when none).
    int SelectedIndex() const;
    std::string SelectedLine() const;
    // The lines as listed now.
    std::vector<std::string> Lines() const;
    // Highlights line Index (the caller takes the first line when nothing was highlighted).
    void SelectLine(int Index);

protected:
    void showEvent(QShowEvent* Event) override; // FormShow
    void keyReleaseEvent(QKeyEvent* Event) override; // FormKeyUp

private:
    void SortByNameToggled();
    void Fill(const std::vector<std::string>& Lines);

    QLabel* Heading;
    QCheckBox* SortByNameBox;
    QListWidget* PresetList;
    QPushButton* CancelButton;
    QString HeadingText;
    std::vector<std::string> Shown; // the list box's lines, as bytes
};

} // namespace velotone
