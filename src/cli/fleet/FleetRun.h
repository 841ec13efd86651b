#pragma once
// Many radios at once: one run per radio, all on one event loop in one
// process, each with its own engine, link and trace. A radio that fails
// never stops the others; a signal ends every run where it stands, with
// each trace ended and closed and each port released. The exit status is
// the worst of the runs.

#include "cli/CliOptions.h"
#include "cli/Interrupts.h"
#include "cli/TerminalView.h"
#include "cli/fleet/FleetConsole.h"
#include "cli/fleet/FleetMember.h"
#include "cli/fleet/FleetResult.h"
#include "cli/fleet/FleetTargets.h"
#include "eventloop/PollEventLoop.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvane::cli {

// The exit statuses of the runs, from best to worst: success, unchecked,
// counted errors, refused, communication failure, could not start, stopped
// by a signal.
[[nodiscard]] int worseExitStatus(int a, int b);

class Fleet {
public:
    Fleet(const CliOptions& options, Console console,
          PollEventLoop::TimeBase timeBase = PollEventLoop::TimeBase::Real);

    // Reads the settings, checks the update file once, names the radios and
    // opens the results file. None when the fleet can start; else the exit
    // status, the reason printed on standard error, and no radio touched.
    [[nodiscard]] std::optional<int> prepare();

    // Makes one member per radio. linkFor, when given, supplies each radio's
    // link (a test's); otherwise each member opens its own.
    using LinkMaker = std::function<LinkOperations*(const FleetRadio&)>;
    void makeMembers(const LinkMaker& linkFor = {});

    // A byte arriving on fd (the number of a caught signal) ends every run
    // where it stands; a radio not yet started is not started.
    void watchInterrupts(int fd);

    // Starts every run, waits for all to end, closes them, writes the
    // results and the summary; returns the exit status. Every radio gets
    // one result, whatever happens.
    [[nodiscard]] int run();

    [[nodiscard]] PollEventLoop& loop() { return loop_; }
    [[nodiscard]] const std::vector<std::unique_ptr<FleetMember>>& members() const { return members_; }
    [[nodiscard]] const std::vector<FleetResult>& results() const { return results_; }

private:
    [[nodiscard]] bool allEnded() const;
    [[nodiscard]] FleetResult resultOf(const FleetMember& member) const;
    // The update file's data lines among its first lineCount lines.
    [[nodiscard]] long long dataLinesUpTo(int lineCount) const;
    // The results file must not be one the fleet reads or writes otherwise.
    [[nodiscard]] std::string resultsNamesKeptFile() const;
    // Every run ends where it stands: the signal's part.
    void stopAll();

    CliOptions options_;
    Console console_;
    PollEventLoop loop_;
    Settings settings_;
    ChosenFile file_;
    std::shared_ptr<const std::string> fileText_;  // read once, for every radio
    std::string sha256_;                           // of fileText_
    FleetTargets targets_;
    FleetConsole output_;
    ResultsFile resultsFile_;
    Interrupts interrupts_;  // before the members, which hold it
    bool stoppedAll_ = false;
    std::vector<std::unique_ptr<FleetMember>> members_;
    std::vector<FleetResult> results_;
};

// The whole fleet run after the arguments are read. interruptFd, when not
// -1, carries the number of a caught signal.
[[nodiscard]] int runFleet(const CliOptions& options, Console console, int interruptFd = -1);

}  // namespace orvane::cli
