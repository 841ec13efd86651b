#pragma once
// The look every dialog and message box of the program shares: light grey
// background and black text, on white fields, whatever the desktop's colours.

class QApplication;
class QPalette;

namespace orvane::gui {

[[nodiscard]] QPalette dialogPalette();
// Applies the dialog palette to every QDialog (message boxes and the file
// dialog included) created from now on.
void applyDialogColours(QApplication& app);

}  // namespace orvane::gui
