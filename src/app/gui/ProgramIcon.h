#pragma once
// The program's icon: the picture the desktop's menu shows
// (share/icons/hicolor, installed from desktop/), also on the window.

#include <QIcon>

namespace orvane::gui {

// The theme's "orvane-flash" where the desktop has one; otherwise the same
// picture built into the program (16 to 256 px).
[[nodiscard]] QIcon programIcon();

// The built-in picture alone.
[[nodiscard]] QIcon builtInProgramIcon();

}  // namespace orvane::gui
