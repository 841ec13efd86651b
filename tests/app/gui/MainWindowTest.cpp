#include "app/gui/MainWindow.h"
#include "app/gui/AboutDialog.h"
#include "app/gui/DialogUnits.h"
#include "app/gui/FindingsQuestion.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/StartupPicture.h"
#include "app/gui/WindowFit.h"
#include "core/ModelTable.h"
#include "flashrun/FileAnalysis.h"
#include "flashrun/RunTexts.h"
#include "replies/ReplyTexts.h"
#include "support/ModalAnswer.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTreeView>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orvane::gui {
namespace {

using test::ModalAnswer;

class MainWindowTest : public testing::Test {
protected:
    MainWindowTest()
    {
        window.setRun(&run);
        MainWindowHooks& hooks = window.hooks();
        hooks.runUpdate = [this] { ++updates; };
        hooks.runVerify = [this] { ++verifies; };
        hooks.openSetup = [this] { ++setups; };
        hooks.onTimer = [this](int timerId) { expiries.push_back(timerId); };
        hooks.pumpNextLine = [this] { ++pumps; };
        hooks.closeCommsLog = [this] { ++commsLogCloses; };
    }

    void showAndActivate()
    {
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QMenu* menu(int index) const { return window.menuBar()->actions().at(index)->menu(); }

    void openEveryMenu()
    {
        for (QAction* popup : window.menuBar()->actions()) {
            Q_EMIT popup->menu()->aboutToShow();
        }
    }

    QtEventLoop loop;
    FlashRun run;
    MainWindow window{loop};
    int updates = 0, verifies = 0, setups = 0, pumps = 0, commsLogCloses = 0;
    std::vector<int> expiries;
};

TEST_F(MainWindowTest, TitleIsFixed)
{
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Halvex Orvane Flash Update Utility"));
}

// The window's icon is the picture the desktop's menu shows: at every size
// installed into the icon theme, the same pixels as that PNG.
TEST_F(MainWindowTest, IconIsTheMenusPictureAtEverySize)
{
    const QIcon icon = window.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage installed(QStringLiteral(ORVANE_ICON_DIR "/orvane-flash-%1.png").arg(size));
        ASSERT_FALSE(installed.isNull());
        const QImage shown = icon.pixmap(QSize(size, size), 1.0).toImage();
        EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

// While the radio's answers are not checked the title says so, whenever the
// enable rules are applied; another value from update.ini (which still
// checks them) and 0 leave the title as it is.
TEST_F(MainWindowTest, TitleSaysWhileAnswersAreNotChecked)
{
    const QString title = QStringLiteral("Halvex Orvane Flash Update Utility");
    for (const int ignoreErrors : {1, 0, 2, 1, -1, 0}) {
        run.ignoreErrors = ignoreErrors;
        openEveryMenu();
        EXPECT_EQ(window.windowTitle(),
                  ignoreErrors == 1 ? title + QStringLiteral(" - answers not checked") : title)
            << ignoreErrors;
    }
}

TEST_F(MainWindowTest, MenuHasEveryItemWithItsTextAndCommandId)
{
    struct Item {
        const char* text;  // nullptr: separator
        int id;
    };
    struct Popup {
        const char* title;
        std::vector<Item> items;
    };
    const std::vector<Popup> expected = {
        {"&Process",
         {{"&Update Radio\tF2", 32768},
          {"&Verify Program\tF3", 32769},
          {nullptr, 0},
          {"&Quit\tAlt-X", 32772}}},
        {"&Settings", {{"Setup...", 32785}}},
        {"&Help", {{"&About Update\tF1", 100}}},
    };
    const QList<QAction*> popups = window.menuBar()->actions();
    ASSERT_EQ(popups.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t p = 0; p < expected.size(); ++p) {
        SCOPED_TRACE(expected[p].title);
        EXPECT_EQ(popups[static_cast<qsizetype>(p)]->text(), QString::fromLatin1(expected[p].title));
        const QList<QAction*> items = popups[static_cast<qsizetype>(p)]->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[p].items.size()));
        for (std::size_t i = 0; i < expected[p].items.size(); ++i) {
            const Item& item = expected[p].items[i];
            QAction* action = items[static_cast<qsizetype>(i)];
            if (item.text == nullptr) {
                EXPECT_TRUE(action->isSeparator());
                continue;
            }
            EXPECT_EQ(action->text(), QString::fromLatin1(item.text));
            EXPECT_EQ(action->data().toInt(), item.id);
            EXPECT_EQ(window.commandAction(item.id), action);
        }
    }
    // The keys the texts print are bound to the same items; Setup has none.
    EXPECT_EQ(window.commandAction(UpdateCommand)->shortcut(), QKeySequence(Qt::Key_F2));
    EXPECT_EQ(window.commandAction(VerifyCommand)->shortcut(), QKeySequence(Qt::Key_F3));
    EXPECT_EQ(window.commandAction(QuitCommand)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_X));
    EXPECT_EQ(window.commandAction(AboutCommand)->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_TRUE(window.commandAction(SetupCommand)->shortcut().isEmpty());
}

// The letter after a single '&', or none.
std::optional<QChar> mnemonic(const QString& text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toUpper();
    }
    return std::nullopt;
}

TEST_F(MainWindowTest, NoTwoItemsOfAMenuShareAMnemonicNorDoesAltX)
{
    std::vector<std::pair<QString, QList<QAction*>>> menus = {
        {QStringLiteral("menu bar"), window.menuBar()->actions()}};
    for (QAction* popup : window.menuBar()->actions())
        menus.emplace_back(popup->text(), popup->menu()->actions());
    for (const auto& [name, actions] : menus) {
        SCOPED_TRACE(name.toStdString());
        std::set<QChar> letters;
        for (const QAction* action : actions) {
            const std::optional<QChar> letter = mnemonic(action->text());
            if (letter) {
                EXPECT_TRUE(letters.insert(*letter).second) << action->text().toStdString();
            }
        }
        // Alt-X quits; a menu title with X would open its menu instead.
        if (name == QStringLiteral("menu bar")) {
            EXPECT_EQ(letters.count(QLatin1Char('X')), 0u);
        }
    }
}

struct EnableCase {
    int busy;
    int ignoreErrors;
    bool update, verify, quit;  // Setup and About are always enabled
};

class MainWindowEnableRules : public MainWindowTest, public testing::WithParamInterface<EnableCase> {};

