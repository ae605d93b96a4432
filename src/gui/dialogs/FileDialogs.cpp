/*
 * Converts file names between the system's bytes and QString, turns the dialogs' '|'-separated
 * filter strings into Qt name filters, and runs a QFileDialog built from a TFileDialogSetup.
 * RunFileDialog feeds the proposed name and folder through QPath and the filter through
 * QtNameFilters, then hands the chosen file back through StdPath.
 */
#include "gui/dialogs/FileDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace velotone {

QString QPath(const std::string& Path)
{
    return QFile::decodeName(QByteArray::fromStdString(Path));
}

std::string StdPath(const QString& Path)
{
    return QFile::encodeName(Path).toStdString();
}

QStringList QtNameFilters(const std::string& Filter)
{
    const QStringList parts = QString::fromStdString(Filter).split('|');
    QStringList filters;
    // Parts are taken in pairs, so an unpaired last part is dropped: "SoundFont files only|*.sf2|"
    // splits into three parts, the last one empty, and gives the single filter "SoundFont files
    // only (*.sf2)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        filters << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

std::optional<std::string> RunFileDialog(QWidget* Parent, const TFileDialogSetup& Setup)
{
    QFileDialog dialog(Parent, QString::fromStdString(Setup.Title));
    dialog.setObjectName(Setup.Save ? "SaveDialog" : "OpenDialog");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(Setup.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(Setup.Save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    const QStringList filters = QtNameFilters(Setup.Filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    QString ext = QString::fromStdString(Setup.DefaultExt);
    // Qt adds the dot itself, so ".txt" becomes "txt".
    if (ext.startsWith('.'))
        ext.remove(0, 1);
    dialog.setDefaultSuffix(ext);

    const QFileInfo proposed(QPath(Setup.FileName));
    QString dir = QPath(Setup.InitialDir);
    // The folder comes from InitialDir, then from an absolute proposed path's folder, then from
    // home when the result is empty or does not exist.
    if (dir.isEmpty() && !Setup.FileName.empty() && proposed.isAbsolute())
        dir = proposed.absolutePath();
    if (dir.isEmpty() || !QDir(dir).exists())
        dir = QDir::homePath();
    dialog.setDirectory(dir);
    // Only the bare name is preselected, because the folder was set on its own just above.
    if (!Setup.FileName.empty())
        dialog.selectFile(proposed.fileName());

    // Cancelling or accepting with nothing selected both give nullopt; otherwise the first
    // selected file is returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return StdPath(dialog.selectedFiles().front());
}

} // namespace velotone
