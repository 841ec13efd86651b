/*
 * Shows the engine's operator view on a text console. Log text is held until whole lines can go to
 * standard output, panes 1 and 2 become labelled lines, and pane 0 becomes a progress bar redrawn
 * in place on standard error. Every printed line goes through writeLines, which wipes the bar
 * first, so the bar is redrawn after the text and never mixed into it. Boxes, alerts and notices
 * are recorded for the caller and printed as caption lines, and the slot comes from the options or
 * is read from the terminal while the poll loop keeps running.
 */
#include "cli/TerminalView.h"

#include "cli/CliTexts.h"
#include "flashrun/TextFormat.h"
#include "links/LinkTexts.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>

namespace orvane::cli {

namespace {

// Waiting for the operator is not bounded: the run waits for no reply meanwhile.
constexpr std::int64_t PromptLimitMs = 7LL * 24 * 3600 * 1000;
// Clears from the cursor to the end of the line.
constexpr const char* ClearToEndOfLine = "\033[K";

}  // namespace

// Every CR is dropped, so a lone CR cannot send the cursor back over printed text.
std::string terminalText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out.push_back(c);
    return out;
}

std::string progressBar(std::string_view statusText, std::optional<LineProgress> count, int width)
{
    const std::string text(statusText);
    if (!count || !RunProgress::drawable(*count)) return text;
    const int total = count->total;
    const int done = std::min(count->done, total);
    // Scaled in 64 bits and with done capped at total, so filled never exceeds width: 12 of 340 at
    // width 30 gives 360/340 = 1 '#' and then 29 '-'.
    const int filled = static_cast<int>(static_cast<long long>(done) * width / total);
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    bar.append("] ");
    bar.append(text);
    return bar;
}

TerminalView::TerminalView(PollEventLoop& loop, Console console, ViewChoices choices)
    : loop_(loop), console_(console), choices_(std::move(choices))
{
}

void TerminalView::writeLines(std::ostream& stream, const std::string& text)
{
    clearBar();
    stream << text;
    stream.flush();
}

void TerminalView::appendLog(std::string_view text)
{
    // Whole lines only, so the progress bar never lands inside a log line.
    partialLog_ += terminalText(text);
    // Only text up to the last line end is printed: "a\nb" prints "a\n" and keeps "b" until its
    // line end arrives or flushPartialLog forces it out.
    const std::size_t end = partialLog_.rfind('\n');
    if (end == std::string::npos) return;
    writeLines(*console_.out, partialLog_.substr(0, end + 1));
    partialLog_.erase(0, end + 1);
}

void TerminalView::flushPartialLog()
{
    if (partialLog_.empty()) return;
    writeLines(*console_.out, partialLog_ + "\n");
    partialLog_.clear();
}

void TerminalView::setStatus(int pane, std::string_view text)
{
    // Panes other than 0 to 2 are ignored, and plain pane-0 text clears the counts and the
    // estimate, so no stale bar stays drawn beside it.
    if (pane < 0 || pane > 2) return;
    if (pane == 0) {
        shownCount_.reset();
        progress_.reset();
        showProgressPane(text);
        return;
    }
    // An unchanged pane prints nothing, and an emptied pane is stored but not printed, so a
    // repeated radio or mode line is not logged twice.
    if (panes_[pane] == text) return;
    panes_[pane] = std::string(text);
    if (text.empty()) return;
    flushPartialLog();
    writeLines(*console_.out,
               std::string(pane == 1 ? RadioPaneLabel : ModePaneLabel) + ": " + terminalText(text) + "\n");
}

void TerminalView::showLineProgress(std::string_view statusText, LineProgress progress)
{
    shownCount_ = progress;
    if (RunProgress::drawable(progress))
        progress_.update(progress, loop_.nowMs());
    else
        progress_.reset();
    showProgressPane(statusText);
}

void TerminalView::showProgressPane(std::string_view text)
{
    panes_[0] = std::string(text);
    // The text is kept even when quiet or off a terminal, so showRadioWait can draw it later.
    if (!console_.errIsTerminal || choices_.quiet) return;
    if (text.empty())
        clearBar();
    else
        drawBar(text);
}

void TerminalView::drawBar(std::string_view text)
{
    std::string line = text.empty() ? std::string() : progressBar(text, shownCount_);
    // The wait or time note follows the bar after a comma, or stands alone when pane 0 is empty.
    if (const std::string note = progress_.note(); !note.empty()) line += line.empty() ? note : ", " + note;
    *console_.err << '\r' << line << ClearToEndOfLine;
    console_.err->flush();
    barShown_ = true;
}

