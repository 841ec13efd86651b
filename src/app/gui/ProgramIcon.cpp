/*
 * Gives the window and desktop the program's icon: the theme's when it has one, otherwise six
 * sizes built into the resources.
 */
#include "app/gui/ProgramIcon.h"

#include <QString>

namespace orvane::gui {

QIcon builtInProgramIcon()
{
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/orvane-flash/icons/orvane-flash-%1.png").arg(size), QSize(size, size));
    return icon;
}

QIcon programIcon() { return QIcon::fromTheme(QStringLiteral("orvane-flash"), builtInProgramIcon()); }

}  // namespace orvane::gui
