#pragma once
// The one line the window writes to its log pane when a run has ended, so
// that how it went stays in words after its notice is closed:
//
//     " Result: update succeeded, 4,098 lines, 23 s\r\n"
//     " Result: update failed: the radio stopped answering after 1,234 of 4,098 lines, 61 s\r\n"
//
// The line is the window's own: it goes neither into comms.txt nor to the
// CLI, which states the result in its own way.

#include "flashrun/FlashEngine.h"

#include <string>

namespace orvane {

struct RunResultFacts {
    RunOutcome outcome = RunOutcome::Running;
    RunMode mode = RunMode::Program;
    int totalLines = 0;      // the file's data lines
    int linesProcessed = 0;  // lines sent when the run ended
    int totalErrors = 0;     // errors counted
    long long seconds = 0;   // since the run started
};

// The result line with its line end, for the outcomes that end with a
// notice; empty for the others (still running, never started, and the
// refusal and the cancelled slot question, which have boxes of their own).
[[nodiscard]] std::string runResultLine(const RunResultFacts& facts);

// A whole number with a comma between each group of three digits: 4,098.
[[nodiscard]] std::string withThousands(long long number);

}  // namespace orvane
