#pragma once
// The program-wide objects of the GUI program and how they meet.
//
// Start-up, in order:
//
//     commandLineRequest(argc, argv);        // --help, --version: printed, and the program ends
//     QApplication app(argc, argv);          // Qt takes its own options out of argv
//     applyDialogColours(app);
//     QtEventLoop loop;
//     GuiProgram program(loop);              // the main window, update.ini loaded, the run assembled
//     SignalCatcher signalCatcher([&](int n) { program.stopForSignal(n); });
//     program.window().show();
//     applyCommandLine(program.engine(), argc, argv);
//     app.exec();
//
// Destroying the program destroys the window first, which writes update.ini
// while the run record still exists, then the run's parts, the radio link
// first (its port closed, its listener joined).

#include "app/gui/MainWindow.h"
#include "core/Settings.h"
#include "eventloop/Clock.h"
#include "flashrun/FlashEngine.h"
#include "flashrun/FlashRun.h"
#include "core/LinkOperations.h"
#include "links/RunAssembly.h"

#include <memory>
#include <string>

namespace orvane::gui {

class GuiProgram {
public:
    // Creates the main window over loop, loads the settings from
    // settingsPath (kept: choosing an update file moves the working
    // directory), and assembles the run over the radio link, or over link
    // when one is given (it must outlive the program), with the window's
    // commands, timers and next-line message going to the engine.
    GuiProgram(EventLoop& loop, std::string settingsPath, LinkOperations* link = nullptr);
    explicit GuiProgram(EventLoop& loop);
    ~GuiProgram();
    GuiProgram(const GuiProgram&) = delete;
    GuiProgram& operator=(const GuiProgram&) = delete;

    [[nodiscard]] MainWindow& window() { return *window_; }
    [[nodiscard]] Settings& settings() { return settings_; }
    [[nodiscard]] const FlashRun& run() const { return assembly_->engine().run(); }
    [[nodiscard]] FlashEngine& engine() { return assembly_->engine(); }
    [[nodiscard]] const std::string& settingsPath() const { return settingsPath_; }
    // The program's own radio link; null over a link given to it.
    [[nodiscard]] RadioLink* radioLink() { return assembly_->radioLink(); }

    // A signal stops the program: a run in progress ends its trace with a
    // line naming the signal, and the event loop is asked to end with
    // 128 + the signal's number (the window then writes update.ini as it goes).
    void stopForSignal(int signalNumber);

private:
    void openSetup();

    SystemClock clock_;
    Settings settings_;
    std::string settingsPath_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<RunAssembly> assembly_;
};

// What the command line asks for before Qt starts: --help or --version
// (wherever it stands, except as the value of a Qt option) is answered at once
// and the program ends, with no window, no display and no update.ini.
enum class CommandLineRequest { OpenWindow, Help, Version };
[[nodiscard]] CommandLineRequest commandLineRequest(int argc, const char* const* argv);
[[nodiscard]] std::string helpText(const char* argv0);
[[nodiscard]] std::string versionText(const char* argv0);

// Any argument with a non-blank character makes the run ignore the radio's
// answers and errors; only the arguments Qt has left count.
[[nodiscard]] bool commandLineIgnoresErrors(int argc, const char* const* argv);
void applyCommandLine(FlashEngine& engine, int argc, const char* const* argv);

}  // namespace orvane::gui
