#pragma once
// The two forms of the start-up sequence: THintsForm "Hints" (first start with a settings file:
// where to find the tray icon and what its menu does) and TNewOptionsForm "Velotone - New
// options in this version" (first start of a new program version).
// Thread: [main].

#include <QDialog>

namespace velotone {

inline constexpr const char* HintsWhereText = "Look for this icon in the panel's notification area:";
inline constexpr const char* HintsMenuText
    = "Click on it for a menu. Choose Run to start the engine (Stop to stop). Choose Edit to assign "
      "SoundFonts or VST Instruments and VST Effects.";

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
