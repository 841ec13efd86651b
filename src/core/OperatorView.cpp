/*
 * Default bodies for OperatorView's optional hooks: each drops the extra data and falls back to
 * the plain operation, so a view overrides only what it can show. noticeName returns
 * "UnknownNotice" only for values outside the enum.
 */
#include "core/OperatorView.h"

namespace orvane {

const char* noticeName(Notice notice)
{
    switch (notice) {
    case Notice::CommFailure: return "CommFailureNotice";
    case Notice::UpdateDone: return "UpdateDoneNotice";
    case Notice::VerifyDone: return "VerifyDoneNotice";
    case Notice::UncheckedDone: return "UncheckedDoneNotice";
    case Notice::UpdateFailed: return "UpdateFailedNotice";
    case Notice::VerifyMismatch: return "VerifyMismatchNotice";
    case Notice::RadioUnchanged: return "RadioUnchangedNotice";
    }
    return "UnknownNotice";
}

void OperatorView::showLineProgress(std::string_view statusText, LineProgress /*progress*/)
{
    // Only the text reaches pane 0; the counts matter just to views that draw a bar.
    setStatus(0, statusText);
}

void OperatorView::showMessageWithReason(std::string_view text, std::string_view caption,
                                         std::string_view /*reason*/)
{
    showMessage(text, caption);
}

void OperatorView::showAlertWithReason(std::string_view text, std::string_view /*reason*/)
{
    showAlert(text);
}

}  // namespace orvane
