#pragma once
// The exit status of orvane-flash-cli: how the run ended, for scripts.

#include "core/OperatorView.h"

namespace orvane::cli {

enum ExitStatus : int {
    ExitSucceeded = 0,     // the update or verify succeeded
    ExitCountedErrors = 1, // the run finished with counted errors: update failed, verify mismatch
    ExitCommFailure = 2,   // communication with the radio failed
    ExitRefused = 3,       // file for another model, or the slot question cancelled
    ExitCouldNotStart = 4, // bad arguments, file cannot be opened, port not available, no socket
    ExitUnchecked = 5,     // finished with error checking off
    // Stopped by a signal (SIGINT, SIGTERM, SIGHUP) before its end: 128 + the
    // signal's number, as a shell reports a program the signal killed.
    ExitSignalBase = 128,
};

[[nodiscard]] constexpr ExitStatus exitStatusFor(Notice notice)
{
    switch (notice) {
    case Notice::UpdateDone:
    case Notice::VerifyDone: return ExitSucceeded;
    case Notice::UpdateFailed:
    case Notice::VerifyMismatch: return ExitCountedErrors;
    case Notice::CommFailure: return ExitCommFailure;
    case Notice::UncheckedDone: return ExitUnchecked;
    }
    return ExitCommFailure;
}

}  // namespace orvane::cli
