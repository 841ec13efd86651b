#include "app/gui/GuiProgram.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/SignalCatcher.h"
#include "app/settings/SettingsFile.h"
#include "app/gui/SetupDialog.h"
#include "flashrun/RunTexts.h"
#include "support/EngineStates.h"
#include "support/ModalAnswer.h"
#include "support/EngineHarness.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include <vector>

namespace orvane::gui {
namespace {

using test::ModalAnswer;

class GuiProgramTest : public testing::Test {
protected:
    ~GuiProgramTest() override { QDir::setCurrent(startFolder); }

    [[nodiscard]] std::string iniPath() const { return temp.file("update.ini"); }
    [[nodiscard]] int savedIgnoreErrors() const
    {
        Settings settings;
        int ignoreErrors = -1;
        (void)loadSettings(settings, ignoreErrors, iniPath());
        return ignoreErrors;
    }

    // Opens Setup through the menu and reads its "Stop On Errors" box as it
    // opened; Cancel closes it.
    static bool stopOnErrorsBoxAsShown(GuiProgram& program)
    {
        std::optional<bool> ticked;
        ModalAnswer answer([&](QWidget* modal) {
            if (auto* box = modal->findChild<QCheckBox*>(QStringLiteral("stopOnErrorsBox")))
                ticked = box->isChecked();
            modal->close();
        });
        program.window().runCommand(SetupCommand);
        EXPECT_TRUE(ticked.has_value());
        return ticked.value_or(false);
    }

    // Setup through the menu: the box clicked when clickBox, then OK.
    static void confirmSetup(GuiProgram& program, bool clickBox)
    {
        ModalAnswer answer([&](QWidget* modal) {
            if (clickBox) modal->findChild<QCheckBox*>(QStringLiteral("stopOnErrorsBox"))->click();
            modal->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
        });
        program.window().runCommand(SetupCommand);
        EXPECT_EQ(answer.answeredType(), &SetupDialog::staticMetaObject);
    }

    // An update run whose file is chosen but does not exist: the run's first
    // lines are written, then "Unable to open file" is answered.
    void runUpdateWithMissingFile(GuiProgram& program)
    {
        const QString missing = QString::fromStdString(temp.file("740-missing.ruf"));
        int boxes = 0;
        QTimer answering;
        QObject::connect(&answering, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            ++boxes;
            if (auto* files = qobject_cast<QFileDialog*>(modal)) {
                files->selectFile(missing);
                static_cast<QDialog*>(files)->accept();
            } else {
                modal->close();
            }
        });
        answering.start(5);
        program.window().runCommand(UpdateCommand);
        answering.stop();
        EXPECT_EQ(boxes, 2);  // the file dialog and "Unable to open file"
    }

    // stopForSignal asks the event loop to end; with no loop running, Qt
    // keeps the request and every later nested loop (a box) would end at
    // once. A main loop run to its end forgets it.
    static void forgetTheQuitRequest()
    {
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        (void)QCoreApplication::exec();
    }

