#pragma once
// `orvane-flash-cli report TRACE [--plot FILE]`: the link report of the run
// that wrote a comms.txt, as the run itself reported it, where the trace
// ends and why, and the answer-time plot on request.

#include "cli/CliOptions.h"
#include "flashrun/LinkReport.h"

#include <functional>
#include <ostream>
#include <string>

namespace orvane::cli {

// Draws the plot (Qt Gui, which this library does not link): the program
// gives the real one, a build without Qt none.
using PlotWriter = std::function<bool(const LinkReport& link, const std::string& title,
                                      const std::string& path, int width, int height, std::string& error)>;

// Prints the report on out and problems on err; returns the exit status:
// 0 for a trace read, 4 (ExitCouldNotStart) when it cannot be read or is
// not a trace of this program, or the plot asked for cannot be written.
[[nodiscard]] int runReport(const CliOptions& options, std::ostream& out, std::ostream& err,
                            const PlotWriter& plot);

}  // namespace orvane::cli
