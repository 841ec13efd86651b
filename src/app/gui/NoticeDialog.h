#pragma once
// The end-of-run notices: fixed dialogs with a caption, one wrapped text, an
// OK button and, for the communication failure, the exclamation icon.

#include "core/OperatorView.h"

#include <QDialog>

class QLabel;
class QPushButton;

namespace orvane::gui {

struct NoticeLayout;

class NoticeDialog final : public QDialog {
    Q_OBJECT
public:
    NoticeDialog(Notice notice, QWidget* parent);

    [[nodiscard]] Notice notice() const { return notice_; }
    [[nodiscard]] QLabel* textLabel() const { return text_; }
    [[nodiscard]] QPushButton* okButton() const { return ok_; }

private:
    Notice notice_;
    QLabel* text_ = nullptr;
    QPushButton* ok_ = nullptr;
};

// Shows the notice modally and returns when it is closed, however that was.
// It plays no sound: the window decides whether the notice is heard.
void showNoticeDialog(Notice notice, QWidget* parent);

}  // namespace orvane::gui