    const QString startFolder = QDir::currentPath();
    test::TempDir temp;
    QtEventLoop loop;
    test::FakeLink link;
};

// Without update.ini the radio's answers are checked: Verify is there, the
// title has no suffix, Setup's box is ticked, and 0 is written at the end.
TEST_F(GuiProgramTest, WithoutUpdateIniAnswersAreCheckedAndZeroIsWritten)
{
    {
        GuiProgram program(loop, iniPath(), &link);
        EXPECT_EQ(program.run().ignoreErrors, 0);
        EXPECT_TRUE(program.window().commandEnabled(VerifyCommand));
        EXPECT_TRUE(program.window().commandEnabled(UpdateCommand));
        EXPECT_EQ(program.window().windowTitle(), QStringLiteral("Halvex Orvane Flash Update Utility"));
        EXPECT_EQ(stopOnErrorsBoxAsShown(program), true);
    }
    EXPECT_NE(test::readFile(iniPath()).find("[SERIAL INTERFACE]\nCOMPORT=COM1\nSTOP ON ERRORS=0\n"),
              std::string::npos)
        << test::readFile(iniPath());
}

// STOP ON ERRORS=1 from an earlier version still means unchecked: the box
// shows it unticked, the title says it, Verify is greyed, each run's first
// line names the file, and the file keeps 1.
TEST_F(GuiProgramTest, StopOnErrorsOneInTheFileIsShownAndNamedByTheRun)
{
    ASSERT_EQ(saveSettings(Settings{}, 1, iniPath()), 0);
    {
        GuiProgram program(loop, iniPath(), &link);
        EXPECT_EQ(program.run().ignoreErrors, 1);
        EXPECT_FALSE(program.window().commandEnabled(VerifyCommand));
        EXPECT_EQ(program.window().windowTitle(),
                  QStringLiteral("Halvex Orvane Flash Update Utility - answers not checked"));
        EXPECT_EQ(stopOnErrorsBoxAsShown(program), false);
        runUpdateWithMissingFile(program);
        EXPECT_EQ(program.window().logText().rfind("\r\n *** Detected STOP ON ERRORS=1 in " + iniPath() +
                                                       " to Ignore Radio Responses and Errors *** \r\n",
                                                   0),
                  0u)
            << program.window().logText();
    }
    EXPECT_EQ(savedIgnoreErrors(), 1);
}

TEST_F(GuiProgramTest, WiringHandsTheLoadedFlagToTheEnginesRun)
{
    ASSERT_EQ(saveSettings(Settings{}, 0, iniPath()), 0);
    GuiProgram program(loop, iniPath(), &link);
    EXPECT_EQ(&program.run(), &program.engine().run());
    EXPECT_EQ(program.run().ignoreErrors, 0);
    EXPECT_EQ(program.run().commsLogEnabled, 1);
    EXPECT_TRUE(program.window().commandEnabled(VerifyCommand));
    EngineStates::run(program.engine()).busy = true;
    EXPECT_FALSE(program.window().commandEnabled(UpdateCommand));
}

TEST_F(GuiProgramTest, UpdateCommandStartsARunThroughTheEngine)
{
    GuiProgram program(loop, iniPath(), &link);
    // The last run's radio and its DSP version.
    program.window().setStatus(1, "Model 740");
    program.window().setStatus(2, "DSP VERSION 1.234");
    ModalAnswer answer([](QWidget* modal) { modal->close(); });  // the operator cancels the file choice
    program.window().runCommand(UpdateCommand);
    EXPECT_EQ(answer.answeredType(), &QFileDialog::staticMetaObject);
    EXPECT_FALSE(program.window().showPicture());
    EXPECT_TRUE(program.window().logPane()->isVisibleTo(&program.window()));
    // No run goes on: neither the old radio nor the mode stays.
    EXPECT_EQ(program.window().statusPaneText(1), QString());
    EXPECT_EQ(program.window().statusPaneText(2), QString());
    EXPECT_EQ(program.run().busy, 0);
}

// A run whose file was chosen shows its mode, and no radio until one is identified.
TEST_F(GuiProgramTest, RunStartClearsTheRadioPaneAndShowsTheMode)
{
    GuiProgram program(loop, iniPath(), &link);
    program.window().setStatus(1, "Model 740");
    runUpdateWithMissingFile(program);
    EXPECT_EQ(program.window().statusPaneText(1), QString());
    EXPECT_EQ(program.window().statusPaneText(2), QStringLiteral("Program Flash"));
}

TEST_F(GuiProgramTest, SetupCommandOpensTheSetupDialogAlsoDuringARun)
{
    GuiProgram program(loop, iniPath(), &link);
    EngineStates::run(program.engine()).busy = true;
    ModalAnswer answer([](QWidget* modal) { modal->close(); });
    program.window().commandAction(SetupCommand)->trigger();
    EXPECT_EQ(answer.answeredType(), &SetupDialog::staticMetaObject);
}

// The argument switches checking off for its own start: the title says so,
// each run's first line is the command-line switch's, standard error says
// it, and update.ini keeps what it held.
TEST_F(GuiProgramTest, TheArgumentHoldsForItsStartOnly)
{
    for (const int stored : {0, 1, 2}) {
        SCOPED_TRACE(stored);
        ASSERT_EQ(saveSettings(Settings{}, stored, iniPath()), 0);
        {
            GuiProgram program(loop, iniPath(), &link);
            const char* argv[] = {"orvane-flash", "x"};
            testing::internal::CaptureStderr();
            program.applyCommandLine(2, argv);
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(err,
                      "orvane-flash: the argument \"x\" switches off checking the radio's answers for this "
                      "start\n");
            EXPECT_EQ(program.run().ignoreErrors, 1);
            EXPECT_FALSE(program.window().commandEnabled(VerifyCommand));
            EXPECT_TRUE(program.window().windowTitle().endsWith(QStringLiteral(" - answers not checked")));
            runUpdateWithMissingFile(program);
            EXPECT_EQ(program.window().logText().rfind(
                          texts::IgnoreSwitchNotice + std::string("\r\n Flash Rom"), 0),
                      0u)
                << program.window().logText();
            // Choosing a file moves the working directory; update.ini stays where it was.
            QDir::setCurrent(QDir::tempPath());
        }
        EXPECT_EQ(savedIgnoreErrors(), stored);
    }
}

// "Open with" from a file manager gives the file's name as the argument:
// the program opens no file that way, and says what the argument did.
TEST_F(GuiProgramTest, AnArgumentNamingAFileSaysItSwitchedCheckingOff)
{
    const std::string file = temp.file("740-sample.ruf");
    test::writeFile(file, ":00000001FF\n");
    GuiProgram program(loop, iniPath(), &link);
    const char* argv[] = {"orvane-flash", file.c_str()};
    testing::internal::CaptureStderr();
    program.applyCommandLine(2, argv);
    (void)testing::internal::GetCapturedStderr();
    const std::string said = " The argument \"" + file +
                             "\" names a file; the program opens no file given this way: the argument only "
                             "switched off checking the radio's answers for this start.\r\n";
    EXPECT_NE(program.window().logText().find(said), std::string::npos) << program.window().logText();
    runUpdateWithMissingFile(program);
    EXPECT_EQ(program.window().logText().rfind(texts::IgnoreSwitchNotice + said, 0), 0u)
        << program.window().logText();
}

// Setup changes the flag only when the operator changed the box, and that
// choice is written at the end, the run's first line then naming Setup.
TEST_F(GuiProgramTest, SetupChoiceHoldsAndAnUntouchedBoxKeepsTheCommandLinesSwitch)
{
    struct Case {
        const char* name;
        int stored;
        bool argument;
        bool clickBox;
        int inForce;
        int saved;
    } const cases[] = {
        {"untouched after the argument", 0, true, false, 1, 0},
        {"ticked after the argument", 0, true, true, 0, 0},
        {"unticked", 0, false, true, 1, 1},
        {"ticked from the file's 1", 1, false, true, 0, 0},
        {"untouched with the file's 2", 2, false, false, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(saveSettings(Settings{}, c.stored, iniPath()), 0);
        {
            GuiProgram program(loop, iniPath(), &link);
            if (c.argument) {
                const char* argv[] = {"orvane-flash", "x"};
                testing::internal::CaptureStderr();
                program.applyCommandLine(2, argv);
                (void)testing::internal::GetCapturedStderr();
            }
            confirmSetup(program, c.clickBox);
            EXPECT_EQ(program.run().ignoreErrors, c.inForce);
            EXPECT_EQ(program.window().windowTitle().endsWith(QStringLiteral(" - answers not checked")),
                      c.inForce == 1);
            if (c.clickBox && c.inForce == 1) {
                runUpdateWithMissingFile(program);
                EXPECT_EQ(
                    program.window().logText().rfind("\r\n *** Detected Setup Choice to Ignore Radio "
                                                     "Responses and Errors (Stop On Errors not ticked) *** "
                                                     "\r\n",
                                                     0),
                    0u)
                    << program.window().logText();
            }
        }
        EXPECT_EQ(savedIgnoreErrors(), c.saved);
    }
}

// A failed save of update.ini is said in a box and on standard error, with
// the path and the system's reason. The parent of the path is a regular
// file, so writing fails for root too.
TEST_F(GuiProgramTest, FailedSaveIsSaidInABoxAndOnStandardError)
{
    test::writeFile(temp.file("plain"), "");
    const std::string path = temp.file("plain") + "/update.ini";
    QString boxText;
    ModalAnswer answer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) boxText = box->text();
        modal->close();
    });
    testing::internal::CaptureStderr();
    {
        GuiProgram program(loop, path, &link);
        program.settings().comPort = "COM7";
    }  // the window goes and saves
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.answeredType(), &QMessageBox::staticMetaObject);
    EXPECT_EQ(boxText,
              QString::fromStdString("The settings could not be saved to " + path + ": Not a directory"));
    EXPECT_NE(err.find("orvane-flash: the settings could not be saved to " + path + ": Not a directory\n"),
              std::string::npos)
        << err;
}

