/*
 * Draws the start-up picture on a white true-colour image with antialiasing off, in layers: title
 * band, portable computer, radio with its cable, maker's line, then a one-pixel border. Every
 * pixel is then mapped into an eight-bit image whose colour table is the sixteen colours below.
 * The hexagon mark is shared with drawMakerIcon, which draws it alone, antialiased, on a
 * transparent square and keeps full colour.
 */
#include "app/gui/StartupPicture.h"

#include "app/gui/GuiTexts.h"

#include <QFont>
#include <QPainter>
#include <QPolygon>
#include <QVector>

#include <array>

namespace orvane::gui {

namespace {

// The sixteen colours of the classic display adapters; the picture uses
// nothing else.
const std::array<QRgb, 16> Colours = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};

// Names for the entries the drawing uses; each index is that colour's place in Colours.
const QColor Black(Colours[0]);
const QColor Maroon(Colours[1]);
const QColor Navy(Colours[4]);
const QColor Teal(Colours[6]);
const QColor Silver(Colours[7]);
const QColor Grey(Colours[8]);
const QColor Red(Colours[9]);
const QColor Lime(Colours[10]);
const QColor Yellow(Colours[11]);
const QColor Blue(Colours[12]);
const QColor White(Colours[15]);

QFont pictureFont(int pixelSize, bool bold)
{
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::NoAntialias);  // keeps the text within the sixteen colours
    return font;
}

QPolygon hexagon(QPoint centre, int radius)
{
    const int half = radius / 2;
    // Integer arithmetic: radius 18 gives half 9 and across 15588 / 1000 = 15, so the points lie
    // 18 pixels left and right of the centre and the flat top and bottom 15 above and below.
    const int across = radius * 866 / 1000;  // radius * cos(30 degrees)
    return QPolygon(QVector<QPoint>{
        {centre.x() - radius, centre.y()},
        {centre.x() - half, centre.y() - across},
        {centre.x() + half, centre.y() - across},
        {centre.x() + radius, centre.y()},
        {centre.x() + half, centre.y() + across},
        {centre.x() - half, centre.y() + across},
    });
}

// The maker's mark: a red hexagon with a white H.
void drawLogoMark(QPainter& painter, QPoint centre, int radius)
{
    painter.setPen(QPen(Maroon, 1));
    painter.setBrush(Red);
    painter.drawPolygon(hexagon(centre, radius));
    // At least one pixel, so a tiny mark still has its H: radius 18 gives 4, radius 3 would give 0
    // and becomes 1.
    const int stroke = radius / 4 > 0 ? radius / 4 : 1;
    const int height = radius;
    const int left = centre.x() - radius / 2;
    // The right bar starts one stroke in so its outer edge lands on centre + radius / 2: centre
    // 40, radius 18 gives left 31, right 45, and the crossbar from 31 is 45 - 31 + 4 = 18 wide.
    const int right = centre.x() + radius / 2 - stroke;
    const int top = centre.y() - height / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(White);
    painter.drawRect(left, top, stroke, height);
    painter.drawRect(right, top, stroke, height);
    painter.drawRect(left, centre.y() - stroke / 2, right - left + stroke, stroke);
}

void drawTitle(QPainter& painter)
{
    // A navy title band 64 pixels high with a 3-pixel yellow rule under it, which the two texts
    // below sit within.
    painter.fillRect(0, 0, PictureWidth, 64, Navy);
    painter.fillRect(0, 64, PictureWidth, 3, Yellow);
    painter.setPen(Yellow);
    painter.setFont(pictureFont(24, true));
    painter.drawText(QRect(0, 6, PictureWidth, 30), Qt::AlignCenter, QStringLiteral("Orvane Flash"));
    painter.setPen(White);
    painter.setFont(pictureFont(16, false));
    painter.drawText(QRect(0, 36, PictureWidth, 22), Qt::AlignCenter, QStringLiteral("Update Utility"));
}