TEST_P(MainWindowEnableRules, AreAppliedWhenAMenuOpens)
{
    const EnableCase& c = GetParam();
    run.busy = c.busy;
    run.ignoreErrors = c.ignoreErrors;
    openEveryMenu();
    EXPECT_EQ(window.commandAction(UpdateCommand)->isEnabled(), c.update);
    EXPECT_EQ(window.commandAction(VerifyCommand)->isEnabled(), c.verify);
    EXPECT_EQ(window.commandAction(QuitCommand)->isEnabled(), c.quit);
    EXPECT_TRUE(window.commandAction(SetupCommand)->isEnabled());
    EXPECT_TRUE(window.commandAction(AboutCommand)->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(BusyAndIgnoreErrors, MainWindowEnableRules,
                         testing::Values(EnableCase{0, 0, true, true, true},
                                         EnableCase{0, 1, true, false, true},
                                         EnableCase{0, 2, true, false, true},
                                         EnableCase{1, 0, false, false, false},
                                         EnableCase{1, 1, false, false, false}));

TEST_F(MainWindowTest, RulesAreCheckedAgainBeforeACommandRuns)
{
    // The menu was last opened while idle; a run has started since.
    openEveryMenu();
    ASSERT_TRUE(window.commandAction(UpdateCommand)->isEnabled());
    run.busy = true;
    window.commandAction(UpdateCommand)->trigger();
    window.runCommand(VerifyCommand);
    window.runCommand(QuitCommand);
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(verifies, 0);
    EXPECT_EQ(commsLogCloses, 0);

    // Setup stays available during a run.
    window.commandAction(SetupCommand)->trigger();
    EXPECT_EQ(setups, 1);

    run.busy = false;
    run.ignoreErrors = 1;
    window.runCommand(VerifyCommand);
    EXPECT_EQ(verifies, 0);
    window.runCommand(UpdateCommand);
    EXPECT_EQ(updates, 1);
    run.ignoreErrors = 0;
    window.runCommand(VerifyCommand);
    EXPECT_EQ(verifies, 1);
}

TEST_F(MainWindowTest, F1OpensTheAboutBoxAlsoDuringARun)
{
    showAndActivate();
    run.busy = true;
    ModalAnswer answer([](QWidget* modal) { modal->close(); });
    QTest::keyClick(&window, Qt::Key_F1);
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(answer.answeredType(), &AboutDialog::staticMetaObject);
}

// The keys the Process menu prints do what its items do, under the same
// enable rules. The states were last set under the opposite run state (the
// menu opened before a run started or ended): the rule that counts is the
// one at the moment the key is pressed.
struct KeyCase {
    const char* name;
    QKeyCombination key;
    int busy;
    int ignoreErrors;
    int updates, verifies;
    bool closed;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class MainWindowKeys : public MainWindowTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(MainWindowKeys, DoWhatTheMenuSaysUnderItsEnableRules)
{
    const KeyCase& c = GetParam();
    showAndActivate();
    window.clearLog();
    window.logPane()->setFocus();  // where the operator's keys go during a run
    run.busy = c.busy == 0;
    run.ignoreErrors = c.ignoreErrors != 0 ? 0 : 1;
    openEveryMenu();
    run.busy = c.busy;
    run.ignoreErrors = c.ignoreErrors;

    // A key that opens a box by mistake gets it closed, and the test says so.
    ModalAnswer answer([](QWidget* modal) { modal->close(); }, {}, 300);
    QTest::keyClick(window.logPane(), c.key.key(), c.key.keyboardModifiers());
    QCoreApplication::processEvents();

    EXPECT_EQ(updates, c.updates);
    EXPECT_EQ(verifies, c.verifies);
    EXPECT_EQ(window.isVisible(), !c.closed);
    EXPECT_EQ(commsLogCloses, c.closed ? 1 : 0);
    EXPECT_EQ(setups, 0);
    EXPECT_FALSE(answer.answered()) << "a box opened";
    // Nothing reaches the log pane either.
    EXPECT_TRUE(window.logPane()->toPlainText().isEmpty()) << window.logPane()->toPlainText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    ProcessMenu, MainWindowKeys,
    testing::Values(KeyCase{"F2Idle", Qt::Key_F2, 0, 0, 1, 0, false},
                    KeyCase{"F2IdleErrorsIgnored", Qt::Key_F2, 0, 1, 1, 0, false},
                    KeyCase{"F2Busy", Qt::Key_F2, 1, 0, 0, 0, false},
                    KeyCase{"F3Idle", Qt::Key_F3, 0, 0, 0, 1, false},
                    KeyCase{"F3IdleErrorsIgnored", Qt::Key_F3, 0, 1, 0, 0, false},
                    KeyCase{"F3IdleErrorsIgnoredTwo", Qt::Key_F3, 0, 2, 0, 0, false},
                    KeyCase{"F3Busy", Qt::Key_F3, 1, 0, 0, 0, false},
                    KeyCase{"AltXIdle", Qt::ALT | Qt::Key_X, 0, 0, 0, 0, true},
                    KeyCase{"AltXIdleErrorsIgnored", Qt::ALT | Qt::Key_X, 0, 1, 0, 0, true},
                    KeyCase{"AltXBusy", Qt::ALT | Qt::Key_X, 1, 0, 0, 0, false}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(MainWindowTest, CloseRequestIsIgnoredWhileBusy)
{
    window.show();
    run.busy = true;
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(commsLogCloses, 0);

    run.busy = false;
    window.runCommand(QuitCommand);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(commsLogCloses, 1);
}

TEST_F(MainWindowTest, DestroyingTheWindowSavesTheSettings)
{
    int saves = 0;
    {
        MainWindow other(loop);
        other.hooks().saveSettings = [&] { ++saves; };
        EXPECT_EQ(saves, 0);
    }
    EXPECT_EQ(saves, 1);
}

// --- Log pane ------------------------------------------------------------

struct AppendCase {
    std::vector<std::string> appends;
    std::string shown;  // the pane's text, line breaks as "\n"
};

class MainWindowLog : public MainWindowTest, public testing::WithParamInterface<AppendCase> {};

TEST_P(MainWindowLog, PaneShowsTheWholeLogText)
{
    window.clearLog();
    std::string expectedLog;
    for (const std::string& text : GetParam().appends) {
        window.appendLog(text);
        expectedLog += text;
    }
    EXPECT_EQ(window.logText(), expectedLog);
    EXPECT_EQ(window.logPane()->toPlainText().toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Appends, MainWindowLog,
    testing::Values(AppendCase{{"A", "B\r\n"}, "AB\n"},  // no separator between appends
                    AppendCase{{"one\r\ntwo\r\n", "three"}, "one\ntwo\nthree"},
                    AppendCase{{"x\r", "\ny"}, "x\ny"},  // a line end split across two appends
                    AppendCase{{"", "a", ""}, "a"},
                    AppendCase{{"caf\xC3", "\xA9!"},
                               "caf\xC3\xA9!"}));  // a character split across two appends

TEST_F(MainWindowTest, FirstClearLogEndsThePictureAndShowsThePane)
{
    window.resize(700, 500);
    window.show();
    EXPECT_TRUE(window.showPicture());
    EXPECT_FALSE(window.logPane()->isVisible());

    window.clearLog();
    EXPECT_FALSE(window.showPicture());
    EXPECT_TRUE(window.logPane()->isVisible());
    EXPECT_TRUE(window.logText().empty());
    EXPECT_EQ(window.logPane()->geometry(), window.clientArea()->rect());

    // Every size change covers the client area again.
    window.resize(520, 410);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.logPane()->geometry() == window.clientArea()->rect(); }, 5000));
    EXPECT_EQ(window.logPane()->geometry(), window.clientArea()->rect());
}

TEST_F(MainWindowTest, ClearLogEmptiesTheTextAndThePane)
{
    window.clearLog();
    window.appendLog("old run\r\n");
    window.clearLog();
    EXPECT_TRUE(window.logText().empty());
    EXPECT_TRUE(window.logPane()->toPlainText().isEmpty());
    window.appendLog("new run");
    EXPECT_EQ(window.logPane()->toPlainText(), QStringLiteral("new run"));
}

TEST_F(MainWindowTest, TypedTextIsReplacedAtTheNextAppend)
{
    window.show();
    window.clearLog();
    window.appendLog("one\r\n");
    window.logPane()->moveCursor(QTextCursor::End);
    QTest::keyClicks(window.logPane(), "typed");
    ASSERT_TRUE(window.logPane()->toPlainText().contains(QStringLiteral("typed")));

    window.appendLog("two\r\n");
    EXPECT_EQ(window.logPane()->toPlainText(), QStringLiteral("one\ntwo\n"));
    window.appendLog("three");
    EXPECT_EQ(window.logPane()->toPlainText(), QStringLiteral("one\ntwo\nthree"));
}

TEST_F(MainWindowTest, PaneShowsTheLogFromItsStart)
{
    window.resize(400, 300);
    window.show();
    window.clearLog();
    for (int i = 0; i < 300; ++i) {
        window.appendLog("a line long enough to need the horizontal scroll bar of a narrow pane, line " +
                         std::to_string(i) + "\r\n");
    }
    QApplication::processEvents();
    EXPECT_GT(window.logPane()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(window.logPane()->verticalScrollBar()->value(), 0);
    EXPECT_EQ(window.logPane()->horizontalScrollBar()->value(), 0);
    EXPECT_EQ(window.logPane()->textCursor().position(), 0);
}

// A long line wraps within the pane at the window's first size, between
// words: none of it is out of sight beyond the pane's edge. A word longer
// than the pane is broken where it must be.
TEST_F(MainWindowTest, LongLinesWrapWithinThePaneAtTheDefaultSize)
{
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.clearLog();
    const std::string reason =
        " Unable to open /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ-if00-port0: permission denied; "
        "the device belongs to group dialout, which this user is not in: run 'sudo usermod -aG dialout "
        "$USER' and log in again\r\n";
    window.appendLog(" Program Mode \r\n");
    window.appendLog(reason);
    window.appendLog(" " + std::string(300, 'x') + "\r\n");
    QApplication::processEvents();

    QPlainTextEdit* pane = window.logPane();
    const int room = pane->viewport()->width();
    EXPECT_EQ(pane->horizontalScrollBar()->maximum(), 0);
    int wrapped = 0;
    for (QTextBlock block = pane->document()->begin(); block.isValid(); block = block.next()) {
        QTextLayout* layout = block.layout();
        ASSERT_NE(layout, nullptr);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            EXPECT_LE(line.naturalTextWidth(), room) << block.text().toStdString();
            const bool longWord = block.text().contains(QStringLiteral("xxxx"));
            if (i + 1 < layout->lineCount() && !longWord) {
                ++wrapped;
                // Broken after a blank: no word is split.
                EXPECT_EQ(block.text().at(line.textStart() + line.textLength() - 1), QLatin1Char(' '))
                    << block.text().mid(line.textStart(), line.textLength()).toStdString();
            }
        }
    }
    EXPECT_GT(wrapped, 0) << "the reason fits on one line at " << room << " px: the test needs a longer one";
}

// --- Status bar ----------------------------------------------------------

// The longest texts a run puts into the three panes: the progress of a large
// file, the longest radio name, the longest mode or DSP version.
struct LongestTexts {
    std::string progress;
    std::string radio;
    std::string mode;
};

std::string printed(const char* format, auto... values)
{
    char text[128];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

LongestTexts longestStatusTexts()
{
    LongestTexts longest{printed(texts::LinesProcessedStatus, 999999, 999999), "", ""};
    for (const ModelRow& row : modelTable())
        if (std::strlen(row.statusText) > longest.radio.size()) longest.radio = row.statusText;
    for (const std::string& mode :
         {std::string(texts::ProgramFlashStatus), std::string(texts::VerifyFlashStatus),
          printed(texts::DspVersion, 65535 / 1000.0)})
        if (mode.size() > longest.mode.size()) longest.mode = mode;
    return longest;
}

// Whether the label shows its whole text: measured with its own font against
// the room inside its frame.
::testing::AssertionResult showsWholeText(const QLabel* label)
{
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    const int room = label->contentsRect().width() - 2 * label->margin();
    if (needed <= room) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" needs " << needed
                                         << " px, has " << room << " (pane " << label->width() << " px wide)";
}

TEST_F(MainWindowTest, StatusPanesStartAsCreated)
{
    EXPECT_EQ(window.statusPaneText(0), QStringLiteral(" "));
    EXPECT_EQ(window.statusPaneText(1), QString());
    EXPECT_EQ(window.statusPaneText(2), QString());
    EXPECT_EQ(window.statusPane(0)->frameStyle(), int(QFrame::NoFrame));
    window.show();
    QApplication::processEvents();
    for (const int pane : {1, 2}) {
        EXPECT_EQ(window.statusPane(pane)->frameShadow(), QFrame::Sunken);
        // Empty, still a box a few characters wide.
        EXPECT_GE(window.statusPane(pane)->contentsRect().width(),
                  StatusPaneLeastChars * window.statusPane(pane)->fontMetrics().averageCharWidth());
    }
    // Left to right: 0, 1, 2.
    EXPECT_LT(window.statusPane(0)->x(), window.statusPane(1)->x());
    EXPECT_LT(window.statusPane(1)->x(), window.statusPane(2)->x());
}

// A window narrower than the panes' texts: pane 0 keeps its whole text, and
// panes 1 and 2 give up room, their whole text in the tool tip.
TEST_F(MainWindowTest, NarrowWindowKeepsPaneZeroWhole)
{
    window.show();
    const std::string progress = printed(texts::LinesProcessedStatus, 18920, 65553);
    window.showLineProgress(progress, {18920, 65553});
    window.setStatus(1, "a radio name much longer than any the model table has");
    window.setStatus(2, "a mode text much longer than any a run sets");
    window.resize(420, 300);
    QApplication::processEvents();
    EXPECT_TRUE(showsWholeText(window.statusPane(0)));
    for (const int pane : {1, 2}) {
        EXPECT_LT(window.statusPane(pane)->width(), window.statusPane(pane)->sizeHint().width()) << pane;
        EXPECT_GT(window.statusPane(pane)->width(), 0) << pane;
    }
    // Wide again: every pane whole.
    window.resize(1400, 300);
    QApplication::processEvents();
    for (int pane = 0; pane < 3; ++pane) EXPECT_TRUE(showsWholeText(window.statusPane(pane))) << pane;
}

TEST_F(MainWindowTest, SetStatusWritesOnlyItsPane)
{
    window.setStatus(1, "Orvane 720");
    window.setStatus(2, "Program Flash");
    window.setStatus(0, "");
    EXPECT_EQ(window.statusPaneText(0), QString());
    EXPECT_EQ(window.statusPaneText(1), QStringLiteral("Orvane 720"));
    EXPECT_EQ(window.statusPaneText(2), QStringLiteral("Program Flash"));
    window.setStatus(3, "nowhere");
    window.setStatus(-1, "nowhere");
    EXPECT_EQ(window.statusPaneText(1), QStringLiteral("Orvane 720"));
    // Text that looks like markup is shown as it stands.
    window.setStatus(0, "<b>12</b>");
    EXPECT_EQ(window.statusPane(0)->textFormat(), Qt::PlainText);
}

struct StepClock : Clock {
    std::int64_t now = 1000000;
    [[nodiscard]] std::int64_t utcMillis() const override { return now; }
};

TEST_F(MainWindowTest, ProgressBarFollowsPaneZeroAndShowsTheTimeLeft)
{
    StepClock clock;
    window.setClock(&clock);
    showAndActivate();
    QProgressBar* bar = window.progressBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible());

    window.showLineProgress("10 of 110 Lines Processed", {10, 110});
    EXPECT_EQ(window.statusPaneText(0),
              QStringLiteral("10 of 110 Lines Processed"));  // the pane keeps its text
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 110);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(bar->text(), QStringLiteral("9%"));

    clock.now += 1000;
    window.showLineProgress("14 of 110 Lines Processed", {14, 110});  // too few lines to tell the pace
    EXPECT_EQ(bar->text(), QStringLiteral("12%"));
    clock.now += 1000;
    window.showLineProgress("30 of 110 Lines Processed", {30, 110});  // 20 lines in 2 s: 80 more take 8 s
    EXPECT_EQ(bar->value(), 30);
    QApplication::processEvents();  // the status bar lays the bar out at its width
    EXPECT_EQ(bar->text(), QStringLiteral("27%, 8 s left"));
    EXPECT_EQ(bar->toolTip(), QStringLiteral("27%, 8 s left"));

    window.setStatus(1, "Orvane 720");  // other panes leave the bar alone
    EXPECT_TRUE(bar->isVisible());
    window.setStatus(0, "");
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(window.statusPaneText(0), QString());
    // The bar follows the engine's counts, never a text that reads like them.
    window.setStatus(0, "40 of 50 Lines Processed");
    EXPECT_FALSE(bar->isVisible());
    window.showLineProgress("52 of 50 Lines Processed", {52, 50});  // repeats overshoot: the bar stays full
    EXPECT_EQ(bar->value(), 50);
    window.setClock(nullptr);
}

TEST_F(MainWindowTest, ProgressBarSaysHowLongTheRunHasWaitedForASilentRadio)
{
    StepClock clock;
    window.setClock(&clock);
    showAndActivate();
    QProgressBar* bar = window.progressBar();
    ASSERT_NE(bar, nullptr);

    // Before the file's first line the bar shows for the wait alone.
    window.showRadioWait({true, 5000, 2, 8});
    QApplication::processEvents();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->toolTip(), QStringLiteral("0%, waiting for the radio: 5 s, send 2 of 8"));
    EXPECT_EQ(bar->text(), bar->toolTip());
    window.showRadioWait({true, 6000, 2, 8});
    EXPECT_EQ(bar->toolTip(), QStringLiteral("0%, waiting for the radio: 6 s, send 2 of 8"));
    window.showRadioWait({});  // answered
    EXPECT_FALSE(bar->isVisible());

    // During the file the wait stands in for the time left, which comes back with the answers.
    window.showLineProgress("10 of 110 Lines Processed", {10, 110});
    clock.now += 2000;
    window.showLineProgress("30 of 110 Lines Processed", {30, 110});
    QApplication::processEvents();
    EXPECT_EQ(bar->toolTip(), QStringLiteral("27%, 8 s left"));
    window.showRadioWait({true, 12000, 3, 8});
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), 30);  // the fraction done stays
    EXPECT_EQ(bar->toolTip(), QStringLiteral("27%, waiting for the radio: 12 s, send 3 of 8"));
    EXPECT_EQ(bar->text(), bar->toolTip());
    EXPECT_EQ(window.statusPaneText(0),
              QStringLiteral("30 of 110 Lines Processed"));  // pane 0 as the run set it
    window.showRadioWait({});
    EXPECT_EQ(bar->toolTip(), QStringLiteral("27%, 8 s left"));
    window.setStatus(0, "");
    EXPECT_FALSE(bar->isVisible());
    window.setClock(nullptr);
}

