// The window's boxes with their reason: the fixed text stays as it is, the
// reason the log gave is the box's second text, wrapped and never cut; and
// the window stays live while the radio's name is looked up from a name
// server that never answers, the run failing at the time limit with that
// reason in its box.

#include "app/gui/GuiProgram.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/MainWindow.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/ReasonBox.h"
#include "links/LinkTexts.h"
#include "links/RadioLink.h"
#include "links/ethernet/NameLookup.h"
#include "support/ModalAnswer.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextLayout>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvane::gui {
namespace {

using test::ModalAnswer;

constexpr QChar ZeroWidthSpace(0x200B);
// A serial number is a word no line holds: nothing in it lets a line break.
const std::string LongReason =
    "/dev/serial/by-id/usb-Halvex_Cable_A7F3K2L9Q4W8E1R5T6Y0U3I9O2P7A5S8D1F4G6H0J2K5L8Z3X6C9V1B4N7M0-port0: "
    "in "
    "use by "
    "orvane-flash-cli (pid 4242): end it, or wait until its run ends; then start the run again";

const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

QString withoutBreaks(QString text) { return text.remove(ZeroWidthSpace); }

// What a box showed, read while it was open.
struct ShownBox {
    QString caption;
    QString text;
    QString reason;  // the second text, break chances taken out
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool wrapped = false;  // every line of the second text fits the label's width
    qint64 openedAtMs = -1;
};

// The lines the label's text falls into at its width, as the label wraps it:
// each fits, or the text is cut at the label's edge.
bool everyLineFits(const QLabel& label, const QString& text)
{
    QTextLayout layout(text, label.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const qreal width = label.contentsRect().width();
    layout.beginLayout();
    bool fits = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (line.naturalTextWidth() > width + 0.5) fits = false;
    }
    layout.endLayout();
    return fits;
}

// Answers the next message box with OK after reading it.
ModalAnswer readBox(ShownBox& shown, const QElapsedTimer* clock = nullptr, int limitMs = 5000)
{
    return ModalAnswer(
        [&shown, clock](QWidget* modal) {
            auto* box = static_cast<QMessageBox*>(modal);
            shown.caption = box->windowTitle();
            shown.text = box->text();
            shown.reason = withoutBreaks(box->informativeText());
            shown.icon = box->icon();
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
                label != nullptr && label->isVisible())
                shown.wrapped = label->wordWrap() && everyLineFits(*label, label->text());
            if (clock != nullptr) shown.openedAtMs = clock->elapsed();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->close();
        },
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; }, limitMs);
}

void waitFor(const ModalAnswer& answer, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!answer.answered() && !answer.timedOut() && clock.elapsed() < limitMs) QTest::qWait(5);
}

TEST(ReasonBox, LongWordsGetBreakChancesAndNothingElseChanges)
{
    const std::string shortWords = "radio address radio-7.example: the name does not resolve";
    EXPECT_EQ(breakableReason(shortWords), QString::fromStdString(shortWords));
    // 24 characters stay whole; 25 get a chance after each but the last.
    const std::string word24(24, 'x');
    const std::string word25(25, 'y');
    EXPECT_EQ(breakableReason(word24 + " a"), QString::fromStdString(word24 + " a"));
    const QString broken = breakableReason("a " + word25);
    EXPECT_EQ(broken.count(ZeroWidthSpace), 24);
    EXPECT_FALSE(broken.endsWith(ZeroWidthSpace));
    EXPECT_EQ(withoutBreaks(broken), QString::fromStdString("a " + word25));
    // Characters outside the basic plane are never split between their halves.
    const std::string wide = "\xF0\x9F\x93\xBB" + std::string(30, 'z') + "\xF0\x9F\x93\xBB";
    const QString keptWhole = breakableReason(wide);
    EXPECT_EQ(withoutBreaks(keptWhole), QString::fromStdString(wide));
    for (qsizetype i = 0; i + 1 < keptWhole.size(); ++i)
        if (keptWhole.at(i).isHighSurrogate()) {
            EXPECT_TRUE(keptWhole.at(i + 1).isLowSurrogate()) << i;
        }
}

