#include "app/gui/GuiProgram.h"

#include "app/RunResult.h"
#include "app/gui/AboutDialog.h"
#include "app/gui/GuiTexts.h"
#include "app/settings/SettingsFile.h"
#include "app/gui/SetupDialog.h"
#include "flashrun/RunTexts.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <fmt/printf.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <utility>

namespace orvane::gui {

namespace {

template <typename... Args>
std::string formatted(const char* format, Args... args)
{
    return fmt::sprintf(format, args...);
}

// The first argument with a non-blank character, if any.
const char* firstNonBlankArgument(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) continue;
        for (const char* c = argument; *c != '\0'; ++c)
            if (std::strchr(" \t", *c) == nullptr) return argument;
    }
    return nullptr;
}

}  // namespace

GuiProgram::GuiProgram(EventLoop& loop) : GuiProgram(loop, defaultSettingsPath()) {}

GuiProgram::GuiProgram(EventLoop& loop, std::string settingsPath, LinkOperations* link)
    : settingsPath_(std::move(settingsPath)), window_(std::make_unique<MainWindow>(loop))
{
    // A missing or unreadable update.ini gives the defaults; one that is
    // there but cannot be read is said, and is not written over at the end
    // (saving reads it again first and stops where it cannot).
    int ignoreErrors = 0;
    if (const int problem = loadSettings(settings_, ignoreErrors, settingsPath_); problem != 0) {
        const std::string text =
            settingsPath_ + ": " + settingsProblemWords(problem) + "; the defaults are used";
        window_->appendLog(" " + text + "\r\n");
        std::fprintf(stderr, "orvane-flash: %s\n", text.c_str());
    }

    if (link != nullptr)
        assembly_ = std::make_unique<RunAssembly>(*link, *window_, *window_, settings_, clock_);
    else
        assembly_ = std::make_unique<RunAssembly>(loop, *window_, *window_, settings_, clock_);
    FlashEngine& engine = assembly_->engine();
    savedIgnoreErrors_ = ignoreErrors;
    engine.setIgnoreErrors(ignoreErrors);
    if (ignoreErrors == 1) engine.setIgnoreNotice(formatted(SettingsFileIgnoreNotice, settingsPath_.c_str()));
    engine.setSparedFiles({{settingsPath_, "the settings file"}});
    window_->setRun(&engine.run());
    // The window stays live while the radio's name is looked up.
    if (RadioLink* own = assembly_->radioLink())
        own->lookUpNamesAside([&engine] { engine.linkOpenFinished(); });

    MainWindowHooks& hooks = window_->hooks();
    hooks.runUpdate = [&engine] { engine.runUpdate(); };
    hooks.runVerify = [&engine] { engine.runVerify(); };
    hooks.onTimer = [&engine](int timerId) { engine.onTimer(timerId); };
    hooks.pumpNextLine = [&engine] { (void)engine.pumpNextLine(); };
    hooks.closeCommsLog = [&engine] {
        engine.giveUpPendingStart();
        engine.closeCommsLog();
    };
    hooks.openSetup = [this] { openSetup(); };
    hooks.saveSettings = [this] { saveSettingsAtEnd(); };
    hooks.resultLine = [this] { return resultLine(); };
    window_->updateCommandStates();
}

GuiProgram::~GuiProgram()
{
    // The window writes update.ini as it goes, from the run record.
    window_.reset();
    assembly_.reset();
}

void GuiProgram::stopForSignal(int signalNumber)
{
    const std::string how =
        "stopped by signal " + std::to_string(signalNumber) + " (" + ::strsignal(signalNumber) + ")";
    engine().endTrace(how);
    stoppedBySignal_ = true;
    QCoreApplication::exit(128 + signalNumber);
}

void GuiProgram::openSetup()
{
    // The dialog edits a copy of the flag; it changes it only when the
    // operator changed the box, and that choice holds at later starts too.
    const int before = run().ignoreErrors;
    int ignoreErrors = before;
    SetupDialog dialog(settings_, ignoreErrors, window_.get());
    dialog.exec();
    if (ignoreErrors != before) {
        savedIgnoreErrors_ = ignoreErrors;
        engine().setIgnoreErrors(ignoreErrors);
        engine().setIgnoreNotice(SetupIgnoreNotice);
    }
    window_->updateCommandStates();
}