// At the default size every status text is whole, and the progress bar shows
// the fraction done and the time left in a place of its own, clear of pane 0.
TEST_F(MainWindowTest, StatusTextsAndProgressAreWholeAtTheDefaultSize)
{
    StepClock clock;
    window.setClock(&clock);
    window.resize(640, 480);
    showAndActivate();
    window.clearLog();
    const LongestTexts longest = longestStatusTexts();
    struct Run {
        int total;  // 0: no run, pane 0 as created
        std::string radio, mode;
    };
    const std::vector<Run> runs = {
        {999999, longest.radio, longest.mode},
        {65553, "Brenna 720", texts::ProgramFlashStatus},
        {0, "", ""},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.total);
        window.setStatus(1, r.radio);
        window.setStatus(2, r.mode);
        // Enough lines at a steady pace for the time left to be known, then
        // the widest count of the run.
        std::string progress = StatusPane0Initial;
        if (r.total > 0) {
            for (int done = 10; done <= 30; done += 10) {
                window.showLineProgress(printed(texts::LinesProcessedStatus, done, r.total), {done, r.total});
                clock.now += 1000;
            }
            progress = printed(texts::LinesProcessedStatus, r.total - 1, r.total);
            window.showLineProgress(progress, {r.total - 1, r.total});
        } else {
            window.setStatus(0, progress);
        }
        QApplication::processEvents();
        ASSERT_EQ(window.size(), QSize(640, 480));
        for (int pane = 0; pane < 3; ++pane) EXPECT_TRUE(showsWholeText(window.statusPane(pane))) << pane;

        QProgressBar* bar = window.progressBar();
        if (r.total == 0) {
            EXPECT_FALSE(bar->isVisible());
            continue;
        }
        ASSERT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->text().endsWith(QStringLiteral(" left"))) << bar->text().toStdString();
        EXPECT_EQ(bar->text(), bar->toolTip());
        const QRect barInWindow(bar->mapTo(&window, QPoint(0, 0)), bar->size());
        const QRect paneInWindow(window.statusPane(0)->mapTo(&window, QPoint(0, 0)),
                                 window.statusPane(0)->size());
        EXPECT_FALSE(barInWindow.intersects(paneInWindow));
        EXPECT_TRUE(window.rect().contains(barInWindow));
    }
    window.setClock(nullptr);
}

