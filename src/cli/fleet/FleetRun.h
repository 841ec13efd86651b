#pragma once
// Many radios at once: one run per radio, all on one event loop in one
// process, each with its own engine, link and trace. A radio that fails
// never stops the others; a signal ends every run where it stands, with
// each trace ended and closed and each port released. The exit status is
// the worst of the runs.

#include "cli/CliOptions.h"
#include "cli/TerminalView.h"
#include "eventloop/PollEventLoop.h"

namespace orvane::cli {

// The exit statuses of the runs, from best to worst: success, unchecked,
// counted errors, refused, communication failure, could not start, stopped
// by a signal.
[[nodiscard]] int worseExitStatus(int a, int b);

// The whole fleet run after the arguments are read. interruptFd, when not
// -1, carries the number of a caught signal. --json is taken from options;
// the table is shown when standard output is a terminal.
[[nodiscard]] int runFleet(const CliOptions& options, Console console, int interruptFd = -1,
                           PollEventLoop::TimeBase timeBase = PollEventLoop::TimeBase::Real);

}  // namespace orvane::cli