// Ended by a signal (a session logging out), nobody may be there to answer
// a box: standard error alone says it.
TEST_F(GuiProgramTest, FailedSaveAfterASignalIsSaidOnStandardErrorOnly)
{
    test::writeFile(temp.file("plain"), "");
    const std::string path = temp.file("plain") + "/update.ini";
    ModalAnswer answer([](QWidget* modal) { modal->close(); }, {}, 500);
    testing::internal::CaptureStderr();
    {
        GuiProgram program(loop, path, &link);
        program.stopForSignal(SIGTERM);
        forgetTheQuitRequest();  // else any box would end at once, unseen
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answer.answered());
    EXPECT_NE(err.find("orvane-flash: the settings could not be saved to " + path + ": Not a directory\n"),
              std::string::npos)
        << err;
}

// An update.ini that is no file (a FIFO, a device behind a link) or too
// large to be one: the window still comes up at once with the defaults, says
// why in its log pane, and does not write over it at the end.
TEST_F(GuiProgramTest, SettingsFileThatCannotBeReadIsSaidAndKept)
{
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
        const char* reason;
    } const cases[] = {
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"link to /dev/zero", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"too large",
         [](const std::string& p) {
             ::close(::open(p.c_str(), O_WRONLY | O_CREAT, 0600));
             std::filesystem::resize_file(p, (1u << 20) + 1);
         },
         "larger than 1048576 bytes"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        const std::string path = folder.file("update.ini");
        c.plant(path);
        const auto before = std::filesystem::symlink_status(path);
        const auto sizeBefore =
            std::filesystem::is_regular_file(before) ? std::filesystem::file_size(path) : 0;
        // Settings that cannot be written back are said at the end as well.
        QString boxText;
        ModalAnswer answer([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) boxText = box->text();
            modal->close();
        });
        testing::internal::CaptureStderr();
        {
            ::alarm(30);  // a blocking open would end the test program here
            GuiProgram program(loop, path, &link);
            ::alarm(0);
            EXPECT_NE(
                program.window().logText().find(" " + path + ": " + c.reason + "; the defaults are used\r\n"),
                std::string::npos)
                << program.window().logText();
            EXPECT_EQ(program.run().ignoreErrors, 0);
        }
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(boxText,
                  QString::fromStdString("The settings could not be saved to " + path + ": " + c.reason));
        const auto after = std::filesystem::symlink_status(path);
        EXPECT_EQ(after.type(), before.type());
        if (std::filesystem::is_regular_file(after)) {
            EXPECT_EQ(std::filesystem::file_size(path), sizeBefore);
        }
    }
}