// --- Timers, the next-line message and modal boxes ------------------------

TEST_F(MainWindowTest, TimerExpiriesReachOnTimerWithTheirIdentity)
{
    window.startTimer(ReplyTimerId, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return expiries.size() >= 2; }, 5000));
    window.stopTimer(ReplyTimerId);
    for (const int id : expiries) {
        EXPECT_EQ(id, ReplyTimerId);
    }
}

TEST_F(MainWindowTest, StartTimerOnARunningTimerRestartsIt)
{
    window.startTimer(VersionTimerId, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    window.startTimer(VersionTimerId, 60000);
    QTest::qWait(100);
    EXPECT_TRUE(expiries.empty());
    window.stopTimer(VersionTimerId);
}

TEST_F(MainWindowTest, SendNextLineRunsThePumpBeforeReturning)
{
    window.sendNextLine();
    EXPECT_EQ(pumps, 1);
}

TEST_F(MainWindowTest, TimersAndPostsAreHandledWhileANoticeIsOpen)
{
    bool posted = false;
    window.startTimer(ReplyTimerId, 10);
    std::thread poster([&] { loop.post([&] { posted = true; }); });
    poster.join();
    ModalAnswer answer([](QWidget* modal) { modal->close(); },
                       [&] { return posted && expiries.size() >= 2; });
    window.showNotice(Notice::UpdateDone);
    window.stopTimer(ReplyTimerId);
    EXPECT_TRUE(answer.answered()) << "the notice was not closed by the events it waited for";
    EXPECT_EQ(answer.answeredType(), &NoticeDialog::staticMetaObject);
}

// The result line goes into the log before the notice opens, and stays;
// an empty one adds nothing.
TEST_F(MainWindowTest, NoticeAddsTheResultLineToTheLog)
{
    std::string line = " Result: update succeeded, 4,098 lines, 23 s\r\n";
    window.hooks().resultLine = [&] { return line; };
    window.clearLog();
    window.appendLog("summary\r\n");
    std::string whileOpen;
    ModalAnswer answer([&](QWidget* modal) {
        whileOpen = window.logText();
        modal->close();
    });
    window.showNotice(Notice::UpdateDone);
    EXPECT_EQ(whileOpen, "summary\r\n" + line);
    EXPECT_EQ(window.logText(), "summary\r\n" + line);

    line.clear();
    ModalAnswer again([](QWidget* modal) { modal->close(); });
    window.showNotice(Notice::UncheckedDone);
    EXPECT_TRUE(again.answered());
    EXPECT_EQ(window.logText(), "summary\r\n Result: update succeeded, 4,098 lines, 23 s\r\n");
}

// --- Sounds ----------------------------------------------------------------

// The run sounds the warning beep right before the communication-failure
// notice, which has a sound of its own: the operator hears one beep. A beep
// with something else shown after it is a separate event.
TEST_F(MainWindowTest, EveryNoticeIsHeardAtMostOnce)
{
    struct Case {
        const char* name;
        Notice notice;
        bool warningBeepFirst;
        bool logLineBetween;
        int beeps;
    } const cases[] = {
        {"comm failure, as the run shows it", Notice::CommFailure, true, false, 1},
        {"comm failure without the warning beep", Notice::CommFailure, false, false, 1},
        {"comm failure after a beep and a log line", Notice::CommFailure, true, true, 2},
        {"update done", Notice::UpdateDone, false, false, 0},
        {"verify done", Notice::VerifyDone, false, false, 0},
        {"unchecked done", Notice::UncheckedDone, false, false, 0},
        {"update failed", Notice::UpdateFailed, false, false, 0},
        {"verify mismatch", Notice::VerifyMismatch, false, false, 0},
        {"update failed after the warning beep", Notice::UpdateFailed, true, false, 1},
    };
    int beeps = 0;
    window.setBeep([&] { ++beeps; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        beeps = 0;
        if (c.warningBeepFirst) window.warningBeep();
        if (c.logLineBetween) window.appendLog("line\r\n");
        std::optional<Notice> shown;
        ModalAnswer answer([&](QWidget* modal) {
            if (auto* notice = qobject_cast<NoticeDialog*>(modal)) shown = notice->notice();
            modal->close();
        });
        window.showNotice(c.notice);
        EXPECT_EQ(shown, c.notice);
        EXPECT_EQ(beeps, c.beeps);
    }
    // A beep that no notice follows is still heard.
    beeps = 0;
    window.warningBeep();
    EXPECT_EQ(beeps, 1);
    window.setBeep({});
}

// --- Start-up picture ----------------------------------------------------

struct PictureCase {
    QSize client;
    QPoint origin;
};

class PictureOrigin : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureOrigin, IsCentredWithTruncatingDivision)
{
    EXPECT_EQ(pictureOrigin(GetParam().client, QSize(384, 288)), GetParam().origin);
}

INSTANTIATE_TEST_SUITE_P(ClientSizes, PictureOrigin,
                         testing::Values(PictureCase{{640, 480}, {128, 96}}, PictureCase{{385, 289}, {0, 0}},
                                         PictureCase{{384, 288}, {0, 0}},
                                         PictureCase{{383, 287}, {0, 0}},  // -1 / 2 truncates to 0
                                         PictureCase{{381, 285}, {-1, -1}},
                                         PictureCase{{100, 50}, {-142, -119}}));

TEST_F(MainWindowTest, PictureIsDrawnCentredAndCutEquallyWhenLarger)
{
    const QImage& picture = window.picture();
    ASSERT_EQ(picture.size(), QSize(384, 288));
    for (const QSize size : {QSize(800, 600), QSize(240, 200)}) {
        window.resize(size);
        window.show();
        QApplication::processEvents();
        const QSize client = window.clientArea()->size();
        const QPoint origin = window.pictureTopLeft();
        SCOPED_TRACE(QStringLiteral("client %1x%2").arg(client.width()).arg(client.height()).toStdString());
        EXPECT_EQ(origin, pictureOrigin(client, picture.size()));

        const QImage shown = window.clientArea()->grab().toImage();
        // Corners of the visible part of the picture, and its centre.
        const QPoint visibleTopLeft(std::max(0, origin.x()), std::max(0, origin.y()));
        const QPoint visibleBottomRight(std::min(client.width(), origin.x() + 384) - 1,
                                        std::min(client.height(), origin.y() + 288) - 1);
        for (const QPoint at :
             {visibleTopLeft, visibleBottomRight, QPoint(client.width() / 2, client.height() / 2)}) {
            EXPECT_EQ(shown.pixel(at), picture.pixel(at - origin)) << at.x() << "," << at.y();
        }
        if (origin.x() > 0) {
            EXPECT_EQ(QColor(shown.pixel(0, 0)), window.clientArea()->palette().color(QPalette::Window));
        }
    }
}

// --- Boxes ---------------------------------------------------------------

TEST_F(MainWindowTest, MessageBoxesHaveTheirCaptionsAndIcons)
{
    struct Seen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    } seen;
    auto record = [&seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box != nullptr) {
            seen = {box->windowTitle(), box->text(), box->icon()};
        }
        modal->close();
    };
    const QString programName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    ASSERT_EQ(MainWindow::applicationName(), programName);

    {
        ModalAnswer answer(record);
        window.showMessage("Radio model 730", "");
    }
    EXPECT_EQ(seen.title, programName);
    EXPECT_EQ(seen.text, QStringLiteral("Radio model 730"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    {
        ModalAnswer answer(record);
        window.showMessage("text", "Wrong File");
    }
    EXPECT_EQ(seen.title, QStringLiteral("Wrong File"));
    {
        ModalAnswer answer(record);
        window.showAlert("Unable to open COM7");
    }
    EXPECT_EQ(seen.title, programName);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

TEST_F(MainWindowTest, TheQuestionAboutAnUnflashableFileGoesOnOnlyWhenYesIsChosen)
{
    // Enter takes the default, which must be No; only Yes starts the run.
    struct Case {
        const char* how;
        std::function<void(QMessageBox*)> answer;
        bool started;
    } cases[] = {
        {"Enter", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, false},
        {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
        {"Yes", [](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); }, true},
    };
    for (const Case& c : cases) {
        QString text;
        bool noIsDefault = false;
        bool answered = false;
        ModalAnswer answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            text = QTextDocumentFragment::fromHtml(box->text()).toPlainText();
            noIsDefault = static_cast<QAbstractButton*>(box->defaultButton()) == box->button(QMessageBox::No);
            answered = true;
            c.answer(box);
        });
        const bool started = window.confirmUnflashableFile("line 3: S1 records are not sent to the radio\n");
        EXPECT_TRUE(answered) << c.how;
        EXPECT_EQ(started, c.started) << c.how;
        EXPECT_TRUE(noIsDefault) << c.how;
        EXPECT_TRUE(text.startsWith(QStringLiteral("line 3: S1 records are not sent to the radio"))) << c.how;
        EXPECT_TRUE(text.contains(QStringLiteral("Nothing has been sent to the radio yet"))) << c.how;
    }
}

