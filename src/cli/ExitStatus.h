#pragma once
// The exit status of orvane-flash-cli: how the run ended, for scripts.

#include "flashrun/FlashEngine.h"

#include <optional>

namespace orvane::cli {

enum ExitStatus : int {
    ExitSucceeded = 0,      // the update or verify succeeded
    ExitCountedErrors = 1,  // the run finished with counted errors: update failed, verify mismatch
    ExitCommFailure = 2,    // communication with the radio failed
    ExitRefused = 3,        // file for another model, or the slot question cancelled
    ExitCouldNotStart = 4,  // bad arguments, file cannot be opened, port not available, no socket
    ExitUnchecked = 5,      // finished with error checking off
    // Stopped by a signal (SIGINT, SIGTERM, SIGHUP) before its end: 128 + the
    // signal's number, as a shell reports a program the signal killed.
    ExitSignalBase = 128,
};

// The exit status of a run that ended; none while it goes on.
[[nodiscard]] constexpr std::optional<int> exitStatusFor(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Running: return std::nullopt;
    case RunOutcome::Succeeded: return ExitSucceeded;
    case RunOutcome::CountedErrors: return ExitCountedErrors;
    case RunOutcome::CommFailure: return ExitCommFailure;
    case RunOutcome::Refused:
    case RunOutcome::Cancelled: return ExitRefused;
    case RunOutcome::Unchecked: return ExitUnchecked;
    case RunOutcome::CouldNotStart: return ExitCouldNotStart;
    }
    return ExitCommFailure;
}

}  // namespace orvane::cli
