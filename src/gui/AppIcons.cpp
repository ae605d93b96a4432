// Renders the built-in SVG images into icons of the usual sizes.
#include "gui/AppIcons.h"

#include <QPainter>
#include <QSvgRenderer>

// The images live in a static library: nothing would pull their registration in otherwise.
static void RegisterIconResources()
{
    Q_INIT_RESOURCE(Icons);
}

namespace velotone {

QPixmap SvgPixmap(const QString& Name, int Size)
{
    static const bool registered = (RegisterIconResources(), true);
    (void)registered;
    QSvgRenderer renderer(QStringLiteral(":/velotone/icons/%1.svg").arg(Name));
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return pixmap;
}

QIcon SvgIcon(const QString& Name)
{
    QIcon icon;
    for (int size : { 16, 22, 24, 32, 48, 64 })
        icon.addPixmap(SvgPixmap(Name, size));
    return icon;
}

} // namespace velotone