void TerminalView::showRadioWait(const RadioWait& wait)
{
    progress_.setRadioWait(wait);
    if (!console_.errIsTerminal || choices_.quiet) return;
    if (wait.waiting || !panes_[0].empty())
        drawBar(panes_[0]);
    else
        clearBar();
}

void TerminalView::clearBar()
{
    if (!barShown_) return;
    *console_.err << '\r' << ClearToEndOfLine;
    console_.err->flush();
    barShown_ = false;
}

// What was printed stays printed: a terminal has no pane to empty.
void TerminalView::clearLog() {}

void TerminalView::showMessage(std::string_view text, std::string_view caption)
{
    const std::string shownCaption = caption.empty() ? std::string(ProgramName) : std::string(caption);
    boxes_.emplace_back(shownCaption, std::string(text));
    // Only this exact caption and text mark the port as unavailable for portUnavailable().
    if (caption == texts::PortNotAvailableCaption && text == texts::PortNotAvailable) portUnavailable_ = true;
    flushPartialLog();
    writeLines(*console_.err, shownCaption + ": " + terminalText(text) + "\n");
}

void TerminalView::showAlert(std::string_view text)
{
    boxes_.emplace_back(ProgramName, std::string(text));
    flushPartialLog();
    writeLines(*console_.err, std::string(ProgramName) + ": " + terminalText(text) + "\n");
}

bool TerminalView::confirmUnflashableFile(std::string_view findings)
{
    flushPartialLog();
    writeLines(*console_.err, std::string(ProgramName) + ": " + std::string(findings));
    writeLines(*console_.err,
               std::string(ProgramName) + ": " + (choices_.force ? UnflashableForced : UnflashableRefused));
    // Without --force the refusal is kept for fileRefused(); the findings are printed in both
    // cases.
    fileRefused_ = !choices_.force;
    return choices_.force;
}

void TerminalView::showNotice(Notice notice)
{
    notices_.push_back(notice);
    const NoticeText shown = noticeText(notice);
    flushPartialLog();
    writeLines(*console_.out, std::string(shown.caption) + ": " + terminalText(shown.text) + "\n");
}

void TerminalView::warningBeep()
{
    if (!console_.errIsTerminal) return;
    *console_.err << '\a';
    console_.err->flush();
}

int TerminalView::askPersonalitySlot()
{
    int slot = -1;
    // A given slot of 0 cancels and becomes -1; with no slot given, a terminal input is asked, and
    // otherwise the note is printed and -1 stands.
    if (choices_.slot)
        slot = *choices_.slot == 0 ? -1 : *choices_.slot;
    else if (console_.inIsTerminal)
        slot = promptForSlot();
    else {
        flushPartialLog();
        writeLines(*console_.err, std::string(ProgramName) + ": " + SlotNotAsked + "\n");
    }
    flushPartialLog();
    if (slot > 0) {
        writeLines(*console_.out, formatText(SlotChosen, slot));
    } else {
        writeLines(*console_.out, SlotCancelled);
    }
    return slot;
}

int TerminalView::promptForSlot()
{
    flushPartialLog();
    const int fd = console_.inFd;
    for (;;) {
        writeLines(*console_.err, SlotPrompt);
        bool ended = false;
        auto haveLine = [&] { return input_.find('\n') != std::string::npos; };
        if (!haveLine()) {
            // Link events keep flowing while the operator types; EINTR and EAGAIN wait for the
            // next readiness, and a read of 0 or any other error ends the input.
            loop_.watchReadable(fd, [&] {
                char buffer[256];
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
                if (n <= 0)
                    ended = true;
                else
                    input_.append(buffer, static_cast<std::size_t>(n));
            });
            loop_.runUntil([&] { return haveLine() || ended; }, PromptLimitMs);
            loop_.unwatch(fd);
        }
        // Ended input, or the limit passing without a line, gives -1, as a cancel does.
        if (!haveLine()) {
            writeLines(*console_.err, "\n");
            return -1;
        }
        const std::size_t end = input_.find('\n');
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        const std::size_t first = line.find_first_not_of(" \t\r");
        const std::size_t last = line.find_last_not_of(" \t\r");
        const std::string answer = first == std::string::npos ? "" : line.substr(first, last - first + 1);
        // Only a single digit 0 to 6 after trimming blanks is accepted; anything else asks again,
        // and input past this line is kept for the next round.
        if (answer.size() == 1 && answer[0] >= '0' && answer[0] <= '6')
            return answer[0] == '0' ? -1 : answer[0] - '0';
    }
}

std::optional<ChosenFile> TerminalView::chooseUpdateFile() { return choices_.file; }

void TerminalView::finish()
{
    // clearBar is still needed when no log text is pending, since writeLines then never runs.
    flushPartialLog();
    clearBar();
}

}  // namespace orvane::cli