void drawPortableComputer(QPainter& painter)
{
    // Lid with its bezel and a screen showing an update under way.
    painter.setPen(QPen(Black, 1));
    painter.setBrush(Grey);
    painter.drawRect(104, 86, 160, 106);
    painter.setBrush(Blue);
    painter.drawRect(114, 94, 140, 88);
    painter.setPen(White);
    for (int row = 0; row < 4; ++row) {
        // Alternating long and short lines suggest text on the screen.
        const int width = row % 2 == 0 ? 96 : 72;
        painter.drawLine(122, 104 + row * 12, 122 + width, 104 + row * 12);
    }
    painter.setPen(QPen(White, 1));
    painter.setBrush(Navy);
    // A progress bar inside the screen, partly filled in lime.
    painter.drawRect(122, 156, 124, 14);
    painter.fillRect(124, 158, 80, 11, Lime);

    // Base in perspective, with rows of keys.
    painter.setPen(QPen(Black, 1));
    painter.setBrush(Silver);
    painter.drawPolygon(QPolygon(QVector<QPoint>{{104, 192}, {264, 192}, {288, 224}, {80, 224}}));
    painter.setBrush(Grey);
    painter.setPen(Qt::NoPen);
    for (int row = 0; row < 3; ++row) {
        const int y = 196 + row * 8;
        // Each row sits lower on the slanted base, so the inset shrinks (22, 16, 10) and the row
        // widens: rows start at x 108, 102 and 96, and keys stop before reaching 4 pixels from the
        // widened right edge.
        const int inset = 22 - row * 6;
        for (int x = 104 - (22 - inset) + 4; x + 8 < 264 + (22 - inset) - 4; x += 11) {
            painter.drawRect(x, y, 8, 5);
        }
    }
    painter.fillRect(160, 221, 48, 2, Grey);
}

void drawRadioAndCable(QPainter& painter)
{
    // A handheld radio on the right, joined to the computer by its cable.
    painter.setPen(QPen(Maroon, 2));
    painter.setBrush(Qt::NoBrush);
    // The cable leaves the base's right edge, drops to the radio's height and enters its left side
    // at x 322.
    painter.drawLine(288, 214, 312, 214);
    painter.drawLine(312, 214, 312, 196);
    painter.drawLine(312, 196, 322, 196);

    painter.setPen(QPen(Black, 1));
    painter.setBrush(Black);
    painter.drawRect(340, 92, 4, 30);  // antenna
    painter.setBrush(Grey);
    painter.drawRect(322, 120, 40, 104);
    painter.setBrush(Teal);
    painter.drawRect(328, 128, 28, 16);
    painter.setBrush(Silver);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 3; ++column) {
            painter.drawRect(328 + column * 10, 154 + row * 12, 7, 8);
        }
    }
}

void drawMakerLine(QPainter& painter)
{
    painter.fillRect(0, 238, PictureWidth, 1, Grey);
    // Radius 18 at (40, 262) keeps the mark between x 22 and 58 and y 247 and 277, below the grey
    // rule at 238.
    drawLogoMark(painter, QPoint(40, 262), 18);
    painter.setPen(Maroon);
    painter.setFont(pictureFont(26, true));
    painter.drawText(QRect(66, 244, 160, 36), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromLatin1(MakerName));
    painter.setPen(Black);
    painter.setFont(pictureFont(11, false));
    painter.drawText(QRect(200, 244, 176, 36), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("Radio firmware\nupdate and verification"));
}

QImage toSixteenColours(const QImage& image)
{
    QVector<QRgb> table(Colours.begin(), Colours.end());
    // The threshold choice gives each pixel the nearest table colour instead of spreading the
    // error over neighbouring pixels.
    return image.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
}

}  // namespace

QImage drawStartupPicture()
{
    QImage image(PictureWidth, PictureHeight, QImage::Format_RGB32);
    image.fill(White);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        drawTitle(painter);
        drawPortableComputer(painter);
        drawRadioAndCable(painter);
        drawMakerLine(painter);
        painter.setPen(QPen(Black, 1));
        painter.setBrush(Qt::NoBrush);
        // Drawn last so no layer covers it; the -1 keeps the one-pixel outline, which spans width
        // + 1 pixels, inside the image.
        painter.drawRect(0, 0, PictureWidth - 1, PictureHeight - 1);
    }
    return toSixteenColours(image);
}

QPixmap drawMakerIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Radius size / 2 - 1 keeps the points one pixel inside the square: size 32 gives centre
        // 16, radius 15, points at x 1 and 31.
        drawLogoMark(painter, QPoint(size / 2, size / 2), size / 2 - 1);
    }
    return QPixmap::fromImage(image);
}

}  // namespace orvane::gui
