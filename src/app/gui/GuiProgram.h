#pragma once
// The program-wide objects of the GUI program and how they meet.
//
// Start-up, in order:
//
//     QApplication app(argc, argv);          // Qt takes its own options out of argv
//     applyDialogColours(app);
//     QtEventLoop loop;
//     GuiProgram program(loop);              // the main window; update.ini loaded
//     RadioLink link(loop, program.settings(), program.window());
//     link.attach(program.wireApplication(link), program.engine()->commsLog());
//     SignalCatcher signalCatcher([&](int n) { program.stopForSignal(n); });
//     program.window().show();
//     applyCommandLine(program.run(), argc, argv);
//     app.exec();
//
// Destroying the program destroys the window first, which writes update.ini
// while the run record still exists. The link may go before the program:
// nothing touches it once the event loop has ended.

#include "app/gui/MainWindow.h"
#include "core/Settings.h"
#include "eventloop/Clock.h"
#include "flashrun/FlashEngine.h"
#include "flashrun/FlashRun.h"
#include "core/LinkOperations.h"
#include "replies/ReplyParser.h"

#include <memory>
#include <string>

namespace orvane::gui {

class GuiProgram {
public:
    // Creates the main window over loop and loads the settings from
    // settingsPath (kept: choosing an update file moves the working directory).
    explicit GuiProgram(EventLoop& loop, std::string settingsPath);
    explicit GuiProgram(EventLoop& loop);
    ~GuiProgram();
    GuiProgram(const GuiProgram&) = delete;
    GuiProgram& operator=(const GuiProgram&) = delete;

    // Creates the flash engine over link and the reply parser, and connects
    // the window's commands, timers and next-line message to the engine.
    // Returns where the link delivers the radio's replies.
    DeliverySink& wireApplication(LinkOperations& link);

    [[nodiscard]] MainWindow& window() { return *window_; }
    [[nodiscard]] Settings& settings() { return settings_; }
    // The engine's run record once wired; before that the program's own, which
    // holds the ignore-errors flag read from update.ini.
    [[nodiscard]] FlashRun& run();
    [[nodiscard]] FlashEngine* engine() { return engine_.get(); }
    [[nodiscard]] const std::string& settingsPath() const { return settingsPath_; }

    // A signal stops the program: a run in progress ends its trace with a
    // line naming the signal, and the event loop is asked to end with
    // 128 + the signal's number (the window then writes update.ini as it goes).
    void stopForSignal(int signalNumber);

private:
    void openSetup();

    SystemClock clock_;
    Settings settings_;
    std::string settingsPath_;
    FlashRun unwiredRun_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<FlashEngine> engine_;
    std::unique_ptr<ReplyParser> replies_;
};

// Any argument with a non-blank character makes the run ignore the radio's
// answers and errors; only the arguments Qt has left count.
[[nodiscard]] bool commandLineIgnoresErrors(int argc, const char* const* argv);
void applyCommandLine(FlashRun& run, int argc, const char* const* argv);

}  // namespace orvane::gui