TEST(ReasonBox, TheWindowsBoxesKeepTheirTextAndShowTheReasonWrappedWhole)
{
    // Without break chances the long path runs past the label's edge: the
    // fault the box must not have.
    {
        QLabel label(QString::fromStdString(LongReason));
        label.setWordWrap(true);
        label.resize(300, 200);
        ASSERT_FALSE(everyLineFits(label, label.text()));
    }
    QtEventLoop loop;
    MainWindow window(loop);
    window.show();
    struct Case {
        const char* what;
        std::function<void()> show;
        QString caption;
        QString text;
        QMessageBox::Icon icon;
        std::string reason;
    };
    const Case cases[] = {
        {"message with a reason",
         [&] {
             window.showMessageWithReason(texts::PortNotAvailable, texts::PortNotAvailableCaption,
                                          LongReason);
         },
         "I CAN'T", "That PORT is not available ", QMessageBox::NoIcon, LongReason},
        {"alert with a reason", [&] { window.showAlertWithReason(texts::SocketError, LongReason); },
         MainWindow::applicationName(), "Windows Socket Error occurred", QMessageBox::Warning, LongReason},
        {"message without one", [&] { window.showMessage("Unable to open file", ""); },
         MainWindow::applicationName(), "Unable to open file", QMessageBox::NoIcon, ""},
        {"alert without one", [&] { window.showAlert(texts::SocketError); }, MainWindow::applicationName(),
         "Windows Socket Error occurred", QMessageBox::Warning, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownBox shown;
        ModalAnswer answer = readBox(shown);
        c.show();
        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(shown.caption, c.caption);
        EXPECT_EQ(shown.text, c.text);  // byte for byte, the trailing blank included
        EXPECT_EQ(shown.icon, c.icon);
        EXPECT_EQ(shown.reason, QString::fromStdString(c.reason));
        if (!c.reason.empty()) {
            EXPECT_TRUE(shown.wrapped);
        }
    }
}

TEST(ReasonBox, AMissingSerialPortShowsItsBoxWithTheReasonTheLogGave)
{
    const QString startFolder = QDir::currentPath();
    test::TempDir temp;
    QtEventLoop loop;
    {
        GuiProgram program(loop, temp.file("update.ini"));
        program.settings().serialActive = true;
        program.settings().ethernetActive = false;
        program.settings().comPort = temp.file("no-such-port");
        const std::string file = temp.write("720-fw.ruf", File720);
        ModalAnswer fileAnswer(
            [&](QWidget* modal) {
                auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (name == nullptr) return modal->close(), void();
                name->selectAll();
                name->insert(QString::fromStdString(file));
                QTest::keyClick(name, Qt::Key_Return);
            },
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        ShownBox shown;
        ModalAnswer boxAnswer = readBox(shown);
        program.window().runCommand(UpdateCommand);
        waitFor(boxAnswer, 5000);
        ASSERT_TRUE(boxAnswer.answered());
        EXPECT_EQ(shown.text, "That PORT is not available ");
        const std::string& reason = program.radioLink()->portProblem();
        ASSERT_FALSE(reason.empty());
        EXPECT_EQ(shown.reason, QString::fromStdString(reason));
        EXPECT_NE(program.window().logText().find(" " + reason + "\r\n"), std::string::npos);
    }
    QDir::setCurrent(startFolder);
}

// --- A name server that never answers ---------------------------------------

constexpr const char* InsideVariable = "ORVANE_TEST_SILENT_NAME_SERVER";
constexpr int LookupLimitMs = 2000;
const std::string RadioName = "radio-bench-7.example";

// Names are looked up only in files and DNS here; another source (a
// resolver service) would answer from outside the test's namespace.
std::string otherNameSource()
{
    std::ifstream nsswitch("/etc/nsswitch.conf");
    std::string line;
    std::string sources;
    while (std::getline(nsswitch, line))
        if (line.rfind("hosts:", 0) == 0) sources = line.substr(6);
    std::istringstream words(sources);
    for (std::string source; words >> source;)
        if (source != "files" && source != "dns") return source;
    return {};
}

// Inside a network and mount namespace of the test's own, where the system's
// resolver asks 127.0.0.1 and a socket there reads every query and answers
// none.
void windowStaysLiveWhileTheNameServerIsSilent()
{
    const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(dns, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(dns, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    std::atomic<int> queries{0};
    std::atomic<bool> stop{false};
    std::thread silent([&] {
        while (!stop) {
            pollfd p{dns, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[512];
            if (::recv(dns, buffer, sizeof buffer, 0) > 0) ++queries;
        }
    });

    const QString startFolder = QDir::currentPath();
    test::TempDir temp;
    QtEventLoop loop;
    {
        GuiProgram program(loop, temp.file("update.ini"));
        program.settings().serialActive = false;
        program.settings().ethernetActive = true;
        program.settings().ipAddress = RadioName;
        program.settings().udpPort = 49152;
        program.radioLink()->setLockRoot(temp.path());
        program.radioLink()->nameLookup().setLimitMs(LookupLimitMs);
        MainWindow& window = program.window();
        window.show();

        // The window's life meanwhile: a repeating timer, and a repaint asked at each tick.
        int ticks = 0;
        int paints = 0;
        struct PaintCounter : QObject {
            int* paints;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint) ++*paints;
                return false;
            }
        } counter;
        counter.paints = &paints;
        window.logPane()->viewport()->installEventFilter(&counter);
        QTimer heartbeat;
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            ++ticks;
            window.logPane()->viewport()->update();
        });
        heartbeat.start(50);

        const std::string file = temp.write("720-fw.ruf", File720);
        ModalAnswer fileAnswer(
            [&](QWidget* modal) {
                auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (name == nullptr) return modal->close(), void();
                name->selectAll();
                name->insert(QString::fromStdString(file));
                QTest::keyClick(name, Qt::Key_Return);
            },
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        QElapsedTimer clock;
        ShownBox shown;
        ModalAnswer boxAnswer = readBox(shown, &clock, LookupLimitMs + 10000);
        window.runCommand(UpdateCommand);
        clock.start();  // the command returned: the lookup runs from here
        EXPECT_TRUE(program.engine().startPending());
        int ticksAtStart = ticks;
        int paintsAtStart = paints;
        waitFor(boxAnswer, LookupLimitMs + 10000);
        ASSERT_TRUE(boxAnswer.answered()) << window.logText();

        // The window lived through the wait: half a tick per 50 ms at least.
        const qint64 waited = shown.openedAtMs;
        EXPECT_GE(ticks - ticksAtStart, LookupLimitMs / 100) << "ticks " << ticks - ticksAtStart;
        EXPECT_GE(paints - paintsAtStart, LookupLimitMs / 100) << "paints " << paints - paintsAtStart;
        // The run failed at the limit, not at the resolver's own time-out.
        EXPECT_GE(waited, LookupLimitMs - 100);
        EXPECT_LT(waited, LookupLimitMs + 5000);
        EXPECT_GE(queries.load(), 1) << "the resolver never asked the silent name server";
        EXPECT_EQ(shown.text, "Windows Socket Error occurred");
        EXPECT_EQ(shown.reason, QString::fromStdString(lookupTimedOutText(RadioName, LookupLimitMs)));
        EXPECT_TRUE(shown.wrapped);
        EXPECT_FALSE(program.engine().startPending());
        EXPECT_EQ(program.engine().outcome(), RunOutcome::CouldNotStart);

        // A second run waits again, and the program ends while it does: the
        // answer that never comes finds nothing.
        ModalAnswer secondFile(
            [&](QWidget* modal) {
                auto* name = modal->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                if (name == nullptr) return modal->close(), void();
                name->selectAll();
                name->insert(QString::fromStdString(file));
                QTest::keyClick(name, Qt::Key_Return);
            },
            [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        window.runCommand(UpdateCommand);
        EXPECT_TRUE(program.engine().startPending());
    }
    QTest::qWait(LookupLimitMs + 200);  // past the limit the ended program would have had
    QDir::setCurrent(startFolder);
    stop = true;
    silent.join();
    ::close(dns);
}

TEST(NameLookupInTheWindow, TheWindowStaysLiveWhileTheNameServerIsSilentAndTheRunFailsAtTheLimit)
{
    if (std::getenv(InsideVariable) != nullptr) {
        windowStaysLiveWhileTheNameServerIsSilent();
        return;
    }
    if (const std::string other = otherNameSource(); !other.empty())
        GTEST_SKIP() << "names are looked up also through " << other << ", which may leave the namespace";
    if (::geteuid() != 0) GTEST_SKIP() << "making network and mount namespaces needs root";
    if (::access("/etc/resolv.conf", F_OK) != 0)
        GTEST_SKIP() << "no /etc/resolv.conf to put the test's own over";

    test::TempDir temp;
    // One try with a long wait of its own: the window's limit ends the wait.
    const std::string resolv =
        temp.write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    const std::string filter = "--gtest_filter=NameLookupInTheWindow."
                               "TheWindowStaysLiveWhileTheNameServerIsSilentAndTheRunFailsAtTheLimit";
    const std::string output = temp.file("inside.txt");
    // Exit 77 from the shell: the namespaces or the mount could not be made.
    const std::string script =
        "mount --bind \"$1\" /etc/resolv.conf || exit 77; ip link set lo up || exit 77; "
        "exec \"$2\" \"$3\"";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::setenv(InsideVariable, "1", 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execlp("unshare", "unshare", "--net", "--mount", "--", "sh", "-c", script.c_str(), "sh",
                 resolv.c_str(), self, filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(78);
    }
    // Bounded: the limit, the program's start and generous room.
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && clock.elapsed() < 60000)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the test inside the namespace did not end within 60 s";
    }
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status)) << said;
    if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78 || said.rfind("unshare: ", 0) == 0)
        GTEST_SKIP() << "no namespace of the test's own could be made: " << said;
    EXPECT_EQ(WEXITSTATUS(status), 0) << said;
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
}

}  // namespace
}  // namespace orvane::gui
