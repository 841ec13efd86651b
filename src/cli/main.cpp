// orvane-flash-cli: the flash update and verify without a window, for
// scripts and production lines.

#include "cli/CliOptions.h"
#include "cli/CliTexts.h"
#include "cli/ExitStatus.h"
#include "cli/HeadlessRun.h"

#include <unistd.h>

#include <csignal>
#include <iostream>

int main(int argc, char** argv)
{
    using namespace orvane::cli;

    // A radio that hangs up must not end the program before it reports.
    std::signal(SIGPIPE, SIG_IGN);

    const ParsedCommandLine parsed = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.outcome == ParsedCommandLine::Outcome::Help) {
        std::cout << UsageLine << "\n" << HelpText;
        return ExitSucceeded;
    }
    if (parsed.outcome == ParsedCommandLine::Outcome::Error) {
        std::cerr << ProgramName << ": " << parsed.error << "\n" << UsageLine << "Try '" << ProgramName
                  << " --help' for more information.\n";
        return ExitCouldNotStart;
    }

    Console console;
    console.out = &std::cout;
    console.err = &std::cerr;
    console.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    console.inIsTerminal = ::isatty(STDIN_FILENO) == 1;
    console.inFd = STDIN_FILENO;
    return runHeadless(parsed.options, console);
}
