/*
 * Paints the client area's background in the window colour and, while showPicture_ is set, draws
 * the start-up picture at the point pictureOrigin gives for the current size. On each resize it
 * stretches the log pane over the whole area and repaints.
 */
#include "app/gui/ClientArea.h"

#include "app/gui/StartupPicture.h"

#include <QPainter>

namespace orvane::gui {

// picture_ is a reference, so the image passed in must outlive this widget.
ClientArea::ClientArea(const QImage& picture, QWidget* parent) : QWidget(parent), picture_(picture)
{
    setAutoFillBackground(false);
}

void ClientArea::setShowPicture(bool show)
{
    // Repaints only when the flag actually changes.
    if (showPicture_ != show) {
        showPicture_ = show;
        update();
    }
}

QPoint ClientArea::pictureTopLeft() const { return pictureOrigin(size(), picture_.size()); }

void ClientArea::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    if (showPicture_) {
        painter.drawImage(pictureTopLeft(), picture_);
    }
}

void ClientArea::resizeEvent(QResizeEvent*)
{
    if (logPane_ != nullptr) {
        logPane_->setGeometry(rect());
    }
    update();  // the picture is centred anew
}

}  // namespace orvane::gui
