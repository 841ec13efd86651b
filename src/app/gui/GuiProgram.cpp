#include "app/gui/GuiProgram.h"

#include "app/settings/SettingsFile.h"
#include "app/settings/SetupDialog.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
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

    MainWindowHooks& hooks = window_->hooks();
    hooks.runUpdate = [&engine] { engine.runUpdate(); };
    hooks.runVerify = [&engine] { engine.runVerify(); };
    hooks.onTimer = [&engine](int timerId) { engine.onTimer(timerId); };
    hooks.pumpNextLine = [&engine] { (void)engine.pumpNextLine(); };
    hooks.closeCommsLog = [&engine] { engine.closeCommsLog(); };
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
