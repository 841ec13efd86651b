/*
 * Stands in for the operator view: each call is stored in plain fields a test reads, and each
 * question returns a scripted answer. Boxes, alerts, notices and both questions end in runModal,
 * which runs the whileModal script as events would run under a real modal box. calls keeps one
 * entry per call, in order. The variants without a reason pass an empty one, so boxReasons holds
 * one entry per box and alert.
 */
#include "support/FakeOperatorView.h"

namespace orvane::test {

void FakeOperatorView::appendLog(std::string_view text) { logText.append(text); }

void FakeOperatorView::setStatus(int pane, std::string_view text)
{
    // Panes outside 0..2 are ignored, neither stored nor added to the history.
    if (pane < 0 || pane > 2) return;
    status[pane] = std::string(text);
    statusHistory[pane].push_back(status[pane]);
}

void FakeOperatorView::clearLog()
{
    logText.clear();
    ++clears;
    calls.push_back("clearLog");
}

void FakeOperatorView::runModal()
{
    if (whileModal) {
        auto inside = whileModal;  // a nested box must not recurse through the same script
        whileModal = nullptr;
        inside();
        // Restored afterwards, so the next box opened outside the script runs it again.
        whileModal = inside;
    }
}

void FakeOperatorView::showMessage(std::string_view text, std::string_view caption)
{
    showMessageWithReason(text, caption, "");
}

void FakeOperatorView::showMessageWithReason(std::string_view text, std::string_view caption,
                                             std::string_view reason)
{
    messages.push_back(std::string(caption) + "|" + std::string(text));
    boxReasons.emplace_back(reason);
    calls.push_back("message:" + std::string(text));
    runModal();
}

void FakeOperatorView::showAlert(std::string_view text) { showAlertWithReason(text, ""); }

void FakeOperatorView::showAlertWithReason(std::string_view text, std::string_view reason)
{
    alerts.emplace_back(text);
    boxReasons.emplace_back(reason);
    calls.push_back("alert:" + std::string(text));
    runModal();
}

void FakeOperatorView::showNotice(Notice notice)
{
    notices.push_back(notice);
    calls.push_back(std::string("notice:") + noticeName(notice));
    runModal();
}

void FakeOperatorView::warningBeep()
{
    ++beeps;
    calls.push_back("beep");
}

int FakeOperatorView::askPersonalitySlot()
{
    ++slotQuestions;
    calls.push_back("slotQuestion");
    runModal();
    // Read after the script ran, so a script may change slotAnswer while the box is open.
    return slotAnswer;
}

bool FakeOperatorView::confirmUnflashableFile(std::string_view findings)
{
    fileQuestions.emplace_back(findings);
    calls.push_back("fileQuestion");
    runModal();
    return startUnflashableFile;
}

std::optional<ChosenFile> FakeOperatorView::chooseUpdateFile()
{
    calls.push_back("chooseUpdateFile");
    // Opens no modal box, and nextFile stays set, so every later call chooses the same file.
    return nextFile;
}

}  // namespace orvane::test
