#pragma once
// TSf2OverrideForm "Default SoundFont Override": the 144-row grid over the live override table.
// Each row names a General MIDI program (rows 0..127) or drum kit (128..143); a row may get
// another SoundFont, a preset in it and a volume offset in dB. Every edit goes into the table at
// once, so the engine uses it from the next program change, saved or not; "Save and Close"
// writes the table into the settings file, "Export" and "Import" into and from a text file of
// the same format, and "Cancel" closes without writing (the edits stay for this run).
// Thread: [main].

#include <memory>
#include <string>

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;

namespace velotone {

class TOverrideTable;
class TPresetsDlg;
struct TFileDialogSetup;
struct TSettings;

class TSf2OverrideForm : public QDialog {
    Q_OBJECT
public:
    // OverrideTable, Settings (IniFileName, UserDataDir) and OpenDialog (the setup dialog's
    // open-file chooser, with the filter that dialog set last) must outlive the form.
    TSf2OverrideForm(TOverrideTable& OverrideTable, const TSettings& Settings, TFileDialogSetup& OpenDialog,
        QWidget* Parent = nullptr);
    ~TSf2OverrideForm() override;

    // The presets chooser the preset column opens: the one given (the program block creates it
    // after the setup dialog; it must outlive the form), else one of the form's own, made when
    // first needed.
    TPresetsDlg& PresetsDialog();
    void SetPresetsDialog(TPresetsDlg& Dialog);
    QTableWidget& Grid() { return *OverrideGrid; }
    // Shows the table's rows again (after the table was changed elsewhere).
    void RefreshGrid();

signals:
    // The table was edited (a file, preset or volume assigned, a row cleared, a file imported,
    // volumes clamped by saving) or the form closed: the engine's loader opens the files it
    // names now, before a program change asks for them.
    void TableChanged();

protected:
    void done(int Result) override;

private:
    void BuildControls();
    QPushButton* BuildColumnHeadings(QHBoxLayout* Columns); // returns the volume column's heading
    int BuildOverrideGrid(); // returns the grid's width
    void FillGridCells();
    QHBoxLayout* BuildButtons();
    void RefreshRow(int Row);
    bool RowHasFile(int Row) const;
    void SelectCell(int Row, int Column, int PreviousRow, int PreviousColumn); // sgDefaultOverrideSelectCell
    void SetEditing(bool On);
    void MoveToColumn(int Column);
    void OpenSelectedCell();
    void AssignSoundSourceFile(int Row);
    void ChoosePreset(int Row);
    void OpenColumnOfRow(int Column);
    void EditVolume();
    void ClearSelectedRow();
    void SaveAndClose();
    void Export();
    void Import();
    void VolumeEdited(int Row, int Column);

    TOverrideTable& Table;
    const TSettings& S;
    TFileDialogSetup& SoundFontFileDialog;
    TPresetsDlg* Presets = nullptr;
    QTableWidget* OverrideGrid = nullptr;
    bool Refreshing = false;
    bool Reverting = false;
};

} // namespace velotone
