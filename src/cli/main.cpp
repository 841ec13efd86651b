// orvane-flash-cli: the flash update and verify without a window, for
// scripts and production lines.

#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "cli/FileCheck.h"
#include "cli/HeadlessRun.h"
#include "cli/Interrupts.h"
#include "cli/fleet/FleetRun.h"
#include "cli/ReportCommand.h"
#include "core/ProgramVersion.h"
#include "links/serial/SerialPortCatalog.h"
#ifdef ORVANE_HAVE_PLOT
#include "report/plot/AnswerPlot.h"
#endif

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

// The answer-time plot of `report`, when the build has Qt to draw it with.
orvane::cli::PlotWriter plotWriter()
{
#ifdef ORVANE_HAVE_PLOT
    return orvane::report::writeAnswerPlot;
#else
    return {};
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace orvane::cli;

    // A radio that hangs up must not end the program before it reports.
    std::signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) reached by the trace or the results is a
    // failed write to report, not the end of the program in mid-run.
    std::signal(SIGXFSZ, SIG_IGN);

    const ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.outcome == ParsedCommandLine::Outcome::Help) {
        std::cout << UsageLine << "\n" << HelpText;
        return ExitSucceeded;
    }
    if (parsed.outcome == ParsedCommandLine::Outcome::Version) {
        // Standard output may be closed or full; saying so is the only failure left.
        const std::string line = orvane::versionLine(ProgramName);
        if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
            std::perror("orvane-flash-cli: standard output");
            return 1;  // as orvane-flash --version does
        }
        return ExitSucceeded;
    }
    if (parsed.outcome == ParsedCommandLine::Outcome::Error) {
        std::cerr << ProgramName << ": " << parsed.error << "\n"
                  << UsageLine << "Try '" << ProgramName << " --help' for more information.\n";
        return ExitCouldNotStart;
    }

    if (parsed.options.command == Command::Ports) {
        const std::vector<orvane::SerialPortInfo> ports = orvane::listSerialPorts();
        if (ports.empty()) std::cerr << ProgramName << ": " << NoPortsFound << "\n";
        for (const orvane::SerialPortInfo& port : ports) std::cout << orvane::portDisplayText(port) << "\n";
        return ExitSucceeded;
    }
    if (parsed.options.command == Command::Report)
        return runReport(parsed.options, std::cout, std::cerr, plotWriter());
    if (parsed.options.command == Command::Check) {
        // A large file takes a while: a signal ends the check where it stands.
        const int interruptRead = catchInterrupts();
        int signalNumber = 0;
        FileCheckOptions options;
        options.slot = parsed.options.slot.value_or(0);
        options.stopRequested = [interruptRead, &signalNumber] {
            unsigned char byte = 0;
            if (signalNumber == 0 && interruptRead >= 0 && ::read(interruptRead, &byte, 1) == 1)
                signalNumber = byte;
            return signalNumber != 0;
        };
        const FileCheckReport report = checkUpdateFile(parsed.options.file, options);
        if (signalNumber != 0) {
            std::cerr << ProgramName << ": " << CheckInterrupted << "\n";
            return ExitSignalBase + signalNumber;
        }
        printFileCheck(parsed.options.file, report, std::cout);
        return report.clean() ? ExitSucceeded : ExitCountedErrors;
    }

    Console console;
    console.out = &std::cout;
    console.err = &std::cerr;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    console.outIsTerminal = ::isatty(STDOUT_FILENO) == 1;
    console.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    console.inFd = STDIN_FILENO;
    if (parsed.options.fleet()) return runFleet(parsed.options, console, catchInterrupts());
    return runHeadless(parsed.options, console, catchInterrupts());
}
