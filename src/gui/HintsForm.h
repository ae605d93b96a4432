#pragma once
// The two forms of the start-up sequence: THintsForm "Hints" (first start with a settings file:
// where to find the tray icon and what its menu does) and TNewOptionsForm "Velotone - New
// options in this version" (first start of a new program version).
// Thread: [main].

#include <QDialog>

namespace velotone {

inline constexpr const char* HintsWhereText = "Look for this icon in the panel's notification area:";
// The tray menu as it is (TTrayIcon).
inline constexpr const char* HintsMenuText
    = "Click on it for its menu: Play and Stop start and stop the engine; \"Panic! - All notes off\" "
      "silences every note; Reset Controllers resets the channels; Show tracks list (or a click on the "
      "icon) opens the window of the sixteen channels; Options chooses the MIDI input, the audio output "
      "and the SoundFonts; About; Exit.";
inline constexpr const char* NewOptionsText
    = "There are some new options in this version. Set <b>Thread priority when playing</b> to High or "
      "Realtime if you <br>experience stuttering. (Additionally you may increase the buffer size.)<br><br>"
      "Velotone shows you which Configuration Setting file is used.";

// Moves a top-level widget to the middle of the screen it is on (after its size is known).
void CentreOnScreen(QWidget& Widget);

class THintsForm : public QDialog {
    Q_OBJECT
public:
    // MidiInput: where to connect a keyboard ("MIDI input: connect your keyboard to ..."), shown
    // under the menu's hint when given.
    explicit THintsForm(QWidget* Parent = nullptr, const QString& MidiInput = {});
};

class TNewOptionsForm : public QDialog {
    Q_OBJECT
public:
    explicit TNewOptionsForm(QWidget* Parent = nullptr);
};

} // namespace velotone
