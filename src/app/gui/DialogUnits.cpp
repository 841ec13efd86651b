#include "app/gui/DialogUnits.h"

#include <QFontMetrics>

namespace orvane::gui {

QFont dialogFont()
{
    // 8-point sans serif; the family falls back to the desktop's sans font.
    QFont font(QStringLiteral("MS Sans Serif"), 8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

namespace {

// The average width over the letters of the alphabet, rounded: a truer
// "average character" than the font's own figure, which some fonts leave
// at the width of a single glyph.
int averageCharWidth(const QFontMetrics& metrics)
{
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const int total = metrics.horizontalAdvance(alphabet);
    const int width = (total + 26) / 52;
    return width > 0 ? width : 1;
}

int scaled(int units, int base, int divisor)
{
    // Rounded to the nearest pixel, halves away from zero.
    const long long product = static_cast<long long>(units) * base;
    const long long half = divisor / 2;
    return static_cast<int>(product >= 0 ? (product + half) / divisor : -((-product + half) / divisor));
}

}  // namespace

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    baseWidth_ = averageCharWidth(metrics);
    baseHeight_ = metrics.height() > 0 ? metrics.height() : 1;
}

int DialogUnits::x(int units) const { return scaled(units, baseWidth_, 4); }

int DialogUnits::y(int units) const { return scaled(units, baseHeight_, 8); }

}  // namespace orvane::gui
