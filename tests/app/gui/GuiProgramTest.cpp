#include "app/gui/GuiProgram.h"
#include "app/gui/GuiTexts.h"
#include "app/gui/NoticeDialog.h"
#include "app/gui/QtEventLoop.h"
#include "app/gui/SignalCatcher.h"
#include "app/settings/SettingsFile.h"
#include "app/settings/SetupDialog.h"
#include "support/ModalAnswer.h"
#include "support/EngineHarness.h"
#include "support/TempDir.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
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

    const QString startFolder = QDir::currentPath();
    test::TempDir temp;
    QtEventLoop loop;
    test::FakeLink link;
};

TEST_F(GuiProgramTest, WithoutUpdateIniErrorsAreIgnoredAndVerifyIsGreyed)
{
    GuiProgram program(loop, iniPath());
    EXPECT_EQ(program.run().ignoreErrors, 1);
    EXPECT_FALSE(program.window().commandEnabled(VerifyCommand));
    EXPECT_TRUE(program.window().commandEnabled(UpdateCommand));
}

TEST_F(GuiProgramTest, WiringHandsTheLoadedFlagToTheEnginesRun)
{
    ASSERT_EQ(saveSettings(Settings{}, 0, iniPath()), 0);
    GuiProgram program(loop, iniPath(), &link);
    EXPECT_EQ(&program.run(), &program.engine().run());
    EXPECT_EQ(program.run().ignoreErrors, 0);
    EXPECT_EQ(program.run().commsLogEnabled, 1);
    EXPECT_TRUE(program.window().commandEnabled(VerifyCommand));
    program.engine().run().busy = 1;
    EXPECT_FALSE(program.window().commandEnabled(UpdateCommand));
}

TEST_F(GuiProgramTest, UpdateCommandStartsARunThroughTheEngine)
{
    GuiProgram program(loop, iniPath(), &link);
    ModalAnswer answer([](QWidget* modal) { modal->close(); });  // the operator cancels the file choice
    program.window().runCommand(UpdateCommand);
    EXPECT_EQ(answer.answeredType(), &QFileDialog::staticMetaObject);
    EXPECT_FALSE(program.window().showPicture());
    EXPECT_TRUE(program.window().logPane()->isVisibleTo(&program.window()));
    EXPECT_EQ(program.window().statusPaneText(2), QStringLiteral("Program Flash"));
    EXPECT_EQ(program.run().busy, 0);
}

TEST_F(GuiProgramTest, SetupCommandOpensTheSetupDialogAlsoDuringARun)
{
    GuiProgram program(loop, iniPath(), &link);
    program.engine().run().busy = 1;
    ModalAnswer answer([](QWidget* modal) { modal->close(); });
    program.window().commandAction(SetupCommand)->trigger();
    EXPECT_EQ(answer.answeredType(), &SetupDialog::staticMetaObject);
}

TEST_F(GuiProgramTest, EndingTheProgramWritesTheFlagInForce)
{
    ASSERT_EQ(saveSettings(Settings{}, 0, iniPath()), 0);
    {
        GuiProgram program(loop, iniPath(), &link);
        const char* argv[] = {"orvane-flash", "x"};
        applyCommandLine(program.engine(), 2, argv);
        EXPECT_EQ(program.run().ignoreErrors, 1);
        // Choosing a file moves the working directory; update.ini stays where it was.
        QDir::setCurrent(QDir::tempPath());
    }
    EXPECT_EQ(savedIgnoreErrors(), 1);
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
        {
            ::alarm(30);  // a blocking open would end the test program here
            GuiProgram program(loop, path, &link);
            ::alarm(0);
            EXPECT_NE(
                program.window().logText().find(" " + path + ": " + c.reason + "; the defaults are used\r\n"),
                std::string::npos)
                << program.window().logText();
            EXPECT_EQ(program.run().ignoreErrors, 1);
        }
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
        program.engine().run().busy = 1;
        program.engine().run().radioTouched = touched;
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
    program.engine().run().busy = 1;

    ASSERT_EQ(::raise(SIGHUP), 0);
    for (int i = 0; i < 100 && heard.empty(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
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

    test::EngineHarness h;
    h.engine.setIgnoreErrors(0);
    applyCommandLine(h.engine, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(h.engine.run().ignoreErrors, GetParam().ignoresErrors ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, CommandLineRule,
                         testing::Values(CommandLineCase{{"orvane-flash"}, false},
                                         CommandLineCase{{"orvane-flash", "x"}, true},
                                         CommandLineCase{{"orvane-flash", "0"}, true},
                                         CommandLineCase{{"orvane-flash", " "}, false},
                                         CommandLineCase{{"orvane-flash", "", "\t "}, false},
                                         CommandLineCase{{"orvane-flash", " ", " a "}, true}));

TEST(CommandLineRuleTest, KeepsAFlagFromUpdateIni)
{
    test::EngineHarness h;
    h.engine.setIgnoreErrors(2);
    const char* argv[] = {"orvane-flash"};
    applyCommandLine(h.engine, 1, argv);
    EXPECT_EQ(h.engine.run().ignoreErrors, 2);
}

}  // namespace
}  // namespace orvane::gui
