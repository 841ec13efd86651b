#include "app/gui/DialogLook.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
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

namespace {

void setClassPalette()
{
    // A class palette reaches QDialog and every subclass, and their child
    // widgets inherit it.
    QApplication::setPalette(dialogPalette(), "QDialog");
}

// Setting the application's palette drops every class palette. The
// application hears of the change before its widgets do, so the dialogs'
// palette is back in place by the time each widget settles its colours,
// for dialogs open at that moment and for those opened later.
class DialogColourKeeper final : public QObject {
public:
    static constexpr const char* Name = "dialogColourKeeper";

    explicit DialogColourKeeper(QApplication& app) : QObject(&app), app_(app)
    {
        setObjectName(QString::fromLatin1(Name));
        app.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &app_ && event->type() == QEvent::ApplicationPaletteChange && !applying_) {
            applying_ = true;  // setting a class palette may report a change of its own
            setClassPalette();
            applying_ = false;
        }
        return false;
    }

private:
    QApplication& app_;
    bool applying_ = false;
};

}  // namespace

void applyDialogColours(QApplication& app)
{
    setClassPalette();
    // One keeper per application, however often this is called.
    if (app.findChild<QObject*>(QString::fromLatin1(DialogColourKeeper::Name), Qt::FindDirectChildrenOnly) ==
        nullptr)
        new DialogColourKeeper(app);
}

}  // namespace orvane::gui
