#pragma once
// The operator view of the headless front end: the log goes to standard
// output line by line, the status panes become lines of their own (pane 0 a
// progress bar on a terminal), boxes and notices become "caption: text"
// lines, and the two questions are answered from the command line or, for
// the slot, on the terminal.
//
// Everything runs on the main thread. The terminal prompt runs the event
// loop while it waits, as a modal box does, so link events keep flowing.

#include "core/OperatorView.h"
#include "app/RunProgress.h"
#include "eventloop/PollEventLoop.h"

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace orvane::cli {

// Where the view writes and reads, and what each end is.
struct Console {
    std::ostream* out = nullptr;  // the log, the pane lines and the result notice
    std::ostream* err = nullptr;  // boxes, the progress bar, the slot prompt, the beep
    bool errIsTerminal = false;
    bool inIsTerminal = false;
    int inFd = 0;                // read for the slot answer when inIsTerminal
    bool outIsTerminal = false;  // a fleet run draws its table there
};

struct ViewChoices {
    ChosenFile file;          // what the file dialog "chooses"
    std::optional<int> slot;  // the slot answer, 0 cancels; none: ask
    bool quiet = false;       // no progress bar
    bool force = false;       // start a file the radio cannot take whole
};

class TerminalView final : public OperatorView {
public:
    TerminalView(PollEventLoop& loop, Console console, ViewChoices choices);

    void appendLog(std::string_view text) override;
    void setStatus(int pane, std::string_view text) override;
    void showLineProgress(std::string_view statusText, LineProgress progress) override;
    void clearLog() override;
    void showMessage(std::string_view text, std::string_view caption) override;
    void showAlert(std::string_view text) override;
    void showNotice(Notice notice) override;
    // On a terminal the progress line says how long the run has waited for a
    // silent radio; the log lines tell each repeat either way.
    void showRadioWait(const RadioWait& wait) override;
    void warningBeep() override;
    [[nodiscard]] int askPersonalitySlot() override;
    [[nodiscard]] std::optional<ChosenFile> chooseUpdateFile() override;
    // Answered by --force; the findings go to standard error either way.
    [[nodiscard]] bool confirmUnflashableFile(std::string_view findings) override;

    // Ends the output: a log line still without its line end is printed and
    // the progress bar is taken off the terminal.
    void finish();

    [[nodiscard]] const std::vector<Notice>& notices() const { return notices_; }
    // Every message box and alert, as (caption, text).
    [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& boxes() const { return boxes_; }
    // The serial port could not be opened: the run cannot start.
    [[nodiscard]] bool portUnavailable() const { return portUnavailable_; }
    // The file was refused before the radio was touched.
    [[nodiscard]] bool fileRefused() const { return fileRefused_; }

private:
    void writeLines(std::ostream& stream, const std::string& text);
    void flushPartialLog();
    // Pane 0's text, drawn as the bar line on a terminal.
    void showProgressPane(std::string_view text);
    void drawBar(std::string_view text);
    void clearBar();
    [[nodiscard]] int promptForSlot();

    PollEventLoop& loop_;
    Console console_;
    ViewChoices choices_;
    std::string partialLog_;  // log text after its last line end
    std::string panes_[3];
    bool barShown_ = false;
    std::string input_;  // what the terminal gave beyond the last answer
    std::vector<Notice> notices_;
    std::vector<std::pair<std::string, std::string>> boxes_;
    bool portUnavailable_ = false;
    bool fileRefused_ = false;
    RunProgress progress_;                    // for the time left beside the bar
    std::optional<LineProgress> shownCount_;  // the counts pane 0 states, while it states them
};

// The text as a terminal shows it: "\r\n" becomes "\n", other CRs go.
[[nodiscard]] std::string terminalText(std::string_view text);

// "[#####-----] 12 of 340 Lines Processed": the bar for the engine's counts
// before the text; the text alone without counts that can be drawn.
[[nodiscard]] std::string progressBar(std::string_view statusText, std::optional<LineProgress> count,
                                      int width = 30);

}  // namespace orvane::cli
