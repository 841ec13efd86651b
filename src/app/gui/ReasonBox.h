#pragma once
// A message box whose text is the system's fixed one and whose second
// (informative) text is the reason the log gave just before it: why, in the
// words of the failure met, and what to do. The reason is wrapped to the
// box's width and never cut: a long word without a blank (a device path, a
// host name) may break inside itself.

#include <QMessageBox>

#include <memory>
#include <string_view>

namespace orvane::gui {

// The box, ready to be shown modally; an empty reason gives no second text.
[[nodiscard]] std::unique_ptr<QMessageBox> makeReasonBox(QMessageBox::Icon icon, const QString& caption,
                                                         std::string_view text, std::string_view reason,
                                                         QWidget* parent);

// The reason as the box sets it: a break may fall after each character of
// a word too long for a line.
[[nodiscard]] QString breakableReason(std::string_view reason);

}  // namespace orvane::gui
