#pragma once
// Dialog geometry is given in dialog units, which scale with the dialog's
// font: one horizontal unit is a quarter of the font's average character
// width, one vertical unit an eighth of its height.

#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace orvane::gui {

// The font every dialog and notice uses.
[[nodiscard]] QFont dialogFont();

class DialogUnits {
public:
    explicit DialogUnits(const QFont& font = dialogFont());

    [[nodiscard]] int x(int units) const;
    [[nodiscard]] int y(int units) const;
    [[nodiscard]] QPoint point(int ux, int uy) const { return {x(ux), y(uy)}; }
    [[nodiscard]] QSize size(int uw, int uh) const { return {x(uw), y(uh)}; }
    [[nodiscard]] QRect rect(int ux, int uy, int uw, int uh) const { return {point(ux, uy), size(uw, uh)}; }

    // Base units in pixels: average character width and character height.
    [[nodiscard]] int baseWidth() const { return baseWidth_; }
    [[nodiscard]] int baseHeight() const { return baseHeight_; }

private:
    int baseWidth_;
    int baseHeight_;
};

}  // namespace orvane::gui
