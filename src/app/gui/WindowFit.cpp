#include "app/gui/WindowFit.h"

#include <algorithm>

namespace orvane::gui {

QRect fitInside(const QRect& inside, const QMargins& frame, const QSize& minimum, const QRect& available)
{
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    const QSize size(std::max(minimum.width(), std::min(inside.width(), available.width() - frameWidth)),
                     std::max(minimum.height(), std::min(inside.height(), available.height() - frameHeight)));
    // One coordinate: the frame's near edge no further than its far edge
    // allows, and never before the area's start.
    const auto place = [](int at, int before, int length, int after, int start, int room) {
        const int last = start + room - (before + length + after);
        return std::max(start, std::min(at - before, last)) + before;
    };
    return {place(inside.x(), frame.left(), size.width(), frame.right(), available.x(), available.width()),
            place(inside.y(), frame.top(), size.height(), frame.bottom(), available.y(), available.height()),
            size.width(), size.height()};
}

}  // namespace orvane::gui
