// A stand-in for the setup dialog, its default-SoundFont chooser and the About box, used until
// the dialogs library is plugged into the program block.
#include <filesystem>

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppSession.h"
#include "app/gui/MainForm.h"
#include "app/gui/ShellDialogs.h"
#include "common/UserMessages.h"
#include "settings/IniFile.h"
#include "settings/SettingsWrite.h"

namespace velotone {

namespace {

// Shown when, after a choice, the default SoundFont file does not exist.
constexpr const char* NoSoundFontMessage
    = "You need to assign at least one SoundFont in order to play anything!\n"
      "Stand back: the program will close now. Please come again later.";

// The error_code overload does not throw; an empty path or an error while checking both count as
// missing.
bool FileExists(const std::string& Path)
{
    std::error_code ec;
    return !Path.empty() && std::filesystem::exists(Path, ec);
}

// Minimal TShellDialogs whose setup dialog shows only the default SoundFont. C gives access to the
// form, settings and session. Setup points at the setup dialog only while it is open.
class TPlaceholderDialogs final : public TShellDialogs {
public:
    explicit TPlaceholderDialogs(TShellContext& Context)
        : C(Context)
    {
    }

    // Runs a modal dialog on the stack. Setup is set during exec so that SetupVisible, RaiseSetup
    // and the file picker can find it, and it is cleared once exec returns.
    void ShowSetup() override
    {
        QDialog dialog(&C.MainForm);
        Setup = &dialog;
        dialog.setWindowTitle("Setup and Options");
        auto* layout = new QVBoxLayout(&dialog);
        auto* soundFont = new QLabel(QString::fromStdString(C.Settings.DefaultSoundFont), &dialog);
        soundFont->setAccessibleDescription("Default SoundFont");
        auto* change = new QPushButton("Change", &dialog);
        change->setToolTip("Select...");
        // The label re-reads the setting after the chooser returns, because the chooser can change
        // it or mark it missing.
        QObject::connect(change, &QPushButton::clicked, &dialog, [this, soundFont] {
            ChooseDefaultSoundFont();
            soundFont->setText(QString::fromStdString(C.Settings.DefaultSoundFont));
        });
        layout->addWidget(new QLabel("SoundFont file", &dialog));
        layout->addWidget(soundFont);
        layout->addWidget(change);
        layout->addWidget(new QLabel("Using " + QString::fromStdString(C.Settings.IniFileName), &dialog));
        // OK and Cancel both only close the dialog; nothing reads the result.
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        dialog.exec();
        Setup = nullptr;
    }

    bool SetupVisible() const override { return Setup && Setup->isVisible(); }
    void RaiseSetup() override
    {
        if (Setup) {
            Setup->raise();
            Setup->activateWindow();
        }
    }

    // Picks a .sf2 file, starting at the current one. A cancelled or unchanged pick changes
    // nothing. Only a Replaced result from the session is written to the ini file and redrawn on
    // all 16 tracks. Whatever happens, the current file is checked afterwards: if it has been
    // deleted, even a cancelled pick shows the error.
    void ChooseDefaultSoundFont() override
    {
        TSettings& s = C.Settings;
        const std::filesystem::path current(s.DefaultSoundFont);
        // When the setup dialog is open it becomes the picker's parent, so the picker stays above
        // it.
        const QString picked = QFileDialog::getOpenFileName(Setup ? Setup.data() : nullptr,
            "Select default soundfont", QString::fromStdString(current.string()), "SoundFont (*.sf2)");
        const std::string chosen = picked.toStdString();
        if (!chosen.empty() && chosen != s.DefaultSoundFont) {
            // On failure the session keeps (and names) the previous file.
            if (C.Session.ChangeDefaultSoundFont(chosen) == TDefaultFontChange::Replaced) {
                WriteDefaultSoundFont(TIniFile(s.IniFileName), chosen);
                for (int track = 1; track <= 16; ++track)
                    C.MainForm.Show_Preset2(track);
            }
        }
        if (!FileExists(s.DefaultSoundFont)) {
            ShowError(NoSoundFontMessage);
            // After the error the setting holds this marker, which the setup dialog's label then
            // shows.
            s.DefaultSoundFont = "???";
        }
    }

    void ShowAbout() override
    {
        QMessageBox::about(&C.MainForm, "About Velotone",
            QString("Velotone (V. %1)\nA SoundFont synthesizer for MIDI input.")
                .arg(QString::fromStdString(C.Settings.ProgramVersion)));
    }

private:
    TShellContext& C;
    // QPointer becomes null by itself if the dialog is destroyed, so the Setup checks never touch
    // a freed dialog.
    QPointer<QDialog> Setup;
};

} // namespace

// The caller owns the result; it keeps a reference to Context, which must outlive it.
std::unique_ptr<TShellDialogs> MakePlaceholderDialogs(TShellContext& Context)
{
    return std::make_unique<TPlaceholderDialogs>(Context);
}

} // namespace velotone