// How the findings text is flowed again: the lines of a paragraph are one
// text, a blank line ends it, two blanks make an item, four a line shown as
// it is and never broken; the advice starts at its heading. Text that looks
// like markup is shown as written.
TEST(FindingsQuestionFlow, ParagraphsItemsAndExactLines)
{
    const std::string findings = std::string("2 lines <of> this file\nwould not reach it:\n  line 3: a & b:\n"
                                             "    :0400100001020304FF\nAsk for\na correct one.\n\n") +
                                 FindingsAdviceHeading +
                                 " make it\nagain:\n    objcopy  -O srec --srec-forceS3 IN\n";
    const FindingsQuestion question = findingsQuestion(findings, "Go on?");
    const auto blocks = [](const QString& html) {
        QTextDocument document;
        document.setHtml(html);
        std::vector<std::pair<std::string, bool>> shown;  // text, never broken
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next())
            shown.emplace_back(b.text().toStdString(), b.blockFormat().nonBreakableLines());
        return shown;
    };
    const std::vector<std::pair<std::string, bool>> operatorPart = {
        {"2 lines <of> this file would not reach it:", false},
        {"line 3: a & b:", false},
        {":0400100001020304FF", true},
        {"Ask for a correct one.", false},
        {"Go on?", false},
    };
    EXPECT_EQ(blocks(question.text), operatorPart);
    const std::vector<std::pair<std::string, bool>> advice = {
        {std::string(FindingsAdviceHeading) + " make it again:", false},
        {"objcopy  -O srec --srec-forceS3 IN", true},
    };
    EXPECT_EQ(blocks(question.advice), advice);
    // Without advice, no second text.
    EXPECT_TRUE(findingsQuestion("1 line\n  line 2: x\n", "Go on?").advice.isEmpty());
}

