#pragma once
// What the run logic and the links need from the operator's window: the log
// pane, the status bar, modal boxes and questions (OperatorView), and the two
// timers and the next-line message (WindowServices). The Qt main window, the
// CLI and the tests' fake each provide them.
//
// Every operation is called on the main thread and returns when it is done;
// one that shows a modal box returns when the operator has closed it, and
// keeps timers and link events flowing meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

enum class Notice {
    CommFailure,
    UpdateDone,
    VerifyDone,
    UncheckedDone,
    UpdateFailed,
    VerifyMismatch,
    // The radio stopped answering before it took the start command or was
    // sent anything of the file: nothing was written to it.
    RadioUnchanged,
};

// The run waits for the radio: a packet went unanswered for a whole reply
// time-out and was sent again. Told when the wait begins, at each further
// send, about once a second meanwhile, and once more with waiting false when
// the radio answers again or the run ends.
struct RadioWait {
    bool waiting = false;
    std::int64_t waitedMs = 0;  // since the unanswered packet first went out
    int send = 0;               // which send of the packet is out now (2 and up)
    int sendLimit = 0;          // the run gives up after this many sends

    friend bool operator==(const RadioWait&, const RadioWait&) = default;
};

// How far the run is through the file: lines processed of the file's data
// lines, the counts pane 0 states in words.
struct LineProgress {
    int done = 0;
    int total = 0;

    friend bool operator==(const LineProgress&, const LineProgress&) = default;
};

[[nodiscard]] const char* noticeName(Notice notice);

struct ChosenFile {
    std::string path;  // full path of the chosen file
    std::string name;  // its file name, without the folder
};

class OperatorView {
public:
    virtual ~OperatorView() = default;

    // Appends to the log text; the pane then shows the whole text from its start.
    virtual void appendLog(std::string_view text) = 0;
    // Pane 0 progress, 1 the radio, 2 the mode or the DSP version.
    virtual void setStatus(int pane, std::string_view text) = 0;
    // Pane 0 with the run's progress: the text it shows and the counts the
    // text states, for a view that draws a bar; the default shows the text.
    // A later setStatus(0, ...) ends the progress.
    virtual void showLineProgress(std::string_view statusText, LineProgress progress);
    // Ends the start-up picture, empties the log text and shows the empty pane.
    virtual void clearLog() = 0;
    // Message box with one OK button and no icon; an empty caption means the
    // application's name.
    virtual void showMessage(std::string_view text, std::string_view caption) = 0;
    // Message box with one OK button and the exclamation icon.
    virtual void showAlert(std::string_view text) = 0;
    // The same boxes with the reason the log gave just before them: the box
    // keeps its text, and a window shows the reason under it as its second
    // text. A view that has no room for one (a terminal, whose log already
    // holds the reason) shows the box alone.
    virtual void showMessageWithReason(std::string_view text, std::string_view caption,
                                       std::string_view reason);
    virtual void showAlertWithReason(std::string_view text, std::string_view reason);
    virtual void showNotice(Notice notice) = 0;
    // Where the run stands with a silent radio, for the progress display;
    // a view without one ignores it.
    virtual void showRadioWait(const RadioWait& wait) { (void)wait; }
    // The system's exclamation (warning) sound.
    virtual void warningBeep() = 0;
    // The personality slot question: 1..6, or -1 when cancelled.
    [[nodiscard]] virtual int askPersonalitySlot() = 0;
    // Asked before a run starts a file that the radio cannot take whole (what
    // is wrong, where, and how to make a good file): true to start it anyway.
    // Nothing has been sent to the radio yet; the safe answer is no.
    [[nodiscard]] virtual bool confirmUnflashableFile(std::string_view findings) = 0;
    // The open-file dialog; nothing when cancelled. Choosing a file leaves
    // the working directory at the file's folder.
    [[nodiscard]] virtual std::optional<ChosenFile> chooseUpdateFile() = 0;
};

class WindowServices {
public:
    virtual ~WindowServices() = default;

    // Starts, or restarts with the new period, the timer with this identity;
    // it fires once per period until stopped, each expiry reaching the run's
    // onTimer on the main thread.
    virtual void startTimer(int timerId, int periodMs) = 0;
    virtual void stopTimer(int timerId) = 0;
    // Handles the next-line message before returning: the pump runs to
    // completion inside the caller.
    virtual void sendNextLine() = 0;
};

}  // namespace orvane
