#pragma once
// An operator view for tests: records what the run shows, answers the file
// dialog and the slot question as scripted, and can run events while a
// "modal box" is open, as a real one does.

#include "core/OperatorView.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::test {

class FakeOperatorView : public OperatorView {
public:
    void appendLog(std::string_view text) override;
    void setStatus(int pane, std::string_view text) override;
    void clearLog() override;
    void showMessage(std::string_view text, std::string_view caption) override;
    void showAlert(std::string_view text) override;
    void showMessageWithReason(std::string_view text, std::string_view caption,
                               std::string_view reason) override;
    void showAlertWithReason(std::string_view text, std::string_view reason) override;
    void showNotice(Notice notice) override;
    void showRadioWait(const RadioWait& wait) override { radioWaits.push_back(wait); }
    void warningBeep() override;
    int askPersonalitySlot() override;
    std::optional<ChosenFile> chooseUpdateFile() override;
    bool confirmUnflashableFile(std::string_view findings) override;

    // Scripted answers.
    std::optional<ChosenFile> nextFile;
    int slotAnswer = -1;
    bool startUnflashableFile = false;
    // Runs inside every modal box, before it "closes".
    std::function<void()> whileModal;

    // What was shown.
    std::string logText;
    std::string status[3];
    std::vector<std::string> statusHistory[3];
    std::vector<Notice> notices;
    std::vector<RadioWait> radioWaits;  // every word on a silent radio, in order
    std::vector<std::string> alerts;
    std::vector<std::string> messages;  // "caption|text"
    // The second text of every box and alert in order; empty for one shown without.
    std::vector<std::string> boxReasons;
    int slotQuestions = 0;
    std::vector<std::string> fileQuestions;  // the text of each question about an unflashable file
    int beeps = 0;
    int clears = 0;
    // Every call in order, e.g. "notice:UpdateDoneNotice", "alert:...", "beep".
    std::vector<std::string> calls;

private:
    void runModal();
};

}  // namespace orvane::test