// Where in a label's rich text each of `wholes` falls: every one on a single
// line, and within the label's width; empty when all are.
std::string brokenOrCut(const QLabel* label, const std::vector<std::string>& wholes)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setDocumentMargin(0);
    document.setHtml(label->text());
    const int width = label->contentsRect().width();
    document.setTextWidth(width);
    (void)document.size();  // lays the text out
    std::string found;
    for (const std::string& whole : wholes) {
        const QTextCursor at = document.find(QString::fromStdString(whole));
        if (at.isNull()) {
            found += "\"" + whole + "\" not shown; ";
            continue;
        }
        const QTextBlock block = document.findBlock(at.selectionStart());
        QTextLayout* layout = block.layout();
        const QTextLine first = layout->lineForTextPosition(at.selectionStart() - block.position());
        const QTextLine last = layout->lineForTextPosition(at.selectionEnd() - 1 - block.position());
        if (!first.isValid() || !last.isValid()) {
            found += "\"" + whole + "\" not laid out; ";
            continue;
        }
        if (first.lineNumber() != last.lineNumber()) found += "\"" + whole + "\" broken; ";
        const qreal indent = block.blockFormat().leftMargin() + block.blockFormat().textIndent();
        if (indent + first.naturalTextWidth() > width)
            found += "\"" + whole + "\" cut at " + std::to_string(width) + " px; ";
    }
    return found;
}

