/*
 * Turns the front end's arguments into a ParsedCommandLine in two stages. A loop first reads
 * options in the order given: --help and --version end it at once, and arguments without a leading
 * '-', or any after "--", are collected as positional. Checks then follow on the command, its
 * argument count and which options may combine. The first failure stops everything: fail records
 * Error with its message and returns the result as it stands. For a single radio, its one target
 * is copied into port or udpAddress; a fleet keeps targets, port lists and patterns as they are.
 */
#include "cli/CliOptions.h"

#include "links/serial/SerialDevicePath.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace orvane::cli {

namespace {

// A leading blank, '+' or '-' is refused before strtol, which would accept all three. errno
// catches values too large for long, and *end != '\0' refuses trailing text, so "6x" fails.
bool parseNumber(const std::string& text, long min, long max, int& value)
{
    if (text.empty() || text[0] == ' ' || text[0] == '+' || text[0] == '-') return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    value = static_cast<int>(v);
    return true;
}

// Only the text side is lowered, so end must be given in lower case. ".PNG" in text matches
// ".png".
bool endsWithNoCase(const std::string& text, const char* end)
{
    const std::size_t n = std::char_traits<char>::length(end);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - n + i])) != end[i]) return false;
    return true;
}

// "WIDTHxHEIGHT", each within the plot's limits.
bool parsePlotSize(const std::string& text, int& width, int& height)
{
    // The text is split at the first 'x' or 'X'. In "800x600x2" the height part "600x2" fails
    // parseNumber.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    int w = 0, h = 0;
    if (!parseNumber(text.substr(0, x), report::MinPlotWidth, report::MaxPlotSide, w) ||
        !parseNumber(text.substr(x + 1), report::MinPlotHeight, report::MaxPlotSide, h))
        return false;
    // The outputs are written only after both sides parse, so a bad size leaves the defaults in
    // place.
    width = w;
    height = h;
    return true;
}

