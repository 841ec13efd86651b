#include "app/gui/MainWindow.h"

#include "app/gui/AboutDialog.h"
#include "app/gui/ClientArea.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/FindingsQuestion.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/PersonalityDialog.h"
#include "app/gui/ProgramIcon.h"
#include "app/gui/ReasonBox.h"
#include "app/gui/StartupPicture.h"
#include "app/gui/UpdateFileDialog.h"
#include "app/gui/WindowFit.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace orvane::gui {

namespace {

// The progress bar's text: the percentage and the time left, or as much of
// that as fits the bar's width now (a very narrow window leaves it little
// room). The tool tip always holds the whole text.
class ProgressWithTimeLeft final : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

    void setTimeLeft(const QString& timeLeft)
    {
        timeLeft_ = timeLeft;
        setToolTip(timeLeft_.isEmpty() ? QString() : percent() + QStringLiteral(", ") + timeLeft_);
        update();
    }

    [[nodiscard]] QString text() const override
    {
        const QString percentText = percent();
        if (timeLeft_.isEmpty()) return percentText;
        const int room = width() - 2 * fontMetrics().averageCharWidth();
        for (const QString& candidate : {percentText + QStringLiteral(", ") + timeLeft_, timeLeft_})
            if (fontMetrics().horizontalAdvance(candidate) <= room) return candidate;
        return percentText;
    }

private:
    [[nodiscard]] QString percent() const
    {
        const qint64 span = qint64(maximum()) - minimum();
        const qint64 done = qint64(value()) - minimum();
        return QString::number(span > 0 ? done * 100 / span : 0) + QLatin1Char('%');
    }

    QString timeLeft_;
};

// Panes 1 and 2: as wide as their text (at least a few characters, so an
// empty pane still shows as one), and narrower only when the window leaves
// pane 0 too little room for its whole text; then the text ends in "..."
// and the tool tip holds it whole.
class StatusPane final : public QLabel {
public:
    using QLabel::QLabel;

    [[nodiscard]] QSize sizeHint() const override
    {
        const QSize hint = QLabel::sizeHint();
        return {
            std::max(hint.width(), frameAround() + StatusPaneLeastChars * fontMetrics().averageCharWidth()),
            hint.height()};
    }

    [[nodiscard]] QSize minimumSizeHint() const override
    {
        const int least = frameAround() + StatusPaneShrunkChars * fontMetrics().averageCharWidth();
        return {std::min(least, sizeHint().width()), QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QFrame::paintEvent(event);  // the sunken frame
        QPainter painter(this);
        const QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
    }

    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            const int room = contentsRect().width() - 2 * margin();
            if (fontMetrics().horizontalAdvance(text()) > room) {
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            } else {
                QToolTip::hideText();
            }
            return true;
        }
        return QLabel::event(event);
    }

private:
    [[nodiscard]] int frameAround() const { return 2 * frameWidth() + 2 * margin(); }
};