// The question an operator meets: what is wrong and what to do (ask for a
// correct file) come first, with the question; the advice for the file's
// maker after them; records and commands each whole on a line of their own,
// within the box, and the box within the screen.
TEST_F(MainWindowTest, TheUnflashableFileQuestionPutsTheOperatorFirstAndKeepsCommandsWhole)
{
    FileAnalysis analysis;
    analysis.findingCount = 7;
    analysis.findings = {
        {3, "S1 records are not sent to the radio", "S1130000285F245F2212226A000424290008237C2A"},
        {9, "checksum E2, calculated 0A", ":0400100001020304FF"},
        {0, "no end record: the file may be cut short", ""},
    };
    const std::string findings = describeFindings(analysis);
    // The lines shown exactly as they are: the records and the commands.
    std::vector<std::string> exact;
    std::istringstream lines(findings);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("    ", 0) == 0) exact.push_back(line.substr(4));
    ASSERT_GE(exact.size(), 5u) << findings;

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QString mainText, advice, broken;
    QRect mainAt, adviceAt, boxFrame;
    ModalAnswer answer([&](QWidget* modal) {
        QApplication::processEvents();
        const auto* mainLabel = modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        const auto* adviceLabel = modal->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (mainLabel != nullptr && adviceLabel != nullptr) {
            mainText = QTextDocumentFragment::fromHtml(mainLabel->text()).toPlainText();
            advice = QTextDocumentFragment::fromHtml(adviceLabel->text()).toPlainText();
            mainAt = QRect(mainLabel->mapTo(modal, QPoint(0, 0)), mainLabel->size());
            adviceAt = QRect(adviceLabel->mapTo(modal, QPoint(0, 0)), adviceLabel->size());
            std::vector<std::string> inMain, inAdvice;
            for (const std::string& e : exact)
                (mainText.contains(QString::fromStdString(e)) ? inMain : inAdvice).push_back(e);
            broken =
                QString::fromStdString(brokenOrCut(mainLabel, inMain) + brokenOrCut(adviceLabel, inAdvice));
        }
        boxFrame = modal->frameGeometry();
        modal->close();
    });
    (void)window.confirmUnflashableFile(findings);
    ASSERT_TRUE(answer.answered());
    ASSERT_FALSE(mainText.isEmpty());
    EXPECT_TRUE(mainText.startsWith(QStringLiteral("7 lines of this update file"))) << mainText.toStdString();
    EXPECT_TRUE(mainText.contains(QStringLiteral("line 9: checksum E2, calculated 0A")));
    EXPECT_TRUE(mainText.contains(QStringLiteral("ask whoever supplied it for a correct one")));
    EXPECT_TRUE(mainText.contains(QString::fromLatin1(UnflashableQuestion)));
    EXPECT_FALSE(mainText.contains(QStringLiteral("objcopy")));
    EXPECT_TRUE(advice.startsWith(QString::fromLatin1(FindingsAdviceHeading))) << advice.toStdString();
    EXPECT_TRUE(advice.contains(QStringLiteral("objcopy -O srec --srec-forceS3 IN OUT.ruf")));
    EXPECT_LE(mainAt.bottom(), adviceAt.top());
    EXPECT_EQ(broken, QString());
    EXPECT_TRUE(window.screen()->availableGeometry().contains(boxFrame))
        << boxFrame.width() << "x" << boxFrame.height();
}

TEST_F(MainWindowTest, AboutBoxOpensAtItsPlaceOverTheClientArea)
{
    window.show();
    QPoint opened;
    QPoint expected;
    ModalAnswer answer([&](QWidget* modal) {
        opened = modal->pos();
        expected = window.clientArea()->mapToGlobal(DialogUnits(modal->font()).point(34, 22));
        modal->close();
    });
    window.runCommand(AboutCommand);
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(opened, expected);
}

class ChooseUpdateFile : public MainWindowTest {
protected:
    ~ChooseUpdateFile() override { QDir::setCurrent(startFolder); }
    const QString startFolder = QDir::currentPath();
    test::TempDir temp;
};

TEST_F(ChooseUpdateFile, OffersFirmwareFilesAndMovesToTheChosenFolder)
{
    const QString folder = QString::fromStdString(temp.path());
    QStringList filters;
    QString title, suffix, selectedFilter;
    ModalAnswer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        suffix = dialog->defaultSuffix();
        // A name that does not exist, without its extension.
        dialog->setDirectory(folder);
        dialog->selectFile(folder + QStringLiteral("/720-0415"));
        static_cast<QDialog*>(dialog)->accept();  // public in QDialog, the file dialog's own runs
    });
    const std::optional<ChosenFile> chosen = window.chooseUpdateFile();
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(title, QStringLiteral("Select Firmware Update File"));
    EXPECT_EQ(filters,
              QStringList({QStringLiteral("Firmware Files(*.ruf)"), QStringLiteral("All Files(*.*)")}));
    EXPECT_EQ(selectedFilter, QStringLiteral("Firmware Files(*.ruf)"));
    EXPECT_EQ(suffix, QStringLiteral("ruf"));
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->name, "720-0415.ruf");
    const QFileInfo chosenPath(QString::fromStdString(chosen->path));
    EXPECT_TRUE(chosenPath.isAbsolute());
    EXPECT_EQ(chosenPath.fileName(), QStringLiteral("720-0415.ruf"));
    EXPECT_EQ(QDir(chosenPath.absolutePath()).canonicalPath(), QFileInfo(folder).canonicalFilePath());
    EXPECT_EQ(QFileInfo(QDir::currentPath()).canonicalFilePath(), QFileInfo(folder).canonicalFilePath());
}

// The file dialog opens wide enough for its columns side by side, each as
// wide as its heading and what it shows, within the screen.
TEST_F(ChooseUpdateFile, OpensWithItsColumnsWhole)
{
    for (const char* name : {"720-0415.ruf", "810-0101 field release.ruf"}) temp.write(name, ":10000000\r\n");
    std::filesystem::create_directory(temp.file("older releases"));
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(temp.path())));

    const auto view = [] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return dialog != nullptr ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
    };
    std::string cut;
    QRect dialogFrame, screen;
    ModalAnswer answer(
        [&](QWidget* modal) {
            QTreeView* tree = view();
            const QHeaderView* header = tree->header();
            for (int column = 0; column < header->count(); ++column) {
                if (header->isSectionHidden(column)) continue;
                const int needed =
                    std::max(header->sectionSizeHint(column),
                             static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(column));
                if (header->sectionSize(column) < needed) {
                    cut += "column " + std::to_string(column) + " has " +
                           std::to_string(header->sectionSize(column)) + " px of " + std::to_string(needed) +
                           "; ";
                }
            }
            if (header->length() > tree->viewport()->width()) {
                cut += "the columns take " + std::to_string(header->length()) + " px of a view of " +
                       std::to_string(tree->viewport()->width()) + "; ";
            }
            dialogFrame = modal->geometry();
            screen = modal->screen()->availableGeometry();
            modal->close();
        },
        // The folder is read in the background; its three entries are listed.
        [&] {
            QTreeView* tree = view();
            return tree != nullptr && tree->isVisible() && tree->model()->rowCount(tree->rootIndex()) == 3;
        });
    EXPECT_FALSE(window.chooseUpdateFile().has_value());
    ASSERT_TRUE(answer.answered());
    EXPECT_EQ(cut, "");
    EXPECT_TRUE(screen.contains(dialogFrame)) << dialogFrame.width() << "x" << dialogFrame.height();
}

