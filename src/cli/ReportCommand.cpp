#include "cli/ReportCommand.h"

#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "flashrun/RunTexts.h"
#include "report/TraceReport.h"

#include <cstdio>

namespace orvane::cli {

int runReport(const CliOptions& options, std::ostream& out, std::ostream& err, const PlotWriter& plot)
{
    if (options.plotPath && !plot) {
        err << ProgramName << ": --plot " << *options.plotPath << ": " << NoPlotInThisBuild << "\n";
        return ExitCouldNotStart;
    }
    report::TraceReading reading;
    std::string error;
    if (!report::readTrace(options.file, reading, error, options.plotPath ? report::PlotPointCap : 0)) {
        err << ProgramName << ": " << options.file << ": " << error << "\n";
        return ExitCouldNotStart;
    }

    out << ReportTraceHead << options.file << "\n";
    for (const std::string& line : reading.link.lines()) {
        // The lines the run's log pane showed, line ends as the log's on a terminal.
        char text[512];
        std::snprintf(text, sizeof text, texts::LinkReportLog, line.c_str());
        std::string shown = text;
        if (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\r\n") == 0)
            shown.replace(shown.size() - 2, 2, "\n");
        out << shown;
    }
    for (const std::string& line : reading.endingLines()) out << " " << line << "\n";

    if (!options.plotPath) return ExitSucceeded;
    if (!plot(reading.link, options.file, *options.plotPath, options.plotWidth, options.plotHeight, error)) {
        err << ProgramName << ": plot not written: " << error << "\n";
        return ExitCouldNotStart;
    }
    out << ReportPlotWritten << *options.plotPath << "\n";
    return ExitSucceeded;
}

}  // namespace orvane::cli
