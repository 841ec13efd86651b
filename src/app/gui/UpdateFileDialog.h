#pragma once
// The open-file dialog of the run commands: its title, file types, initial
// name and default extension, opened at a size that shows its columns whole.

class QFileDialog;

namespace orvane::gui {

// Prepares a dialog made over the main window and the working directory.
void prepareUpdateFileDialog(QFileDialog& dialog);

// As the dialog is shown: widens the detail view's columns to their headings
// and to the longest size, type and date texts, and the dialog to show them
// side by side, within the screen. A dialog the desktop draws itself is left
// as it is.
void fitColumns(QFileDialog& dialog);

}  // namespace orvane::gui
