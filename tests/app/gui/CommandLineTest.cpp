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
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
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
            EXPECT_EQ(done.out.rfind(
                          "usage: orvane-flash [--settings-folder[=FOLDER]] [QT-OPTION]... [ARGUMENT]\n", 0),
                      0u)
                << done.out;
            for (const char* part :
                 {"--version", "any text other than blanks", "-platform NAME", "--settings-folder",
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
    bool switchesOff;  // the argument switches checking off for this start
};

// Starts the window program in folder with args and ends it by SIGTERM, as a
// session ends, once its signal handlers are in place.
Finished runUntilTerminated(const std::string& folder, const std::vector<std::string>& args,
                            QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
{
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess child;
    start(child, folder, args, env);
    if (!child.waitForStarted(ChildLimitMs)) return {};
    const QDeadlineTimer deadline(ChildLimitMs);
    while (!catchesSigterm(child.processId()) && child.state() == QProcess::Running && !deadline.hasExpired())
        QTest::qWait(10);
    EXPECT_TRUE(catchesSigterm(child.processId()));
    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    return finish(child);
}

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class ArgumentRule : public testing::TestWithParam<RuleCase> {};

// Qt takes its own options out before the program looks: only what is left,
// and not blank, switches error checking off, for this start only: standard
// error says so, and update.ini keeps what it held.
TEST_P(ArgumentRule, OnlyANonBlankArgumentLeftByQtCountsAndIsNotSaved)
{
    const RuleCase& c = GetParam();
    test::TempDir folder;
    const std::string ini = folder.file("update.ini");
    ASSERT_EQ(saveSettings(Settings{}, 0, ini), 0);

    const Finished done = runUntilTerminated(folder.path(), c.args);

    ASSERT_TRUE(done.exitedNormally) << done.err;
    EXPECT_EQ(done.exitCode, 128 + SIGTERM) << done.err;
    EXPECT_EQ(done.err.find("switches off checking the radio's answers for this start") != std::string::npos,
              c.switchesOff)
        << done.err;
    Settings settings;
    int ignoreErrors = -1;
    ASSERT_EQ(loadSettings(settings, ignoreErrors, ini), 0);
    EXPECT_EQ(ignoreErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentRule,
                         testing::Values(RuleCase{"None", {}, false},
                                         RuleCase{"QtOptionsOnly", {"-style", "fusion", "-reverse"}, false},
                                         RuleCase{"QtOptionsWithDoubleDash", {"--style", "fusion"}, false},
                                         RuleCase{"PlatformOption", {"-platform", "offscreen"}, false},
                                         RuleCase{"Blank", {" "}, false},
                                         RuleCase{"SettingsFolderOption", {"--settings-folder=."}, false},
                                         RuleCase{"QtOptionsAndALetter", {"-style", "fusion", "x"}, true},
                                         RuleCase{"UnknownOption", {"-h"}, true}),
                         [](const testing::TestParamInfo<RuleCase>& info) {
                             return std::string(info.param.name);
                         });

// The desktop entry's start: update.ini goes into a folder of the program's
// own under the XDG config home, made private on the first start; the
// working folder (the home folder, from a menu) gets nothing.
TEST(SettingsFolder, DesktopStartKeepsUpdateIniInItsOwnFolder)
{
    struct Case {
        const char* name;
        bool xdgSet;
        std::string option;  // after the folder's root is known
    } const cases[] = {
        {"XDG_CONFIG_HOME", true, "--settings-folder"},
        {"HOME/.config", false, "--settings-folder"},
        {"named folder", false, "--settings-folder=<root>/named/deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir home;
        test::TempDir work;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path()));
        if (c.xdgSet)
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home.file("xdg")));
        else
            env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        std::string option = c.option;
        if (const auto at = option.find("<root>"); at != std::string::npos)
            option.replace(at, 6, home.path());
        const std::string expectedFolder = c.xdgSet                        ? home.file("xdg/orvane-flash")
                                           : option == "--settings-folder" ? home.file(".config/orvane-flash")
                                                                           : home.file("named/deeper");

        const Finished done = runUntilTerminated(work.path(), {option}, env);

        ASSERT_TRUE(done.exitedNormally) << done.err;
        EXPECT_EQ(done.err.find("switches off"), std::string::npos) << done.err;
        const std::string ini = expectedFolder + "/update.ini";
        Settings settings;
        int ignoreErrors = -1;
        ASSERT_TRUE(std::filesystem::is_regular_file(ini)) << ini;
        ASSERT_EQ(loadSettings(settings, ignoreErrors, ini), 0);
        EXPECT_EQ(ignoreErrors, 0);
        EXPECT_EQ(std::filesystem::status(expectedFolder).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
        EXPECT_TRUE(filesIn(work.path()).empty());
    }
}

// Taken out of argv before Qt sees it: never the argument, never Qt's.
TEST(SettingsFolder, OptionIsTakenOutOfTheCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> folder;
        std::vector<std::string> left;
    } const cases[] = {
        {{"orvane-flash"}, std::nullopt, {"orvane-flash"}},
        {{"orvane-flash", "--settings-folder"}, "", {"orvane-flash"}},
        {{"orvane-flash", "--settings-folder=/a b"}, "/a b", {"orvane-flash"}},
        {{"orvane-flash", "--settings-folder="}, "", {"orvane-flash"}},
        {{"orvane-flash", "x", "--settings-folder=/a", "-reverse"}, "/a", {"orvane-flash", "x", "-reverse"}},
        {{"orvane-flash", "--settings-folder=/a", "--settings-folder=/b"}, "/b", {"orvane-flash"}},
        // Not the option: a longer name, one dash, the value of a Qt option.
        {{"orvane-flash", "--settings-folders"}, std::nullopt, {"orvane-flash", "--settings-folders"}},
        {{"orvane-flash", "-settings-folder"}, std::nullopt, {"orvane-flash", "-settings-folder"}},
        {{"orvane-flash", "-qwindowtitle", "--settings-folder"},
         std::nullopt,
         {"orvane-flash", "-qwindowtitle", "--settings-folder"}},
        {{"orvane-flash", "-style"}, std::nullopt, {"orvane-flash", "-style"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (std::string& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        int argc = static_cast<int>(c.args.size());
        const std::optional<std::string> folder = takeSettingsFolder(argc, argv.data());
        std::string line;
        for (const std::string& arg : c.args) line += arg + " ";
        EXPECT_EQ(folder, c.folder) << line;
        std::vector<std::string> left(argv.begin(), argv.begin() + argc);
        EXPECT_EQ(left, c.left) << line;
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr) << line;
    }
}

TEST(SettingsFolder, XdgFolderFollowsTheBaseDirectoryRules)
{
    EXPECT_EQ(xdgSettingsFolder("/x/cfg", "/home/u"), "/x/cfg/orvane-flash");
    EXPECT_EQ(xdgSettingsFolder(nullptr, "/home/u"), "/home/u/.config/orvane-flash");
    EXPECT_EQ(xdgSettingsFolder("", "/home/u"), "/home/u/.config/orvane-flash");
    EXPECT_EQ(xdgSettingsFolder("relative/cfg", "/home/u"), "/home/u/.config/orvane-flash");
    EXPECT_EQ(xdgSettingsFolder(nullptr, nullptr), "");
    EXPECT_EQ(xdgSettingsFolder(nullptr, "relative"), "");
}

TEST(SettingsFolder, MadeWithItsParentsPrivateAndKeptWhenThere)
{
    test::TempDir root;
    const std::string folder = root.file("a/b/orvane-flash");
    ASSERT_EQ(makeSettingsFolder(folder + "/"), 0);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // There already, with a mode of the user's choosing: kept as it is.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                             std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec);
    EXPECT_EQ(makeSettingsFolder(folder), 0);
    EXPECT_NE(std::filesystem::status(folder).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
    // A regular file in the way, as the folder or as a parent: fails for root too.
    test::writeFile(root.file("plain"), "");
    EXPECT_EQ(makeSettingsFolder(root.file("plain")), ENOTDIR);
    EXPECT_EQ(makeSettingsFolder(root.file("plain/orvane-flash")), ENOTDIR);
}

}  // namespace
}  // namespace orvane::gui
