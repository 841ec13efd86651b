#pragma once
// The program's only top-level window: the menu through which the operator
// starts a program or verify run, opens Setup and the About box; the log
// pane; the status bar with three panes; and, until the first run begins,
// the start-up picture. It provides the operator view and the window
// services, so the run logic reports through it without knowing it.
//
// What the window does not own is injected: the event loop that runs its
// timers, the run record it reads (busy, ignoreErrors) and the hooks that
// carry out the commands, the timer expiries and the next-line message.
// Everything here runs on the main thread.

#include "core/OperatorView.h"
#include "app/RunProgress.h"
#include "eventloop/Clock.h"
#include "eventloop/EventLoop.h"
#include "flashrun/FlashRun.h"

#include <QImage>
#include <QMainWindow>

#include <optional>
#include <functional>
#include <map>
#include <set>
#include <string>

class QKeySequence;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;

namespace orvane::gui {

class ClientArea;

struct MainWindowHooks {
    std::function<void()> runUpdate;      // "Update Radio": start a program run
    std::function<void()> runVerify;      // "Verify Program": start a verify run
    std::function<void()> openSetup;      // "Setup...": the Setup dialog
    std::function<void(int)> onTimer;     // every expiry of a window timer, with its identity
    std::function<void()> pumpNextLine;   // the next-line message
    std::function<void()> closeCommsLog;  // a close request is obeyed
    std::function<void()> saveSettings;   // the window is destroyed
    // How the run that shows its notice now ended, as one log line; it stays
    // in the log pane after the notice is closed.
    std::function<std::string()> resultLine;
};

class MainWindow final : public QMainWindow, public OperatorView, public WindowServices {
    Q_OBJECT
public:
    explicit MainWindow(EventLoop& loop, QWidget* parent = nullptr);
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The run record whose busy and ignoreErrors decide the enable rules and
    // the close request; the window only reads it. Without one the window
    // acts as if no run were active and errors were checked.
    void setRun(const FlashRun* run);
    void setHooks(MainWindowHooks hooks) { hooks_ = std::move(hooks); }
    [[nodiscard]] MainWindowHooks& hooks() { return hooks_; }
    // The clock the time left is measured with; the system's unless a test
    // gives its own (which must outlive the window).
    void setClock(const Clock* clock) { clock_ = clock != nullptr ? clock : &systemClock_; }
    // How the window sounds the system's warning beep; a test counts the
    // beeps through its own. Empty gives the desktop's beep back.
    void setBeep(std::function<void()> beep);

    // OperatorView
    void appendLog(std::string_view text) override;
    void setStatus(int pane, std::string_view text) override;
    void showLineProgress(std::string_view statusText, LineProgress progress) override;
    void clearLog() override;
    void showMessage(std::string_view text, std::string_view caption) override;
    void showAlert(std::string_view text) override;
    void showMessageWithReason(std::string_view text, std::string_view caption,
                               std::string_view reason) override;
    void showAlertWithReason(std::string_view text, std::string_view reason) override;
    void showNotice(Notice notice) override;
    void showRadioWait(const RadioWait& wait) override;
    void warningBeep() override;
    [[nodiscard]] int askPersonalitySlot() override;
    [[nodiscard]] std::optional<ChosenFile> chooseUpdateFile() override;
    [[nodiscard]] bool confirmUnflashableFile(std::string_view findings) override;

    // WindowServices
    void startTimer(int timerId, int periodMs) override;
    void stopTimer(int timerId) override;
    void sendNextLine() override;

    // Carries out a menu command if its enable rule allows it now.
    void runCommand(int commandId);
    // Applies the enable rules to the menu items.
    void updateCommandStates();
    [[nodiscard]] bool commandEnabled(int commandId) const;
    // The About box, modal, at its fixed place over the client area.
    void showAbout();
    // Makes the whole window, frame and status bar included, fit the
    // available area of its screen: smaller where it is too large, moved in
    // where it sticks out. Done as the window is first shown and once more
    // when the window system has framed it.
    void fitToScreen();

    // The base name of the program file: the caption of message boxes.
    [[nodiscard]] static QString applicationName();

    // Views for the program's own checks and for tests.
    [[nodiscard]] QAction* commandAction(int commandId) const;
    [[nodiscard]] const std::string& logText() const { return logText_; }
    [[nodiscard]] QPlainTextEdit* logPane() const { return logPane_; }
    [[nodiscard]] QString statusPaneText(int pane) const;
    [[nodiscard]] QLabel* statusPane(int pane) const;
    // Under the client area while pane 0 holds a run's progress: the fraction
    // done and the time left.
    [[nodiscard]] QProgressBar* progressBar() const { return progressBar_; }
    [[nodiscard]] bool showPicture() const { return showPicture_; }
    [[nodiscard]] const QImage& picture() const { return picture_; }
    [[nodiscard]] QWidget* clientArea() const;
    // Where the picture's top left corner goes in the client area now.
    [[nodiscard]] QPoint pictureTopLeft() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenu();
    // placed: the window has a place on the screen, which may be moved in.
    void fitOnScreen(bool placed);
    // Fits the window once its frame is known, the first time it is.
    void fitWithFrame();
    void createStatusBar();
    void createLogPane();
    QAction* addCommand(QMenu* menu, const char* text, int commandId);
    void bindKey(QAction* action, const QKeySequence& key);
    [[nodiscard]] bool busy() const { return run_ != nullptr && run_->busy; }
    [[nodiscard]] int ignoreErrors() const { return run_ != nullptr ? run_->ignoreErrors : 0; }
    void timerExpired(int timerId);
    // The title says so while the radio's answers are not checked.
    void showCheckingInTitle();
    // The text of a status pane (0..2).
    void setPaneText(int pane, std::string_view text);
    // The bar for the engine's counts; none hides it.
    void showProgress(std::optional<LineProgress> count);
    // The text beside the fraction done: the wait for a silent radio, or the time left.
    void showProgressNote();
    // Anything shown to the operator ends the link between a warning beep and
    // the notice that follows it.
    void forgetWarningBeep() { beepedForNotice_ = false; }

    // The log pane shows logText from its start; these keep it that way.
    void showLogAppended(std::string_view appended, bool needsWholeText);
    void showWholeLog();
    void scrollLogToStart();

    EventLoop& loop_;
    const FlashRun* run_ = nullptr;
    MainWindowHooks hooks_;

    QImage picture_;
    bool showPicture_ = true;
    // Until the window's frame is known, which may be never (no window
    // manager, no frame): then there is nothing more to fit.
    bool fitPending_ = true;
    ClientArea* clientArea_ = nullptr;
    QPlainTextEdit* logPane_ = nullptr;
    QLabel* statusPanes_[3] = {};
    QProgressBar* progressBar_ = nullptr;
    RunProgress progress_;
    SystemClock systemClock_;
    const Clock* clock_ = &systemClock_;
    std::map<int, QAction*> commands_;
    std::set<int> timersStarted_;

    std::string logText_;
    int pendingPane_ = 0;
    std::string pendingStatus_;
    bool updatingPane_ = false;  // the window itself is writing the log pane
    bool paneEdited_ = false;    // the operator typed into the pane since the last write
    std::function<void()> beep_;
    // The last thing the operator got was a warning beep: it is the sound of
    // a notice shown right after it, so that notice is heard once.
    bool beepedForNotice_ = false;
};

}  // namespace orvane::gui
