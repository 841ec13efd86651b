// The window program's command line, run as the operator runs it: the built
// orvane-flash as a child process in a folder of the test's own.

#include "app/gui/GuiProgram.h"
#include "app/settings/SettingsFile.h"
#include "core/Settings.h"
#include "support/TempDir.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orvane::gui {
namespace {

constexpr int ChildLimitMs = 30000;

struct Finished {
    int exitCode = -1;
    bool exitedNormally = false;
    std::string out;
    std::string err;
};

// The environment of a child that must not open a window: a platform that
// does not exist, so starting Qt's window system would end it with an error.
QProcessEnvironment withoutDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    return env;
}

void start(QProcess& child, const std::string& folder, const std::vector<std::string>& args,
           const QProcessEnvironment& env)
{
    QStringList arguments;
    for (const std::string& arg : args) arguments << QString::fromStdString(arg);
    child.setWorkingDirectory(QString::fromStdString(folder));
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(ORVANE_FLASH_PROGRAM), arguments);
}

Finished finish(QProcess& child)
{
    Finished result;
    if (!child.waitForFinished(ChildLimitMs)) {
        child.kill();
        child.waitForFinished(ChildLimitMs);
        return result;
    }
    result.exitedNormally = child.exitStatus() == QProcess::NormalExit;
    result.exitCode = child.exitCode();
    result.out = child.readAllStandardOutput().toStdString();
    result.err = child.readAllStandardError().toStdString();
    return result;
}

std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

struct RequestCase {
    const char* name;
    std::vector<std::string> args;
    bool help;  // the help text, else the version line
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class HelpAndVersion : public testing::TestWithParam<RequestCase> {};

// --help and --version print on standard output and end with 0; they need no
// display, open no window, and leave update.ini as it was, or absent.
TEST_P(HelpAndVersion, PrintAndLeaveUpdateIniAlone)
{
    const RequestCase& c = GetParam();
    // CR LF, a key the program would rewrite, no final line end: any write shows.
    const std::string iniBytes = "[SERIAL INTERFACE]\r\nSTOP ON ERRORS=0\r\nCOM PORT=COM7";
    for (const bool iniPresent : {true, false}) {
        SCOPED_TRACE(iniPresent ? "update.ini present" : "update.ini absent");
        test::TempDir folder;
        if (iniPresent) folder.write("update.ini", iniBytes);

        QProcess child;
        start(child, folder.path(), c.args, withoutDisplay());
        const Finished done = finish(child);

        ASSERT_TRUE(done.exitedNormally) << done.err;
        EXPECT_EQ(done.exitCode, 0) << done.err;
        EXPECT_EQ(done.err, "");
        if (c.help) {
            EXPECT_EQ(done.out.rfind("usage: orvane-flash [QT-OPTION]... [ARGUMENT]\n", 0), 0u) << done.out;
            for (const char* part : {"--version", "any text other than blanks", "-platform NAME",
                                     "-style NAME", "-reverse", "neither read nor write update.ini"}) {
                EXPECT_NE(done.out.find(part), std::string::npos) << part;
            }
        } else {
            EXPECT_EQ(
                done.out.rfind("orvane-flash (Halvex Orvane Flash Update Utility) Version 4.15, built ", 0),
                0u)
                << done.out;
            EXPECT_EQ(std::count(done.out.begin(), done.out.end(), '\n'), 1) << done.out;
        }
        if (iniPresent) {
            EXPECT_EQ(test::readFile(folder.file("update.ini")), iniBytes);
            EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"update.ini"});
        } else {
            EXPECT_TRUE(filesIn(folder.path()).empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HelpAndVersion,
    testing::Values(RequestCase{"Help", {"--help"}, true}, RequestCase{"Version", {"--version"}, false},
                    RequestCase{"HelpAfterQtOptions", {"-style", "fusion", "-reverse", "--help"}, true},
                    RequestCase{
                        "VersionAfterDoubleDashQtOption", {"--platform", "offscreen", "--version"}, false},
                    RequestCase{"HelpAfterAnArgument", {"x", "--help"}, true}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// Decided before Qt sees the command line, where Qt's own options are still in it.
TEST(CommandLineRequestTest, QtOptionValuesAreNotRequests)
{
    struct Case {
        std::vector<const char*> argv;
        CommandLineRequest request;
    } const cases[] = {
        {{"orvane-flash"}, CommandLineRequest::OpenWindow},
        {{"orvane-flash", "x"}, CommandLineRequest::OpenWindow},
        {{"orvane-flash", "-help"}, CommandLineRequest::OpenWindow},
        {{"orvane-flash", "--helpful"}, CommandLineRequest::OpenWindow},
        {{"orvane-flash", "-qwindowtitle", "--help"}, CommandLineRequest::OpenWindow},
        {{"orvane-flash", "--style", "--version"}, CommandLineRequest::OpenWindow},
        {{"orvane-flash", "-reverse", "--version"}, CommandLineRequest::Version},
        {{"orvane-flash", "-qwindowtitle", "--help", "--help"}, CommandLineRequest::Help},
        {{"orvane-flash", "--version", "--help"}, CommandLineRequest::Version},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const char* arg : c.argv) line += std::string(arg) + " ";
        EXPECT_EQ(commandLineRequest(static_cast<int>(c.argv.size()), c.argv.data()), c.request) << line;
    }
}

// The signal handlers are in place once SIGTERM is among the caught signals
// of the child (Linux's /proc); before that a signal would end it at once.
bool catchesSigterm(qint64 pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught >> (SIGTERM - 1)) & 1U;
    }
    return false;
}

struct RuleCase {
    const char* name;
    std::vector<std::string> args;
    int savedIgnoreErrors;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ArgumentRule : public testing::TestWithParam<RuleCase> {};

// Qt takes its own options out before the program looks: only what is left,
// and not blank, switches error checking off; the window writes what was in
// force to update.ini as the program ends (here by SIGTERM, as a session ends).
TEST_P(ArgumentRule, OnlyANonBlankArgumentLeftByQtCounts)
{
    const RuleCase& c = GetParam();
    test::TempDir folder;
    const std::string ini = folder.file("update.ini");
    ASSERT_EQ(saveSettings(Settings{}, 0, ini), 0);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    start(child, folder.path(), c.args, env);
    ASSERT_TRUE(child.waitForStarted(ChildLimitMs));
    const QDeadlineTimer deadline(ChildLimitMs);
    while (!catchesSigterm(child.processId()) && child.state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(10);
    ASSERT_TRUE(catchesSigterm(child.processId())) << child.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    const Finished done = finish(child);

    ASSERT_TRUE(done.exitedNormally) << done.err;
    EXPECT_EQ(done.exitCode, 128 + SIGTERM) << done.err;
    Settings settings;
    int ignoreErrors = -1;
    ASSERT_EQ(loadSettings(settings, ignoreErrors, ini), 0);
    EXPECT_EQ(ignoreErrors, c.savedIgnoreErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentRule,
    testing::Values(RuleCase{"None", {}, 0}, RuleCase{"QtOptionsOnly", {"-style", "fusion", "-reverse"}, 0},
                    RuleCase{"QtOptionsWithDoubleDash", {"--style", "fusion"}, 0},
                    RuleCase{"PlatformOption", {"-platform", "offscreen"}, 0}, RuleCase{"Blank", {" "}, 0},
                    RuleCase{"QtOptionsAndALetter", {"-style", "fusion", "x"}, 1},
                    RuleCase{"UnknownOption", {"-h"}, 1}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::gui