// The engine sounds the warning beep and then shows the notice, which has a
// sound of its own; the operator hears one beep, whether or not anything was
// written to the radio before the failure.
TEST_F(GuiProgramTest, CommunicationFailureIsHeardOnce)
{
    for (const bool touched : {true, false}) {
        SCOPED_TRACE(touched);
        GuiProgram program(loop, iniPath(), &link);
        int beeps = 0;
        int beepsWhenShown = -1;
        program.window().setBeep([&] { ++beeps; });
        EngineStates::run(program.engine()).busy = true;
        EngineStates::run(program.engine()).radioTouched = touched;
        std::optional<Notice> shown;
        ModalAnswer answer([&](QWidget* modal) {
            if (auto* notice = qobject_cast<NoticeDialog*>(modal)) shown = notice->notice();
            beepsWhenShown = beeps;
            modal->close();
        });
        program.engine().showCommFailureNotice();
        EXPECT_EQ(shown, touched ? Notice::CommFailure : Notice::RadioUnchanged);
        EXPECT_EQ(beepsWhenShown, 1);
        EXPECT_EQ(beeps, 1);
    }
}

// After a run, one line in the log pane says how it went; it is there while
// the notice is open and stays after it is closed, and it is the window's
// own: comms.txt does not get it.
TEST_F(GuiProgramTest, TheRunsResultStaysInTheLogAfterItsNotice)
{
    struct Case {
        const char* name;
        RunMode mode;
        int linesProcessed;
        int totalErrors;
        void (FlashEngine::*end)();
        std::string line;  // up to the seconds
    } const cases[] = {
        {"update succeeded", RunMode::Program, 4098, 0, &FlashEngine::showSuccessNotice,
         " Result: update succeeded, 4,098 lines, "},
        {"verify succeeded", RunMode::Verify, 4098, 0, &FlashEngine::showSuccessNotice,
         " Result: verify succeeded, 4,098 lines, "},
        {"update failed", RunMode::Program, 4098, 3, &FlashEngine::showFailureNotice,
         " Result: update failed: 3 errors counted, 4,098 lines, "},
        {"verify mismatch", RunMode::Verify, 4098, 1, &FlashEngine::showFailureNotice,
         " Result: verify failed: the radio's flash does not match the file, 1 error counted, 4,098 lines, "},
        {"radio stopped answering", RunMode::Program, 1234, 0, &FlashEngine::showCommFailureNotice,
         " Result: update failed: the radio stopped answering after 1,234 of 4,098 lines, "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        GuiProgram program(loop, folder.file("update.ini"), &link);
        program.window().setBeep([] {});
        const std::string trace = folder.file("comms.txt");
        ASSERT_TRUE(program.engine().commsLog().open(trace));
        FlashRun& run = EngineStates::run(program.engine());
        run.mode = c.mode;
        run.totalDataLines = 4098;
        run.linesProcessed = c.linesProcessed;
        run.totalErrors = c.totalErrors;
        run.startTime = std::time(nullptr) - 23;
        program.window().clearLog();
        program.window().appendLog(" Close File\r\n");
        std::string whileOpen;
        ModalAnswer answer([&](QWidget* modal) {
            whileOpen = program.window().logText();
            modal->close();
        });
        (program.engine().*c.end)();
        ASSERT_EQ(answer.answeredType(), &NoticeDialog::staticMetaObject);
        const std::string& log = program.window().logText();
        EXPECT_EQ(whileOpen, log);
        ASSERT_EQ(log.rfind(" Close File\r\n" + c.line, 0), 0u) << log;
        // The clock may have passed a second boundary since startTime was set.
        const std::string seconds = log.substr(std::string(" Close File\r\n").size() + c.line.size());
        EXPECT_TRUE(seconds == "23 s\r\n" || seconds == "24 s\r\n") << seconds;
        program.engine().closeCommsLog();
        EXPECT_EQ(test::readFile(trace).find("Result"), std::string::npos);
    }
}

// A signal reaches the main thread through the loop; the run in progress
// ends its trace with a line that names it.
TEST_F(GuiProgramTest, SignalEndsTheTraceWithALineNamingIt)
{
    GuiProgram program(loop, iniPath(), &link);
    std::vector<int> heard;
    SignalCatcher catcher([&](int signalNumber) {
        heard.push_back(signalNumber);
        program.stopForSignal(signalNumber);
    });
    ASSERT_TRUE(catcher.catching());
    const std::string trace = temp.file("comms.txt");
    ASSERT_TRUE(program.engine().commsLog().open(trace));
    EngineStates::run(program.engine()).busy = true;

    ASSERT_EQ(::raise(SIGHUP), 0);
    for (int i = 0; i < 100 && heard.empty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    forgetTheQuitRequest();
    EXPECT_EQ(heard, std::vector<int>{SIGHUP});
    EXPECT_FALSE(program.engine().commsLog().isOpen());
    const std::string text = test::readFile(trace);
    const std::string last = "[[RUN STOPPED stopped by signal 1 (Hangup)]]\r\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
}

struct CommandLineCase {
    std::vector<const char*> argv;
    bool ignoresErrors;
};

class CommandLineRule : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineRule, AnyNonBlankArgumentIgnoresErrors)
{
    const std::vector<const char*>& argv = GetParam().argv;
    EXPECT_EQ(commandLineIgnoresErrors(static_cast<int>(argv.size()), argv.data()), GetParam().ignoresErrors);

    QtEventLoop loop;
    test::FakeLink link;
    test::TempDir temp;
    GuiProgram program(loop, temp.file("update.ini"), &link);
    testing::internal::CaptureStderr();
    program.applyCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(program.run().ignoreErrors, GetParam().ignoresErrors ? 1 : 0);
    EXPECT_EQ(err.empty(), !GetParam().ignoresErrors) << err;
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineRule,
                         testing::Values(CommandLineCase{{"orvane-flash"}, false},
                                         CommandLineCase{{"orvane-flash", "x"}, true},
                                         CommandLineCase{{"orvane-flash", "0"}, true},
                                         CommandLineCase{{"orvane-flash", " "}, false},
                                         CommandLineCase{{"orvane-flash", "", "\t "}, false},
                                         CommandLineCase{{"orvane-flash", " ", " a "}, true}));

TEST_F(GuiProgramTest, NoArgumentKeepsAFlagFromUpdateIni)
{
    ASSERT_EQ(saveSettings(Settings{}, 2, iniPath()), 0);
    GuiProgram program(loop, iniPath(), &link);
    const char* argv[] = {"orvane-flash"};
    program.applyCommandLine(1, argv);
    EXPECT_EQ(program.run().ignoreErrors, 2);
}

}  // namespace
}  // namespace orvane::gui