bool isIpv4Address(const std::string& text)
{
    in_addr address{};
    // inet_pton returns 1 only for a dotted IPv4 address, so host names and IPv6 addresses are
    // refused.
    return ::inet_pton(AF_INET, text.c_str(), &address) == 1;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args)
{
    ParsedCommandLine parsed;
    CliOptions& o = parsed.options;
    // Returns a copy of parsed, so each check can end with return fail(...).
    auto fail = [&parsed](std::string message) {
        parsed.outcome = ParsedCommandLine::Outcome::Error;
        parsed.error = std::move(message);
        return parsed;
    };

    std::vector<std::string> positional;
    // Tracked on its own because plotWidth and plotHeight hold defaults and cannot show whether
    // --plot-size was given.
    bool plotSizeGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help and version win over every argument after them, but an error met earlier has
        // already returned.
        if (arg == "--help" || arg == "-h") {
            parsed.outcome = ParsedCommandLine::Outcome::Help;
            return parsed;
        }
        if (arg == "--version") {
            parsed.outcome = ParsedCommandLine::Outcome::Version;
            return parsed;
        }
        if (arg == "--") {
            // Everything after it is positional, so a file name may begin with '-'.
            positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        // A lone "-" is shorter than 2 characters, so it is positional.
        if (arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }

        // "--name=value" and "--name value" both work.
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // The split is at the first '=', so "--trace=a=b" gives the value "a=b", and "--trace="
        // gives an empty value.
        if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        // Without an inline value, the next argument is consumed by advancing i, whatever it is.
        // "--port --json" takes "--json" as the port.
        auto takeValue = [&](std::string& out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        // A flag written with '=' fails isFlag and reaches the "takes no value" branch instead.
        auto isFlag = [&](const char* flag) { return name == flag && !inlineValue; };

        std::string value;
        if (isFlag("--json")) {
            o.json = true;
        } else if (isFlag("--ignore-errors")) {
            o.ignoreErrors = true;
        } else if (isFlag("--quiet")) {
            o.quiet = true;
        } else if (isFlag("--force")) {
            o.force = true;
        } else if (name == "--ignore-errors" || name == "--quiet" || name == "--force" || name == "--json") {
            return fail(name + " takes no value");
        } else if (name == "--plot" || name == "--plot-size") {
            // --plot and --plot-size share the value step; the name then decides which check
            // applies.
            if (!takeValue(value)) return fail(name + " needs a value");
            if (name == "--plot") {
                if (!endsWithNoCase(value, ".png") && !endsWithNoCase(value, ".svg"))
                    return fail("--plot " + value + ": the plot's name must end in .png or .svg");
                o.plotPath = value;
            } else if (!parsePlotSize(value, o.plotWidth, o.plotHeight)) {
                return fail("--plot-size " + value + ": expected WIDTHxHEIGHT in pixels, " +
                            std::to_string(report::MinPlotWidth) + "x" +
                            std::to_string(report::MinPlotHeight) + " to " +
                            std::to_string(report::MaxPlotSide) + "x" + std::to_string(report::MaxPlotSide));
            } else {
                plotSizeGiven = true;
            }
        } else if (name == "--port" || name == "--udp" || name == "--udp-port" || name == "--passcode" ||
                   name == "--slot" || name == "--trace" || name == "--settings" || name == "--port-list" ||
                   name == "--ports-matching" || name == "--trace-dir" || name == "--results") {
            // Every option in this group takes a value, so a missing one fails here, before the
            // name-specific checks.
            if (!takeValue(value)) return fail(name + " needs a value");
            if (name == "--port") {
                // A port name for which serialDevicePath gives an empty result is refused.
                if (serialDevicePath(value).empty())
                    return fail("--port " + value +
                                ": expected COMn (n from 1) or a device path beginning with /");
                // Each --port and --udp is appended in the order given, and duplicates are kept.
                o.targets.push_back({RadioTarget::Kind::Serial, value});
            } else if (name == "--udp") {
                if (!isIpv4Address(value))
                    return fail("--udp " + value + ": expected an IPv4 address like 192.168.1.123");
                o.targets.push_back({RadioTarget::Kind::Udp, value});
            } else if (name == "--port-list" || name == "--ports-matching" || name == "--trace-dir" ||
                       name == "--results") {
                // An empty value, as from "--results=", is refused.
                if (value.empty()) return fail(name + " needs a value");
                if (name == "--port-list")
                    o.portLists.push_back(value);
                else if (name == "--ports-matching")
                    o.portsMatching.push_back(value);
                else if (name == "--trace-dir")
                    o.traceDir = value;
                else
                    o.resultsPath = value;
            } else if (name == "--udp-port") {
                int n = 0;
                // Port 0 is refused, while passcode 0 below is allowed.
                if (!parseNumber(value, 1, 65535, n))
                    return fail("--udp-port " + value + ": expected a number from 1 to 65535");
                o.udpPort = n;
            } else if (name == "--passcode") {
                int n = 0;
                if (!parseNumber(value, 0, 65535, n))
                    return fail("--passcode " + value + ": expected a number from 0 to 65535");
                o.passcode = n;
            } else if (name == "--slot") {
                int n = 0;
                // 0 is within range here; check refuses it further down.
                if (!parseNumber(value, 0, 6, n))
                    return fail("--slot " + value + ": expected a slot from 1 to 6, or 0 to cancel");
                o.slot = n;
            } else if (name == "--trace") {
                if (value.empty()) return fail("--trace needs a path");
                o.tracePath = value;
            } else {
                if (value.empty()) return fail("--settings needs a path");
                o.settingsPath = value;
            }
        } else {
            return fail("unknown option " + name);
        }
    }

    // The first positional argument is the command; the second is FILE or TRACE.
    if (positional.empty()) return fail("missing command: update, verify, check, report or ports");
    if (positional[0] == "update")
        o.command = Command::Update;
    else if (positional[0] == "verify")
        o.command = Command::Verify;
    else if (positional[0] == "ports")
        o.command = Command::Ports;
    else if (positional[0] == "check")
        o.command = Command::Check;
    else if (positional[0] == "report")
        o.command = Command::Report;
    else
        return fail("unknown command " + positional[0] + ": expected update, verify, check, report or ports");
    // The plot options belong to report alone.
    if (o.command != Command::Report && (o.plotPath || plotSizeGiven))
        return fail("--plot and --plot-size go with report TRACE");
    if (plotSizeGiven && !o.plotPath) return fail("--plot-size needs --plot FILE.png or FILE.svg");
    if (o.command == Command::Ports) {
        if (positional.size() > 1) return fail("unexpected argument " + positional[1]);
        parsed.outcome = ParsedCommandLine::Outcome::Run;
        return parsed;
    }
    // Used to name the missing or empty argument in the messages below.
    const char* what = o.command == Command::Report ? "TRACE" : "update FILE";
    if (positional.size() < 2) return fail(std::string("missing ") + what);
    if (positional.size() > 2) return fail("unexpected argument " + positional[2]);
    o.file = positional[1];
    if (o.file.empty()) return fail(std::string("the ") + what + " name is empty");
    if (o.command == Command::Report) {
        parsed.outcome = ParsedCommandLine::Outcome::Run;
        return parsed;
    }
    // check accepts no --slot at all, but refuses --slot 0.
    if (o.command == Command::Check && o.slot == 0)
        return fail(
            "check --slot 0: expected a slot from 1 to 6 (0 cancels only the slot question of a run)");

    if (o.command == Command::Verify && o.ignoreErrors)
        return fail(
            "verify --ignore-errors: a verify without checking the radio's answers cannot tell a match");
    // Computed before the fleet branch because the udp-port and passcode check below applies to
    // both cases.
    const bool anyUdp = std::any_of(o.targets.begin(), o.targets.end(),
                                    [](const RadioTarget& t) { return t.kind == RadioTarget::Kind::Udp; });
    // With zero targets, both port and udpAddress stay unset, so the link comes from update.ini.
    if (!o.fleet()) {
        if (o.targets.size() == 1 && o.targets[0].kind == RadioTarget::Kind::Serial)
            o.port = o.targets[0].name;
        if (o.targets.size() == 1 && o.targets[0].kind == RadioTarget::Kind::Udp)
            o.udpAddress = o.targets[0].name;
    } else {
        // Port lists may name UDP radios too; their port and passcode come from here.
        if (o.tracePath) return fail("--trace names one file; for many radios give --trace-dir DIR");
        if (o.targets.empty() && o.portLists.empty() && o.portsMatching.empty())
            return fail("no radio named: give --port, --udp, --port-list or --ports-matching");
    }
    // A port list may name UDP radios, so it also satisfies this check. "update f.ruf --port COM1
    // --passcode 5" fails here.
    if (!anyUdp && o.portLists.empty() && (o.udpPort || o.passcode))
        return fail("--udp-port and --passcode need --udp ADDRESS");

    parsed.outcome = ParsedCommandLine::Outcome::Run;
    return parsed;
}

}  // namespace orvane::cli
