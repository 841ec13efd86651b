#include "cli/ReportCommand.h"

#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "flashrun/RunTexts.h"
#include "report/TraceReport.h"

namespace orvane::cli {

namespace {

// A line of the link report as the run's log pane showed it, with the line
// end a terminal takes.
std::string linkReportLine(const std::string& line)
{
    std::string shown = texts::LinkReportLog;
    if (const std::size_t at = shown.find("%s"); at != std::string::npos) shown.replace(at, 2, line);
    if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0)
        shown.replace(shown.size() - 2, 2, "\n");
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
