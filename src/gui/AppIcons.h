#pragma once
// The program's images: drawn from the SVG files built into the program (Icons.qrc).
// Thread: [main].

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace velotone {

// Name is the file name without folder and extension ("play", "tray-sleeping", "velotone").
QIcon SvgIcon(const QString& Name);
QPixmap SvgPixmap(const QString& Name, int Size);

} // namespace velotone
