#include "app/gui/DialogLook.h"

#include <QApplication>
#include <QColor>
#include <QPalette>

namespace orvane::gui {

QPalette dialogPalette()
{
    // A whole light palette of its own, not grey and black laid over the
    // desktop's: under a dark desktop theme a dialog's fields, lists and
    // selections would keep their dark backgrounds under black text.
    const QColor grey(192, 192, 192);
    QPalette palette(grey);  // black text on grey, white fields, shades of grey
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, grey);
        palette.setColor(group, QPalette::Button, grey);
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, QColor(96, 96, 96));
    }
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Highlight, QColor(0, 0, 128));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Link, QColor(0, 0, 255));
        palette.setColor(group, QPalette::LinkVisited, QColor(128, 0, 128));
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
