#pragma once
// The start-up picture: the utility's name, a portable computer and the
// maker's logo, drawn once in 16 colours. Also the small maker's icon used
// as the window icon and in the About box.

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QSize>

namespace orvane::gui {

// 384 x 288 pixels.
[[nodiscard]] QImage drawStartupPicture();

// The maker's logo alone, size x size pixels.
[[nodiscard]] QPixmap drawMakerIcon(int size);

// Top left corner of the picture centred in the client area; both divisions
// truncate toward zero, so a picture larger than the client area is cut
// equally on both sides.
[[nodiscard]] constexpr QPoint pictureOrigin(QSize client, QSize picture)
{
    return {(client.width() - picture.width()) / 2, (client.height() - picture.height()) / 2};
}

}  // namespace orvane::gui
