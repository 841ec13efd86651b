#include "app/gui/DialogLook.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace orvane::gui {

QPalette dialogPalette()
{
    const QColor grey(192, 192, 192);
    const QColor black(0, 0, 0);
    QPalette palette = QApplication::palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, grey);
        palette.setColor(group, QPalette::Button, grey);
        palette.setColor(group, QPalette::WindowText, black);
        palette.setColor(group, QPalette::ButtonText, black);
        palette.setColor(group, QPalette::Text, black);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, grey);
    palette.setColor(QPalette::Disabled, QPalette::Button, grey);
    return palette;
}

void applyDialogColours(QApplication&)
{
    // A class palette reaches QDialog and every subclass, and their child
    // widgets inherit it.
    QApplication::setPalette(dialogPalette(), "QDialog");
}

}  // namespace orvane::gui