void GuiProgram::saveSettingsAtEnd()
{
    const int error = saveSettings(settings_, savedIgnoreErrors_, settingsPath_);
    if (error == 0) return;
    const std::string words = settingsProblemWords(error);
    std::fprintf(stderr, SettingsNotSavedError, settingsPath_.c_str(), words.c_str());
    if (stoppedBySignal_) return;
    // The window is going: the box stands on its own.
    QMessageBox box(
        QMessageBox::Warning, MainWindow::applicationName(),
        QString::fromLocal8Bit(formatted(SettingsNotSavedText, settingsPath_.c_str(), words.c_str())),
        QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::string GuiProgram::resultLine()
{
    const FlashRun& r = run();
    RunResultFacts facts;
    facts.outcome = engine().outcome();
    facts.mode = r.mode;
    facts.totalLines = r.totalDataLines;
    facts.linesProcessed = r.linesProcessed;
    facts.totalErrors = r.totalErrors;
    facts.seconds = clock_.utcMillis() / 1000 - static_cast<long long>(r.startTime);
    return runResultLine(facts);
}

void GuiProgram::applyCommandLine(int argc, const char* const* argv)
{
    const char* argument = firstNonBlankArgument(argc, argv);
    if (argument == nullptr) return;
    engine().setIgnoreErrors(1);
    std::fprintf(stderr, ArgumentIgnoresErrorsError, argument);
    std::error_code error;
    if (std::filesystem::exists(argument, error)) {
        // Most likely "open with" from a file manager: the operator must see
        // that the file was not opened and what the argument did instead.
        const std::string line = formatted(ArgumentNamesFileLog, argument);
        window_->appendLog(line);
        engine().setIgnoreNotice(texts::IgnoreSwitchNotice + line);
    } else {
        engine().setIgnoreNotice(texts::IgnoreSwitchNotice);
    }
    window_->updateCommandStates();
}

namespace {

// Qt's options that take the next argument as their value; Qt accepts them
// with one dash or two. "--help" after one of them is that option's value.
bool isQtOptionWithValue(std::string_view argument)
{
    if (argument.starts_with("--")) argument.remove_prefix(1);
    static constexpr std::string_view withValue[] = {
        "-platform",
        "-platformpluginpath",
        "-platformtheme",
        "-plugin",
        "-qwindowgeometry",
        "-geometry",
        "-qwindowtitle",
        "-title",
        "-qwindowicon",
        "-icon",
        "-session",
        "-style",
        "-stylesheet",
        "-display",
        "-name",
        "-visual",
    };
    return std::find(std::begin(withValue), std::end(withValue), argument) != std::end(withValue);
}

std::string programName(const char* argv0)
{
    const std::string_view path = argv0 != nullptr && *argv0 != '\0' ? argv0 : "orvane-flash";
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

CommandLineRequest commandLineRequest(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view argument = argv[i];
        if (isQtOptionWithValue(argument)) {
            ++i;
        } else if (argument == "--help") {
            return CommandLineRequest::Help;
        } else if (argument == "--version") {
            return CommandLineRequest::Version;
        }
    }
    return CommandLineRequest::OpenWindow;
}

std::string helpText(const char* argv0)
{
    const std::string name = programName(argv0);
    return formatted(HelpText, name.c_str(), name.c_str());
}

std::string versionText(const char* argv0) { return versionLine(programName(argv0)); }

bool commandLineIgnoresErrors(int argc, const char* const* argv)
{
    return firstNonBlankArgument(argc, argv) != nullptr;
}

std::optional<std::string> takeSettingsFolder(int& argc, char** argv)
{
    static constexpr std::string_view Option = "--settings-folder";
    std::optional<std::string> folder;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
        if (isQtOptionWithValue(argument) && i + 1 < argc) {
            // Its value is Qt's, whatever it reads like.
            argv[kept++] = argv[i++];
            argv[kept++] = argv[i];
            continue;
        }
        if (argument == Option) {
            folder = std::string();
        } else if (argument.starts_with(Option) && argument[Option.size()] == '=') {
            folder = std::string(argument.substr(Option.size() + 1));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return folder;
}

std::string xdgSettingsFolder(const char* xdgConfigHome, const char* home)
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the base-directory rules say.
    if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/')
        return std::string(xdgConfigHome) + "/orvane-flash";
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/orvane-flash";
    return {};
}

int makeSettingsFolder(const std::string& folder)
{
    std::string name = folder;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    const std::filesystem::path path(name);
    std::error_code error;
    if (path.has_parent_path() && path.parent_path() != path) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return error.value();
    }
    if (::mkdir(name.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
    return std::filesystem::is_directory(path, error) ? 0 : ENOTDIR;
}

}  // namespace orvane::gui
