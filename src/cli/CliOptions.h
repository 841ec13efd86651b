#pragma once
// The command line of the headless front end.

#include "report/TraceReport.h"

#include <optional>
#include <string>
#include <vector>

namespace orvane::cli {

// Ports lists the serial ports present; Check reads an update file without a
// radio; Report reads back the trace of a run.
enum class Command { Update, Verify, Ports, Check, Report };

struct CliOptions {
    Command command = Command::Update;
    std::string file;
    // The link: at most one of port and udpAddress; neither means update.ini's.
    std::optional<std::string> port;
    std::optional<std::string> udpAddress;
    std::optional<int> udpPort;   // only with udpAddress
    std::optional<int> passcode;  // only with udpAddress
    bool ignoreErrors = false;
    bool force = false;       // start a file the radio cannot take whole
    std::optional<int> slot;  // 1..6, or 0 to cancel the question
    std::optional<std::string> tracePath;
    std::optional<std::string> settingsPath;
    bool quiet = false;
    // report: the answer-time plot to draw, and its size in pixels.
    std::optional<std::string> plotPath;
    int plotWidth = report::DefaultPlotWidth;
    int plotHeight = report::DefaultPlotHeight;
};

struct ParsedCommandLine {
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Error;
    CliOptions options;
    std::string error;  // for Error: what was wrong, one line
};

// args are the arguments after the program's name.
[[nodiscard]] ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace orvane::cli