// Texts reach the window as single-byte strings in the system's encoding.
QString toQString(std::string_view text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStdString(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

constexpr int InitialWidth = 640;
constexpr int InitialHeight = 480;
constexpr int LogPaneInitialSide = 150;

}  // namespace

MainWindow::MainWindow(EventLoop& loop, QWidget* parent)
    : QMainWindow(parent), loop_(loop), picture_(drawStartupPicture())
{
    setBeep({});
    setWindowTitle(QString::fromLatin1(MainWindowTitle));
    setWindowIcon(programIcon());
    // The client area above a thin progress bar, which shows only during a
    // run: there the bar and the time left have the window's whole width,
    // and pane 0 keeps its room for the progress text.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    clientArea_ = new ClientArea(picture_, central);
    column->addWidget(clientArea_, 1);
    progressBar_ = new ProgressWithTimeLeft(central);
    progressBar_->setObjectName("progressBar");
    progressBar_->setTextVisible(true);
    progressBar_->setAlignment(Qt::AlignCenter);
    progressBar_->hide();
    column->addWidget(progressBar_);
    setCentralWidget(central);
    createMenu();
    createStatusBar();
    createLogPane();
    resize(InitialWidth, InitialHeight);
}

MainWindow::~MainWindow()
{
    // The loop outlives the window; its timers must not call back into it.
    for (const int timerId : timersStarted_) {
        loop_.stopTimer(timerId);
    }
    if (hooks_.saveSettings) {
        hooks_.saveSettings();
    }
}

void MainWindow::setBeep(std::function<void()> beep)
{
    beep_ = beep ? std::move(beep) : [] { QApplication::beep(); };
}

void MainWindow::setRun(const FlashRun* run)
{
    run_ = run;
    updateCommandStates();
}

QAction* MainWindow::addCommand(QMenu* menu, const char* text, int commandId)
{
    // The key name after the tab is what the menu prints; the key itself is
    // bound by bindKey, to this same action, so one enable rule serves both.
    QAction* action = menu->addAction(QString::fromLatin1(text));
    action->setData(commandId);
    connect(action, &QAction::triggered, this, [this, commandId] { runCommand(commandId); });
    commands_[commandId] = action;
    return action;
}

void MainWindow::bindKey(QAction* action, const QKeySequence& key)
{
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
    // Also a window action, so the key works while no menu has been opened.
    addAction(action);
}

void MainWindow::createMenu()
{
    QMenu* process = menuBar()->addMenu(QString::fromLatin1(ProcessMenuText));
    bindKey(addCommand(process, UpdateItemText, UpdateCommand), QKeySequence(UpdateKey));
    bindKey(addCommand(process, VerifyItemText, VerifyCommand), QKeySequence(VerifyKey));
    process->addSeparator();
    bindKey(addCommand(process, QuitItemText, QuitCommand), QKeySequence(QuitKey));

    QMenu* settings = menuBar()->addMenu(QString::fromLatin1(SettingsMenuText));
    addCommand(settings, SetupItemText, SetupCommand);

    QMenu* help = menuBar()->addMenu(QString::fromLatin1(HelpMenuText));
    bindKey(addCommand(help, AboutItemText, AboutCommand), QKeySequence(AboutKey));

    for (QMenu* menu : {process, settings, help}) {
        connect(menu, &QMenu::aboutToShow, this, &MainWindow::updateCommandStates);
    }
    updateCommandStates();
    // A key is matched against the actions' enable states before any
    // command runs; the states are brought up to date just before that.
    qApp->installEventFilter(this);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // Every key press is first offered as a shortcut override to the focus
    // widget; a run may have started or ended since the states were set.
    if (event->type() == QEvent::ShortcutOverride && isActiveWindow()) {
        updateCommandStates();
    }
    // The key of a greyed command does nothing at all: Alt-X would otherwise
    // type an x into the log pane.
    if (event->type() == QEvent::KeyPress && isActiveWindow()) {
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        for (const auto& [commandId, action] : commands_) {
            if (!action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == pressed) {
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::createStatusBar()
{
    QStatusBar* bar = statusBar();
    // Pane 0 takes what the others leave and never less than its text.
    statusPanes_[0] = new QLabel(bar);
    statusPanes_[0]->setText(QString::fromLatin1(StatusPane0Initial));
    statusPanes_[0]->setFrameStyle(QFrame::NoFrame);
    bar->addWidget(statusPanes_[0], 1);
    for (int pane = 1; pane < 3; ++pane) {
        statusPanes_[pane] = new StatusPane(bar);
        statusPanes_[pane]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        statusPanes_[pane]->setMargin(StatusPaneMarginPx);  // the text clear of the frame
        bar->addPermanentWidget(statusPanes_[pane]);
    }
    for (QLabel* pane : statusPanes_) {
        pane->setTextFormat(Qt::PlainText);
    }
}

void MainWindow::createLogPane()
{
    logPane_ = new QPlainTextEdit(clientArea_);
    logPane_->setFrameShape(QFrame::NoFrame);
    // Long lines wrap at the pane's edge, between words where they can: a
    // reason cut off at the edge, with its advice out of sight to the right,
    // is one the operator never reads.
    logPane_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    logPane_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    logPane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logPane_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    logPane_->setReadOnly(false);
    // The pane is rewritten by every append; an undo history would only grow.
    logPane_->document()->setUndoRedoEnabled(false);
    logPane_->setGeometry(0, 0, LogPaneInitialSide, LogPaneInitialSide);
    logPane_->hide();
    clientArea_->setLogPane(logPane_);
    connect(logPane_->document(), &QTextDocument::contentsChange, this, [this] {
        if (!updatingPane_) {
            paneEdited_ = true;
        }
    });
}

QWidget* MainWindow::clientArea() const { return clientArea_; }

QPoint MainWindow::pictureTopLeft() const { return clientArea_->pictureTopLeft(); }

QAction* MainWindow::commandAction(int commandId) const
{
    auto it = commands_.find(commandId);
    return it != commands_.end() ? it->second : nullptr;
}

bool MainWindow::commandEnabled(int commandId) const
{
    switch (commandId) {
    case UpdateCommand:
    case QuitCommand: return !busy();
    case VerifyCommand: return !busy() && ignoreErrors() == 0;
    case SetupCommand:
    case AboutCommand: return true;
    default: return false;
    }
}

void MainWindow::updateCommandStates()
{
    for (auto& [commandId, action] : commands_) {
        action->setEnabled(commandEnabled(commandId));
    }
    showCheckingInTitle();
}

void MainWindow::showCheckingInTitle()
{
    QString title = QString::fromLatin1(MainWindowTitle);
    if (ignoreErrors() == 1) title += QString::fromLatin1(UncheckedTitleSuffix);
    if (windowTitle() != title) setWindowTitle(title);
}

void MainWindow::runCommand(int commandId)
{
    updateCommandStates();
    if (!commandEnabled(commandId)) {
        return;
    }
    switch (commandId) {
    case UpdateCommand:
        if (hooks_.runUpdate) {
            hooks_.runUpdate();
        }
        break;
    case VerifyCommand:
        if (hooks_.runVerify) {
            hooks_.runVerify();
        }
        break;
    case QuitCommand: close(); break;
    case SetupCommand:
        if (hooks_.openSetup) {
            hooks_.openSetup();
        }
        break;
    case AboutCommand: showAbout(); break;
    default: break;
    }
}

void MainWindow::showAbout()
{
    AboutDialog dialog(QString::fromLatin1(VersionText), buildStamp(), this);
    // At a fixed place over the client area, not centred.
    const DialogUnits units(dialog.font());
    dialog.move(clientArea_->mapToGlobal(units.point(34, 22)));
    dialog.exec();
}

void MainWindow::fitToScreen() { fitOnScreen(true); }

void MainWindow::fitOnScreen(bool placed)
{
    // A window the starter asked for maximised, full screen or minimised is
    // the window system's to place.
    if ((windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) != 0) return;
    const QScreen* screen = this->screen();
    if (screen == nullptr) return;
    const QRect inside = geometry();
    const QRect frame = frameGeometry();
    const QMargins margins(inside.left() - frame.left(), inside.top() - frame.top(),
                           frame.right() - inside.right(), frame.bottom() - inside.bottom());
    const QRect fitted =
        fitInside(inside, margins, minimumSizeHint().expandedTo(minimumSize()), screen->availableGeometry());
    if (fitted.size() != inside.size()) resize(fitted.size());
    if (placed && fitted.topLeft() != inside.topLeft())
        move(fitted.topLeft() - QPoint(margins.left(), margins.top()));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!fitPending_ || event->spontaneous()) return;
    // Its size only: where a window goes first is the window system's choice
    // (unless the starter gave a place), made for the size set now.
    fitOnScreen(testAttribute(Qt::WA_Moved));
    // Once shown, the frame may be known at once (it is drawn by the program
    // or the window system answers at once) or only when the window system
    // has framed and placed the window, which it reports by moving it.
    QTimer::singleShot(0, this, [this] { fitWithFrame(); });
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (fitPending_ && isVisible()) fitWithFrame();
}

void MainWindow::fitWithFrame()
{
    // Fitted again with the frame, and moved in where it sticks out, once:
    // the operator's own moves are never undone. Without a frame there is
    // nothing to wait for.
    if (!fitPending_ || frameGeometry() == geometry()) return;
    fitPending_ = false;
    fitToScreen();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (busy()) {
        event->ignore();
        return;
    }
    if (hooks_.closeCommsLog) {
        hooks_.closeCommsLog();
    }
    event->accept();
}

// --- Operator view -------------------------------------------------------

void MainWindow::appendLog(std::string_view text)
{
    forgetWarningBeep();
    // A "\r\n" split across two appends must stay one line end, which an
    // incremental insert would turn into two; a character whose bytes are
    // split must be decoded whole.
    const bool splitsLineEnd =
        !logText_.empty() && logText_.back() == '\r' && !text.empty() && text.front() == '\n';
    const bool continuesCharacter =
        !text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80;
    logText_.append(text);
    showLogAppended(text, splitsLineEnd || continuesCharacter);
}

void MainWindow::showLogAppended(std::string_view appended, bool needsWholeText)
{
    if (paneEdited_ || needsWholeText) {
        showWholeLog();
        return;
    }
    // The pane still holds exactly the earlier log text: adding the new
    // text at its end gives the same content as rewriting it whole, at a
    // cost that does not grow with the log.
    updatingPane_ = true;
    QTextCursor cursor(logPane_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(toQString(appended));
    updatingPane_ = false;
    scrollLogToStart();
}

void MainWindow::showWholeLog()
{
    updatingPane_ = true;
    logPane_->setPlainText(toQString(logText_));
    updatingPane_ = false;
    paneEdited_ = false;
    scrollLogToStart();
}

void MainWindow::scrollLogToStart()
{
    logPane_->setTextCursor(QTextCursor(logPane_->document()));
    logPane_->verticalScrollBar()->setValue(0);
    logPane_->horizontalScrollBar()->setValue(0);
}

void MainWindow::setStatus(int pane, std::string_view text)
{
    if (pane < 0 || pane > 2) {
        forgetWarningBeep();
        return;
    }
    setPaneText(pane, text);
    if (pane == 0) showProgress(std::nullopt);
}

void MainWindow::showLineProgress(std::string_view statusText, LineProgress progress)
{
    setPaneText(0, statusText);
    showProgress(progress);
}

void MainWindow::setPaneText(int pane, std::string_view text)
{
    forgetWarningBeep();
    pendingPane_ = pane;
    pendingStatus_.assign(text);
    statusPanes_[pendingPane_]->setText(toQString(pendingStatus_));
}

void MainWindow::showProgress(std::optional<LineProgress> count)
{
    if (!count || !RunProgress::drawable(*count)) {
        progress_.reset();
        progressBar_->hide();
        showProgressNote();
        return;
    }
    progress_.update(*count, clock_->utcMillis());
    progressBar_->setRange(0, count->total);
    progressBar_->setValue(std::min(count->done, count->total));
    showProgressNote();
    progressBar_->show();
}

void MainWindow::showRadioWait(const RadioWait& wait)
{
    progress_.setRadioWait(wait);
    showProgressNote();
}

void MainWindow::showProgressNote()
{
    // Before the file's first line there is no count: the bar shows for the wait alone.
    const bool waitAlone = !progress_.active() && progress_.waitingForRadio();
    if (waitAlone) {
        progressBar_->setRange(0, 1);
        progressBar_->setValue(0);
    }
    static_cast<ProgressWithTimeLeft*>(progressBar_)->setTimeLeft(QString::fromStdString(progress_.note()));
    if (waitAlone)
        progressBar_->show();
    else if (!progress_.active())
        progressBar_->hide();
}

QString MainWindow::statusPaneText(int pane) const
{
    return pane >= 0 && pane <= 2 ? statusPanes_[pane]->text() : QString();
}

QLabel* MainWindow::statusPane(int pane) const
{
    return pane >= 0 && pane <= 2 ? statusPanes_[pane] : nullptr;
}

void MainWindow::clearLog()
{
    forgetWarningBeep();
    showPicture_ = false;
    clientArea_->setShowPicture(false);
    logText_.clear();
    showWholeLog();
    logPane_->setGeometry(clientArea_->rect());
    logPane_->show();
}

QString MainWindow::applicationName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void MainWindow::showMessage(std::string_view text, std::string_view caption)
{
    forgetWarningBeep();
    const QString title = caption.empty() ? applicationName() : toQString(caption);
    QMessageBox box(QMessageBox::NoIcon, title, toQString(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::showAlert(std::string_view text)
{
    forgetWarningBeep();
    QMessageBox box(QMessageBox::Warning, applicationName(), toQString(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MainWindow::showMessageWithReason(std::string_view text, std::string_view caption,
                                       std::string_view reason)
{
    forgetWarningBeep();
    const QString title = caption.empty() ? applicationName() : toQString(caption);
    makeReasonBox(QMessageBox::NoIcon, title, text, reason, this)->exec();
}

void MainWindow::showAlertWithReason(std::string_view text, std::string_view reason)
{
    forgetWarningBeep();
    makeReasonBox(QMessageBox::Warning, applicationName(), text, reason, this)->exec();
}

void MainWindow::showNotice(Notice notice)
{
    // The run sounds the warning beep just before the communication-failure
    // notice; that beep is the notice's own sound, not a second one.
    const bool alreadyHeard = std::exchange(beepedForNotice_, false);
    if (noticeLayout(notice).playsSound && !alreadyHeard) {
        beep_();
    }
    if (hooks_.resultLine) {
        const std::string line = hooks_.resultLine();
        if (!line.empty()) appendLog(line);
    }
    showNoticeDialog(notice, this);
}

void MainWindow::warningBeep()
{
    beep_();
    beepedForNotice_ = true;
}

int MainWindow::askPersonalitySlot()
{
    forgetWarningBeep();
    PersonalityDialog dialog(this);
    return dialog.ask();
}

bool MainWindow::confirmUnflashableFile(std::string_view findings)
{
    forgetWarningBeep();
    // What is wrong and what to do first, then the question; the advice for
    // the file's maker below it, its commands each on an unbroken line.
    const FindingsQuestion question = findingsQuestion(findings, UnflashableQuestion);
    QMessageBox box(QMessageBox::Warning, applicationName(), question.text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::RichText);
    if (!question.advice.isEmpty()) box.setInformativeText(question.advice);
    // Going on is the operator's deliberate choice, never a stray Enter.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<ChosenFile> MainWindow::chooseUpdateFile()
{
    forgetWarningBeep();
    QFileDialog dialog(this, QString::fromLatin1(ChooseFileTitle), QDir::currentPath());
    prepareUpdateFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo chosen(dialog.selectedFiles().constFirst());
    // comms.txt and update.ini follow the working directory.
    QDir::setCurrent(chosen.absolutePath());
    return ChosenFile{toStdString(chosen.absoluteFilePath()), toStdString(chosen.fileName())};
}

// --- Window services -----------------------------------------------------

void MainWindow::startTimer(int timerId, int periodMs)
{
    timersStarted_.insert(timerId);
    loop_.startTimer(timerId, periodMs, [this, timerId] { timerExpired(timerId); });
}

void MainWindow::stopTimer(int timerId) { loop_.stopTimer(timerId); }

void MainWindow::timerExpired(int timerId)
{
    if (hooks_.onTimer) {
        hooks_.onTimer(timerId);
    }
}

void MainWindow::sendNextLine()
{
    if (hooks_.pumpNextLine) {
        hooks_.pumpNextLine();
    }
}

}  // namespace orvane::gui
