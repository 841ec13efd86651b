#include "app/gui/GuiProgram.h"

#include "app/settings/SettingsFile.h"
#include "app/settings/SetupDialog.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <utility>

namespace orvane::gui {

GuiProgram::GuiProgram(EventLoop& loop)
    : GuiProgram(loop, defaultSettingsPath())
{
}

GuiProgram::GuiProgram(EventLoop& loop, std::string settingsPath)
    : settingsPath_(std::move(settingsPath))
    , window_(std::make_unique<MainWindow>(loop))
{
    window_->setRun(&unwiredRun_);
    // A missing or unreadable update.ini gives the defaults; one that is
    // there but cannot be read is said, and is not written over at the end
    // (saving reads it again first and stops where it cannot).
    if (const int problem = loadSettings(settings_, unwiredRun_.ignoreErrors, settingsPath_); problem != 0) {
        const std::string text = settingsPath_ + ": " + settingsProblemWords(problem) + "; the defaults are used";
        window_->appendLog(" " + text + "\r\n");
        std::fprintf(stderr, "orvane-flash: %s\n", text.c_str());
    }

    MainWindowHooks& hooks = window_->hooks();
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
    replies_.reset();
    engine_.reset();
}

FlashRun& GuiProgram::run() { return engine_ ? engine_->run() : unwiredRun_; }

DeliverySink& GuiProgram::wireApplication(LinkOperations& link)
{
    engine_ = std::make_unique<FlashEngine>(*window_, *window_, link, settings_, clock_);
    engine_->run().ignoreErrors = unwiredRun_.ignoreErrors;
    replies_ = std::make_unique<ReplyParser>(*engine_);
    window_->setRun(&engine_->run());

    FlashEngine& engine = *engine_;
    MainWindowHooks& hooks = window_->hooks();
    hooks.runUpdate = [&engine] { engine.runUpdate(); };
    hooks.runVerify = [&engine] { engine.runVerify(); };
    hooks.onTimer = [&engine](int timerId) { engine.onTimer(timerId); };
    hooks.pumpNextLine = [&engine] { (void)engine.pumpNextLine(); };
    hooks.closeCommsLog = [&engine] { engine.closeCommsLog(); };
    engine.setSparedFiles({{settingsPath_, "the settings file"}});
    return *replies_;
}

void GuiProgram::stopForSignal(int signalNumber)
{
    if (engine_) {
        const std::string how =
            "stopped by signal " + std::to_string(signalNumber) + " (" + ::strsignal(signalNumber) + ")";
        engine_->endTrace(how);
    }
    QCoreApplication::exit(128 + signalNumber);
}

void GuiProgram::openSetup()
{
    SetupDialog dialog(settings_, run().ignoreErrors, window_.get());
    dialog.exec();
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

void applyCommandLine(FlashRun& run, int argc, const char* const* argv)
{
    if (commandLineIgnoresErrors(argc, argv)) {
        run.ignoreErrors = 1;
    }
}

}  // namespace orvane::gui
