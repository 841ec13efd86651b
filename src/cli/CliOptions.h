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

// One radio named on the command line: a serial port or a UDP address.
struct RadioTarget {
    enum class Kind { Serial, Udp };
    Kind kind = Kind::Serial;
    std::string name;  // the port as given, or the IPv4 address

    friend bool operator==(const RadioTarget&, const RadioTarget&) = default;
};

struct CliOptions {
    Command command = Command::Update;
    std::string file;
    // The link of a run on one radio: at most one of port and udpAddress;
    // neither means update.ini's.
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

    // Many radios at once. Every --port and --udp in the order given (a run
    // on one radio has one, also copied to port or udpAddress).
    std::vector<RadioTarget> targets;
    std::vector<std::string> portLists;      // --port-list FILE: one port or address a line
    std::vector<std::string> portsMatching;  // --ports-matching TEXT: listed ports whose name has TEXT
    std::optional<std::string> traceDir;     // --trace-dir DIR: comms-<radio>.txt there
    std::optional<std::string> resultsPath;  // --results FILE: one JSON line per radio appended
    bool json = false;                       // --json: progress and results as JSON lines on stdout

    // True when the run is for a fleet: more than one radio, or a way of
    // naming radios or results only a fleet run has.
    [[nodiscard]] bool fleet() const
    {
        return targets.size() > 1 || !portLists.empty() || !portsMatching.empty() || traceDir ||
               resultsPath || json;
    }
    // report: the answer-time plot to draw, and its size in pixels.
    std::optional<std::string> plotPath;
    int plotWidth = report::DefaultPlotWidth;
    int plotHeight = report::DefaultPlotHeight;
};

struct ParsedCommandLine {
    enum class Outcome { Run, Help, Version, Error };
    Outcome outcome = Outcome::Error;
    CliOptions options;
    std::string error;  // for Error: what was wrong, one line
};

// args are the arguments after the program's name.
[[nodiscard]] ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

}  // namespace orvane::cli
