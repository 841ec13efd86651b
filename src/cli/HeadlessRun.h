#pragma once
// One run of the headless front end: the program-wide parts the GUI builds
// around its window (event loop, operator view, window services, settings,
// radio link, flash engine, reply parser), assembled for a terminal, and the
// wait for the run's end. Tests drive it in-process, on the virtual clock
// where the run would otherwise wait on real time-outs.

#include "core/Settings.h"
#include "cli/CliOptions.h"
#include "cli/ExitStatus.h"
#include "cli/Interrupts.h"
#include "cli/RunSession.h"
#include "cli/TerminalView.h"
#include "eventloop/PollEventLoop.h"
#include "flashrun/FlashEngine.h"
#include "links/RadioLink.h"
#include "links/RunAssembly.h"

#include <string>

namespace orvane::cli {

// The settings a run uses: update.ini (--settings, else the working
// directory's, else the defaults), then the link options over them.
// False with a message when an update.ini named by --settings cannot be read;
// the working directory's update.ini that cannot be read gives the defaults
// and a warning.
[[nodiscard]] bool settingsFor(const CliOptions& options, Settings& settings, std::string& error,
                               std::string& warning);

// The update file as the file dialog would give it: absolute path and name.
[[nodiscard]] ChosenFile chosenFileFor(const std::string& file);

// The update.ini the run reads: --settings, else the working directory's.
[[nodiscard]] std::string settingsPathFor(const CliOptions& options);

// Where comms.txt goes: --trace, else beside the update file.
[[nodiscard]] std::string commsLogPathFor(const CliOptions& options, const ChosenFile& file);

class HeadlessRun final {
public:
    HeadlessRun(const CliOptions& options, const Settings& settings, Console console,
                PollEventLoop::TimeBase timeBase = PollEventLoop::TimeBase::Real);
    ~HeadlessRun() = default;
    HeadlessRun(const HeadlessRun&) = delete;
    HeadlessRun& operator=(const HeadlessRun&) = delete;

    // Starts the update or verify and runs the loop until the run is over;
    // returns the exit status.
    [[nodiscard]] int execute();

    // A byte arriving on fd (the number of a signal the program caught) stops
    // the run where it stands, also while the slot question waits; from then
    // on no port is opened and nothing is sent. A signal that came before
    // the port opens (while the file was read and analysed) keeps it closed.
    void watchInterrupts(int fd);

    [[nodiscard]] PollEventLoop& loop() { return loop_; }
    [[nodiscard]] TerminalView& view() { return view_; }
    [[nodiscard]] FlashEngine& engine() { return run_.engine(); }
    [[nodiscard]] RadioLink& link() { return radioLink_; }
    // The signal that stopped the run, 0 for none.
    [[nodiscard]] int interruptSignal() const { return interrupts_.signal(); }
    // Packets a signal kept from the radio.
    [[nodiscard]] int sendsRefused() const { return gate_.sendsRefused(); }
    [[nodiscard]] const std::string& commsLogPath() const { return commsLogPath_; }

private:
    [[nodiscard]] std::optional<int> outcome() const;
    [[nodiscard]] int waitForEnd();
    [[nodiscard]] bool traceNamesKeptFile() const;
    void reportTrace();
    // The trace gets its last line at once: whatever the run still does
    // after the signal is neither sent nor traced.
    void stopForSignal();

    CliOptions options_;
    PollEventLoop loop_;
    Settings settings_;
    ChosenFile file_;
    std::string commsLogPath_;
    TerminalView view_;
    LoopWindowServices timers_;
    Interrupts interrupts_;
    // The run's link is the radio link behind the signal gate. The radio
    // link is built last and so goes first: its listener may still post a
    // delivery for the parser until its port is closed.
    InterruptibleLink gate_;
    RunAssembly run_;
    RadioLink radioLink_;
    Console console_;
    bool signalHandled_ = false;
    bool stalled_ = false;
};

// The whole program after its arguments are read: settings, run, exit status.
// interruptFd, when not -1, is watched as watchInterrupts says.
[[nodiscard]] int runHeadless(const CliOptions& options, Console console, int interruptFd = -1);

}  // namespace orvane::cli
