#pragma once
// The program-wide objects of the GUI program and how they meet.
//
// Start-up, in order:
//
//     commandLineRequest(argc, argv);        // --help, --version: printed, and the program ends
//     takeSettingsFolder(argc, argv);        // --settings-folder: where update.ini lives
//     QApplication app(argc, argv);          // Qt takes its own options out of argv
//     applyDialogColours(app);
//     QtEventLoop loop;
//     GuiProgram program(loop, settingsPath); // the main window, update.ini loaded, the run assembled
//     SignalCatcher signalCatcher([&](int n) { program.stopForSignal(n); });
//     program.window().show();
//     program.applyCommandLine(argc, argv);  // for this start only
//     app.exec();
//
// Destroying the program destroys the window first, which writes update.ini
// while the run record still exists, then the run's parts, the radio link
// first (its port closed, its listener joined).
//
// The answers are checked unless update.ini (STOP ON ERRORS=1), the Setup
// dialog or the command line says otherwise. update.ini keeps what the file
// held or Setup chose, never the command line's switch; each unchecked run
// says in the log which of them switched the checking off, and the window's
// title says so all the while.

#include "app/gui/MainWindow.h"
#include "core/Settings.h"
#include "eventloop/Clock.h"
#include "flashrun/FlashEngine.h"
#include "flashrun/FlashRun.h"
#include "core/LinkOperations.h"
#include "links/RunAssembly.h"

#include <memory>
#include <optional>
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
    // 128 + the signal's number (the window then writes update.ini as it goes,
    // saying a failure on standard error only: nobody may be there to answer a box).
    void stopForSignal(int signalNumber);

    // The command-line rule, for this start only: any argument with a
    // non-blank character (of those Qt has left) switches checking the
    // radio's answers off. It is said on standard error, and an argument
    // that names a file (an "open with" from a file manager) is said in the
    // log of each run too.
    void applyCommandLine(int argc, const char* const* argv);

    // The value update.ini receives at the end: what it held, or what Setup chose since.
    [[nodiscard]] int savedIgnoreErrors() const { return savedIgnoreErrors_; }

private:
    void openSetup();
    void saveSettingsAtEnd();
    // The window's line after a run's notice: how the run ended, in words.
    [[nodiscard]] std::string resultLine();

    SystemClock clock_;
    Settings settings_;
    std::string settingsPath_;
    int savedIgnoreErrors_ = 0;
    bool stoppedBySignal_ = false;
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

// "--settings-folder" (the folder under the XDG config home) or
// "--settings-folder=FOLDER", taken out of argv before Qt sees it, so that it
// never counts as the argument that switches checking off: the folder, or
// nothing when the option is not given. Given more than once, the last counts.
[[nodiscard]] std::optional<std::string> takeSettingsFolder(int& argc, char** argv);
// The folder "--settings-folder" alone names: orvane-flash under
// $XDG_CONFIG_HOME when that is an absolute path, else under $HOME/.config;
// empty when neither is known.
[[nodiscard]] std::string xdgSettingsFolder(const char* xdgConfigHome, const char* home);
// Makes folder when it is missing (its missing parents too), the folder
// itself private to the user (mode 0700). 0, or the errno value that stopped it.
[[nodiscard]] int makeSettingsFolder(const std::string& folder);

// Any argument with a non-blank character makes the run ignore the radio's
// answers and errors; only the arguments Qt has left count.
[[nodiscard]] bool commandLineIgnoresErrors(int argc, const char* const* argv);

}  // namespace orvane::gui
