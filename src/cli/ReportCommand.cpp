#include "cli/ReportCommand.h"

#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "flashrun/RunTexts.h"
#include "report/TraceReport.h"

#include <string_view>

namespace orvane::cli {

namespace {

// A line of the link report as the run's log pane showed it, with the line
// end a terminal takes.
// Built piece by piece: GCC 12 at -O3 warns (-Wrestrict) on replace() in the
// middle of a string.
std::string linkReportLine(const std::string& line)
{
    const std::string_view format = texts::LinkReportLog;
    std::string shown;
    if (const std::size_t at = format.find("%s"); at != std::string_view::npos) {
        shown.reserve(format.size() + line.size());
        shown.append(format.substr(0, at)).append(line).append(format.substr(at + 2));
    } else {
        shown = format;
    }
    if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0) {
        shown.pop_back();
        shown.back() = '\n';
    }
    return shown;
}

}  // namespace

int runReport(const CliOptions& options, std::ostream& out, std::ostream& err, const PlotWriter& plot)
{
    // Every text that came from the trace, or names a file, is printed with
    // its control characters as escapes: a crafted trace cannot drive the
    // terminal.
    using report::escapedForTerminal;
    const std::string shownFile = escapedForTerminal(options.file);
    if (options.plotPath && !plot) {
        err << ProgramName << ": --plot " << escapedForTerminal(*options.plotPath) << ": "
            << NoPlotInThisBuild << "\n";
        return ExitCouldNotStart;
    }
    report::TraceReading reading;
    std::string error;
    if (!report::readTrace(options.file, reading, error, options.plotPath ? report::PlotPointCap : 0)) {
        err << ProgramName << ": " << shownFile << ": " << escapedForTerminal(error) << "\n";
        return ExitCouldNotStart;
    }

    out << ReportTraceHead << shownFile << "\n";
    // The lines the run's log pane showed, line ends as the log's on a terminal.
    for (const std::string& line : reading.link.lines()) out << linkReportLine(escapedForTerminal(line));
    for (const std::string& line : reading.endingLines()) out << " " << escapedForTerminal(line) << "\n";

    if (!options.plotPath) return ExitSucceeded;
    if (!plot(reading.link, options.file, *options.plotPath, options.plotWidth, options.plotHeight, error)) {
        err << ProgramName << ": plot not written: " << escapedForTerminal(error) << "\n";
        return ExitCouldNotStart;
    }
    out << ReportPlotWritten << escapedForTerminal(*options.plotPath) << "\n";
    return ExitSucceeded;
}

}  // namespace orvane::cli