// The dialog opens centred over the main window (kept on the screen), at the
// width its columns need: not where it was made, at the screen's corner.
TEST_F(ChooseUpdateFile, OpensCentredOverTheWindow)
{
    for (const char* name : {"720-0415.ruf", "810-0101 field release.ruf"}) temp.write(name, ":10000000\r\n");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(temp.path())));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Away from the screen's corner where the screen leaves room.
    const QRect available = window.screen()->availableGeometry();
    const QSize room = available.size() - window.frameGeometry().size();
    window.move(available.topLeft() +
                QPoint(std::clamp(available.width() / 8, 0, std::max(0, room.width())),
                       std::clamp(available.height() / 10, 0, std::max(0, room.height()))));
    QApplication::processEvents();

    QRect dialogFrame, windowFrame;
    ModalAnswer answer(
        [&](QWidget* modal) {
            dialogFrame = modal->frameGeometry();
            windowFrame = window.frameGeometry();
            modal->close();
        },
        [] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* tree =
                dialog != nullptr ? dialog->findChild<QTreeView*>(QStringLiteral("treeView")) : nullptr;
            return tree != nullptr && tree->isVisible() && tree->model()->rowCount(tree->rootIndex()) == 2;
        });
    EXPECT_FALSE(window.chooseUpdateFile().has_value());
    ASSERT_TRUE(answer.answered());
    QRect expected(QPoint(0, 0), dialogFrame.size());
    expected.moveCenter(windowFrame.center());
    expected.moveLeft(
        std::clamp(expected.left(), available.left(), available.right() + 1 - expected.width()));
    expected.moveTop(std::clamp(expected.top(), available.top(), available.bottom() + 1 - expected.height()));
    EXPECT_LE(std::abs(dialogFrame.center().x() - expected.center().x()), 4)
        << "dialog at " << dialogFrame.x() << "," << dialogFrame.y() << ", window at " << windowFrame.x()
        << "," << windowFrame.y();
    EXPECT_LE(dialogFrame.height(), available.height());
    EXPECT_LE(std::abs(dialogFrame.center().y() - expected.center().y()), 4)
        << "dialog at " << dialogFrame.x() << "," << dialogFrame.y() << " " << dialogFrame.width() << "x"
        << dialogFrame.height() << ", window at " << windowFrame.x() << "," << windowFrame.y() << " "
        << windowFrame.width() << "x" << windowFrame.height();
}

TEST_F(ChooseUpdateFile, CancelGivesNothingAndStaysInTheFolder)
{
    ModalAnswer answer([](QWidget* modal) { modal->close(); });
    EXPECT_FALSE(window.chooseUpdateFile().has_value());
    EXPECT_TRUE(answer.answered());
    EXPECT_EQ(QDir::currentPath(), startFolder);
}

// --- Fitting the screen --------------------------------------------------

struct FitCase {
    const char* name;
    QRect inside;
    QMargins frame;
    QSize minimum;
    QRect available;
    QRect fitted;
};

TEST(WindowFit, TheWholeFrameLiesOnTheAvailableArea)
{
    const QMargins frame(4, 25, 4, 4);  // a title bar and thin borders
    const QRect screen(0, 0, 640, 480);
    const QRect panelled(0, 24, 640, 456);  // a panel along the top
    const QSize small(200, 150);
    const FitCase cases[] = {
        // The frame exactly as large as the area, one pixel larger, one smaller.
        {"exactly", QRect(4, 25, 632, 451), frame, small, screen, QRect(4, 25, 632, 451)},
        {"one too wide", QRect(4, 25, 633, 451), frame, small, screen, QRect(4, 25, 632, 451)},
        {"one too high", QRect(4, 25, 632, 452), frame, small, screen, QRect(4, 25, 632, 451)},
        {"one smaller", QRect(4, 25, 631, 450), frame, small, screen, QRect(4, 25, 631, 450)},
        // The default size on a 640 x 480 screen: smaller by the frame.
        {"default size", QRect(4, 25, 640, 480), frame, small, screen, QRect(4, 25, 632, 451)},
        {"below a panel", QRect(4, 25, 640, 480), frame, small, panelled, QRect(4, 49, 632, 427)},
        // Sticking out at each side: moved in, its size kept.
        {"off the left", QRect(-50, 100, 300, 200), frame, small, screen, QRect(4, 100, 300, 200)},
        {"off the top", QRect(50, 10, 300, 200), frame, small, screen, QRect(50, 25, 300, 200)},
        {"off the right", QRect(400, 100, 300, 200), frame, small, screen, QRect(336, 100, 300, 200)},
        {"off the bottom", QRect(50, 300, 300, 200), frame, small, screen, QRect(50, 276, 300, 200)},
        {"right at the edge", QRect(336, 276, 300, 200), frame, small, screen, QRect(336, 276, 300, 200)},
        // A screen offset from the origin, as a second screen is.
        {"second screen", QRect(2000, 900, 640, 480), frame, small, QRect(1920, 0, 640, 480),
         QRect(1924, 25, 632, 451)},
        // Without a frame (none known yet) only the inside must fit.
        {"no frame", QRect(0, 0, 640, 480), QMargins(), small, screen, QRect(0, 0, 640, 480)},
        // Too large even at its minimum: the minimum, top left on the area.
        {"minimum too large", QRect(100, 100, 800, 600), frame, QSize(700, 500), screen,
         QRect(4, 25, 700, 500)},
        {"minimum exactly fits", QRect(100, 100, 800, 600), frame, QSize(632, 451), screen,
         QRect(4, 25, 632, 451)},
    };
    for (const FitCase& c : cases)
        EXPECT_EQ(fitInside(c.inside, c.frame, c.minimum, c.available), c.fitted) << c.name;
}

// Run on the default screen and again (CTest's gui.screen-640x480) on a
// 640 x 480 one, with the window's frame and without one: the whole window,
// frame and status bar included, is on the screen.
TEST(SmallScreen, WholeWindowFitsTheAvailableArea)
{
    QtEventLoop loop;
    MainWindow window(loop);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect available = window.screen()->availableGeometry();
    const auto fits = [&] { return available.contains(window.frameGeometry()); };
    (void)QTest::qWaitFor(fits, 2000);
    EXPECT_TRUE(fits()) << "frame " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
                        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on "
                        << available.width() << "x" << available.height();
    const QRect bar(window.statusBar()->mapToGlobal(QPoint(0, 0)), window.statusBar()->size());
    EXPECT_TRUE(available.contains(bar));
    // As large as it was made where that fits, else as large as fits.
    const QSize frameExtra = window.frameGeometry().size() - window.size();
    const QSize expected = QSize(640, 480).boundedTo(available.size() - frameExtra);
    EXPECT_EQ(window.size(), expected);

    // Once placed, a move of the operator's is not undone, even one that
    // puts part of the window off the screen.
    window.move(available.topLeft() + QPoint(-40, 30));
    QApplication::processEvents();
    EXPECT_LT(window.frameGeometry().left(), available.left());
}

}  // namespace
}  // namespace orvane::gui
