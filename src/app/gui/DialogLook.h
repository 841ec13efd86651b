#pragma once
// The look every dialog and message box of the program shares: light grey
// background and black text, on white fields, whatever the desktop's colours.

class QApplication;
class QPalette;

namespace orvane::gui {

[[nodiscard]] QPalette dialogPalette();
// Applies the dialog palette to every QDialog (message boxes and the file
// dialog included), now and again after every later change of the
// application's palette: a desktop theme sets its palette once the program
// runs, and Qt then forgets the palettes given to classes.
void applyDialogColours(QApplication& app);

}  // namespace orvane::gui
