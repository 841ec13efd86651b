#include "app/gui/GuiProgram.h"

#include "app/gui/AboutDialog.h"
#include "app/gui/GuiTexts.h"
#include "app/settings/SettingsFile.h"
#include "app/settings/SetupDialog.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace orvane::gui {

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
    engine.setIgnoreErrors(ignoreErrors);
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
    hooks.saveSettings = [this] {
        // Nothing to tell: the window is going and the program ends.
        (void)saveSettings(settings_, run().ignoreErrors, settingsPath_);
    };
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
    QCoreApplication::exit(128 + signalNumber);
}

void GuiProgram::openSetup()
{
    // The dialog edits a copy of the flag; the run takes what it leaves.
    int ignoreErrors = run().ignoreErrors;
    SetupDialog dialog(settings_, ignoreErrors, window_.get());
    dialog.exec();
    engine().setIgnoreErrors(ignoreErrors);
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

template <typename... Args>
std::string formatted(const char* format, Args... args)
{
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.pop_back();
    return text;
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
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr) {
            continue;
        }
        for (const char* c = argument; *c != '\0'; ++c) {
            if (std::strchr(" \t", *c) == nullptr) {
                return true;
            }
        }
    }
    return false;
}

void applyCommandLine(FlashEngine& engine, int argc, const char* const* argv)
{
    if (commandLineIgnoresErrors(argc, argv)) {
        engine.setIgnoreErrors(1);
    }
}

}  // namespace orvane::gui
