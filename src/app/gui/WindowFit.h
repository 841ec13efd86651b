#pragma once
// Where a top-level window goes so that all of it, its frame included, lies
// on the screen's available area (the screen less the desktop's panels).

#include <QMargins>
#include <QRect>
#include <QSize>

namespace orvane::gui {

// The inside geometry for a window whose inside is `inside` and whose frame
// adds `frame` around it: no larger than the available area less the frame,
// never smaller than `minimum`, and moved in by as much as it sticks out.
// A window that fits keeps its place and size. One too large even at its
// minimum keeps its frame's top left corner on the area.
[[nodiscard]] QRect fitInside(const QRect& inside, const QMargins& frame, const QSize& minimum,
                              const QRect& available);

}  // namespace orvane::gui
