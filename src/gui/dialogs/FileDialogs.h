#pragma once
// File choosers of the dialogs. TFileDialogSetup describes one the way the dialogs set it up
// (title, filter, proposed name, starting folder); the setup dialog's open-file chooser is one
// such object that the override dialog uses too, with whatever filter was set last.
// RunFileDialog shows Qt's own (not the desktop's) file dialog, so it behaves the same
// everywhere and is reachable over the accessibility bus. Thread: [main].

#include <optional>
#include <string>

#include <QString>
#include <QStringList>

class QWidget;

namespace velotone {

struct TFileDialogSetup {
    std::string Title;
    // Pairs of description and patterns, each part followed by '|':
    // "SoundFont files only|*.sf2|DLS files only|*.dls" (patterns separated by ';').
    std::string Filter;
    std::string DefaultExt; // added to a typed name without extension ("sf2" or ".txt")
    std::string FileName; // proposed file (a bare name, or a path)
    std::string InitialDir; // starting folder; empty: the proposed file's folder, else home
    bool Save = false; // a save dialog, asking before an existing file is overwritten
};

// File names between the system's bytes and Qt's text.
QString QPath(const std::string& Path);
std::string StdPath(const QString& Path);

// "Desc|*.a;*.b|Other|*.c" as Qt name filters: "Desc (*.a *.b)", "Other (*.c)".
QStringList QtNameFilters(const std::string& Filter);

// The chosen file, or nothing when the user cancelled.
std::optional<std::string> RunFileDialog(QWidget* Parent, const TFileDialogSetup& Setup);

} // namespace velotone
