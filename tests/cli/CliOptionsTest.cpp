// The command line of orvane-flash-cli: what each argument list gives, and
// the one-line message a bad one gets.

#include "cli/CliOptions.h"

#include <gtest/gtest.h>

using namespace orvane::cli;

namespace {

// One row of the table of accepted command lines. name is shown through SCOPED_TRACE when the row
// fails, args is what parseCommandLine receives, and expected is built by make.
struct GoodCase {
    const char* name;
    std::vector<std::string> args;
    CliOptions expected;
};

// Builds the options a good command line should give. It sets the command and file, lets the row's
// captureless lambda (which converts to the adjust pointer) set the rest, and last turns a lone
// port or UDP address into the single target. For the "COM port" row, adjust sets port to COM3 and
// targets is still empty, so targets becomes {Serial, COM3}.
CliOptions make(Command command, std::string file, void (*adjust)(CliOptions&) = nullptr)
{
    CliOptions o;
    o.command = command;
    o.file = std::move(file);
    if (adjust) adjust(o);
    // One radio is named once: as the run's link and as the only target.
    if (o.targets.empty() && o.port) o.targets.push_back({RadioTarget::Kind::Serial, *o.port});
    // Only reached while targets is still empty, so a port set together with an address yields the
    // serial target alone. A row that fills targets itself, as the fleet row does, gets nothing
    // added.
    if (o.targets.empty() && o.udpAddress) o.targets.push_back({RadioTarget::Kind::Udp, *o.udpAddress});
    return o;
}

// Compares field by field rather than as a whole, so a failing row names the field that differs. A
// field is not checked unless it is listed here.
void expectSame(const CliOptions& got, const CliOptions& want)
{
    EXPECT_EQ(got.command, want.command);
    EXPECT_EQ(got.file, want.file);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.udpAddress, want.udpAddress);
    EXPECT_EQ(got.udpPort, want.udpPort);
    EXPECT_EQ(got.passcode, want.passcode);
    EXPECT_EQ(got.ignoreErrors, want.ignoreErrors);
    EXPECT_EQ(got.slot, want.slot);
    EXPECT_EQ(got.tracePath, want.tracePath);
    EXPECT_EQ(got.settingsPath, want.settingsPath);
    EXPECT_EQ(got.quiet, want.quiet);
    EXPECT_EQ(got.targets, want.targets);
    EXPECT_EQ(got.portLists, want.portLists);
    EXPECT_EQ(got.portsMatching, want.portsMatching);
    EXPECT_EQ(got.traceDir, want.traceDir);
    EXPECT_EQ(got.resultsPath, want.resultsPath);
    EXPECT_EQ(got.json, want.json);
    // fleet() is compared as a method result, so both sides must agree on whatever it works out
    // from the fields compared above.
    EXPECT_EQ(got.fleet(), want.fleet());
    EXPECT_EQ(got.plotPath, want.plotPath);
    EXPECT_EQ(got.plotWidth, want.plotWidth);
    EXPECT_EQ(got.plotHeight, want.plotHeight);
}

TEST(CliOptions, GoodArgumentListsGiveTheirOptions)
{
    // The rows cover both the "--name value" and "--name=value" forms, and options before, between
    // and after the command words. They also cover each command that takes a file.
    const GoodCase cases[] = {
        {"bare update", {"update", "740-a.ruf"}, make(Command::Update, "740-a.ruf")},
        {"bare verify", {"verify", "/x/720.ruf"}, make(Command::Verify, "/x/720.ruf")},
        {"COM port",
         {"update", "f.ruf", "--port", "COM3"},
         make(Command::Update, "f.ruf", [](CliOptions& o) { o.port = "COM3"; })},
        {"device path, options before the command",
         {"--port", "/dev/pts/4", "verify", "f.ruf"},
         make(Command::Verify, "f.ruf", [](CliOptions& o) { o.port = "/dev/pts/4"; })},
        {"name=value form",
         {"update", "f.ruf", "--port=/dev/ttyUSB0", "--slot=3"},
         make(Command::Update, "f.ruf",
              [](CliOptions& o) {
                  // The = form must give the same fields as the spaced form of the same option.
                  o.port = "/dev/ttyUSB0";
                  o.slot = 3;
              })},
        {"udp with port and passcode",
         {"update", "f.ruf", "--udp", "10.0.0.2", "--udp-port", "40001", "--passcode", "65535"},
         make(Command::Update, "f.ruf",
              [](CliOptions& o) {
                  o.udpAddress = "10.0.0.2";
                  o.udpPort = 40001;
                  // 65535 is the top of the passcode range: the refused rows put the passcode at 0
                  // to 65535 and the UDP port at 1 to 65535.
                  o.passcode = 65535;
              })},
        {"udp alone",
         {"verify", "f.ruf", "--udp", "127.0.0.1"},
         make(Command::Verify, "f.ruf", [](CliOptions& o) { o.udpAddress = "127.0.0.1"; })},
        {"every run option",
         {"update", "f.ruf", "--ignore-errors", "--slot", "0", "--trace", "t.txt", "--settings", "u.ini",
          "--quiet"},
         make(Command::Update, "f.ruf",
              [](CliOptions& o) {
                  o.ignoreErrors = true;
                  // Slot 0 is accepted for update, where it cancels the slot question. The refused
                  // rows show that check turns 0 away.
                  o.slot = 0;
                  o.tracePath = "t.txt";
                  o.settingsPath = "u.ini";
                  o.quiet = true;
              })},
        {"a fleet: ports and addresses in the order given, no single link",
         {"update", "f.ruf", "--port", "COM1", "--udp", "10.0.0.2", "--port", "/dev/ttyUSB3", "--udp-port",
          "4000"},
         make(Command::Update, "f.ruf",
              [](CliOptions& o) {
                  // With more than one radio named, port and udpAddress stay unset and the radios
                  // go into targets in argument order, serial and UDP mixed. Since targets is
                  // filled here, make adds nothing. A --udp-port given with them is still kept.
                  o.targets = {{RadioTarget::Kind::Serial, "COM1"},
                               {RadioTarget::Kind::Udp, "10.0.0.2"},
                               {RadioTarget::Kind::Serial, "/dev/ttyUSB3"}};
                  o.udpPort = 4000;
              })},
        {"a fleet of one, named by a list, with results and JSON",
         {"verify", "f.ruf", "--port-list", "bench.txt", "--ports-matching", "FTDI", "--trace-dir", "traces",
          "--results", "r.jsonl", "--json"},
         make(Command::Verify, "f.ruf",
              [](CliOptions& o) {
                  // There is no --port or --udp here. A port list or a match pattern alone counts
                  // as naming a radio, unlike the refused --results row that names none, and
                  // targets stays empty.
                  o.portLists = {"bench.txt"};
                  o.portsMatching = {"FTDI"};
                  o.traceDir = "traces";
                  o.resultsPath = "r.jsonl";
                  o.json = true;
              })},
        {"file beginning with a dash after --",
         {"update", "--", "-odd.ruf"},
         make(Command::Update, "-odd.ruf")},
        {"report", {"report", "comms.txt"}, make(Command::Report, "comms.txt")},
        {"check for the first personality slot",
         {"check", "720.ruf", "--slot", "1"},
         make(Command::Check, "720.ruf", [](CliOptions& o) { o.slot = 1; })},
        {"check for the last personality slot",
         {"check", "--slot=6", "720.ruf"},
         make(Command::Check, "720.ruf", [](CliOptions& o) { o.slot = 6; })},
        {"report with a plot",
         {"report", "comms.txt", "--plot", "run.PNG"},
         make(Command::Report, "comms.txt", [](CliOptions& o) { o.plotPath = "run.PNG"; })},
        {"report with a plot of a size",
         {"--plot-size=800X400", "report", "t.txt", "--plot=run.svg"},
         make(Command::Report, "t.txt",
              [](CliOptions& o) {
                  // Shows --plot-size given before the command word, with an upper-case X between
                  // the sizes. 800 by 400 lies inside the accepted 320x200 to 8000x8000.
                  o.plotPath = "run.svg";
                  o.plotWidth = 800;
                  o.plotHeight = 400;
              })},
    };
    // Each row must parse to Run with an empty error. The ASSERT prints the parser's error and
    // ends the test at the first row that does not run, so later rows go unchecked until it
    // passes.
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        ASSERT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Run) << parsed.error;
        EXPECT_TRUE(parsed.error.empty());
        expectSame(parsed.options, c.expected);
    }
}

// A help or version request wins over any command or option around it, but an unknown option
// before it still gives Error. Only the exact words --help, -h and --version count as requests.
TEST(CliOptions, HelpAndVersionNeedNothingElse)
{
    using Outcome = ParsedCommandLine::Outcome;
    // An unnamed row type: the argument list and the outcome it must give. The error text is not
    // compared in this test.
    const struct {
        std::vector<std::string> args;
        Outcome outcome;
    } cases[] = {
        {{"--help"}, Outcome::Help},
        {{"-h"}, Outcome::Help},
        {{"update", "--help"}, Outcome::Help},
        {{"update", "f.ruf", "--port", "COM1", "-h"}, Outcome::Help},
        {{"--version"}, Outcome::Version},
        {{"check", "--version"}, Outcome::Version},
        {{"update", "f.ruf", "--port", "COM1", "--version"}, Outcome::Version},
        // The first request wins.
        {{"--version", "--help"}, Outcome::Version},
        {{"--help", "--version"}, Outcome::Help},
        // An option found wrong before the request is still reported.
        {{"--bogus", "--help"}, Outcome::Error},
        {{"--bogus", "--version"}, Outcome::Error},
        // Only the whole word asks.
        {{"--version=1"}, Outcome::Error},
        {{"--versions"}, Outcome::Error},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Joins the arguments with spaces so a failing row is shown as its command line, with a
        // trailing space left at the end.
        for (const std::string& arg : c.args) shown += arg + " ";
        EXPECT_EQ(parseCommandLine(c.args).outcome, c.outcome) << shown;
    }
}

// A refused command line and the exact message it must give. The whole string is compared, so any
// change of wording in the parser fails the row.
struct BadCase {
    std::vector<std::string> args;
    const char* message;  // the whole message
};

TEST(CliOptions, BadArgumentListsAreRefusedWithAClearMessage)
{
    // Each row breaks one rule while the rest of the line is valid, so the message must come from
    // that rule. check without a file gets the same "missing update FILE" as update, and an empty
    // --slot value still shows in its message, as "--slot : ...".
    const BadCase cases[] = {
        {{}, "missing command: update, verify, check, report or ports"},
        {{"flash", "f.ruf"}, "unknown command flash: expected update, verify, check, report or ports"},
        {{"update"}, "missing update FILE"},
        {{"check"}, "missing update FILE"},
        {{"ports", "COM1"}, "unexpected argument COM1"},
        {{"update", ""}, "the update FILE name is empty"},
        {{"update", "a.ruf", "b.ruf"}, "unexpected argument b.ruf"},
        {{"update", "f.ruf", "--colour"}, "unknown option --colour"},
        {{"update", "f.ruf", "-q"}, "unknown option -q"},
        {{"update", "f.ruf", "--port"}, "--port needs a value"},
        {{"update", "f.ruf", "--port", "COM0"},
         "--port COM0: expected COMn (n from 1) or a device path beginning with /"},
        {{"update", "f.ruf", "--port", "ttyS0"},
         "--port ttyS0: expected COMn (n from 1) or a device path beginning with /"},
        {{"update", "f.ruf", "--port", "COM1", "--port", "COM2", "--trace", "t.txt"},
         "--trace names one file; for many radios give --trace-dir DIR"},
        {{"update", "f.ruf", "--results", "r.jsonl"},
         "no radio named: give --port, --udp, --port-list or --ports-matching"},
        {{"update", "f.ruf", "--port-list="}, "--port-list needs a value"},
        {{"update", "f.ruf", "--json=1"}, "--json takes no value"},
        {{"update", "f.ruf", "--udp", "radio.local"},
         "--udp radio.local: expected an IPv4 address like 192.168.1.123"},
        {{"update", "f.ruf", "--udp", "300.1.1.1"},
         "--udp 300.1.1.1: expected an IPv4 address like 192.168.1.123"},
        {{"update", "f.ruf", "--udp-port", "4000"}, "--udp-port and --passcode need --udp ADDRESS"},
        {{"update", "f.ruf", "--passcode", "7"}, "--udp-port and --passcode need --udp ADDRESS"},
        {{"update", "f.ruf", "--udp", "10.0.0.2", "--udp-port", "0"},
         "--udp-port 0: expected a number from 1 to 65535"},
        {{"update", "f.ruf", "--udp", "10.0.0.2", "--udp-port", "65536"},
         "--udp-port 65536: expected a number from 1 to 65535"},
        {{"update", "f.ruf", "--udp", "10.0.0.2", "--passcode", "-1"},
         "--passcode -1: expected a number from 0 to 65535"},
        {{"update", "f.ruf", "--udp", "10.0.0.2", "--passcode", "12ab"},
         "--passcode 12ab: expected a number from 0 to 65535"},
        {{"update", "f.ruf", "--slot", "7"}, "--slot 7: expected a slot from 1 to 6, or 0 to cancel"},
        {{"update", "f.ruf", "--slot", ""}, "--slot : expected a slot from 1 to 6, or 0 to cancel"},
        // A check has no question to cancel: its slots are 1 to 6.
        {{"check", "f.ruf", "--slot", "0"},
         "check --slot 0: expected a slot from 1 to 6 (0 cancels only the slot question of a run)"},
        {{"check", "f.ruf", "--slot", "7"}, "--slot 7: expected a slot from 1 to 6, or 0 to cancel"},
        {{"update", "f.ruf", "--trace="}, "--trace needs a path"},
        {{"update", "f.ruf", "--settings="}, "--settings needs a path"},
        {{"update", "f.ruf", "--quiet=yes"}, "--quiet takes no value"},
        {{"report"}, "missing TRACE"},
        {{"report", ""}, "the TRACE name is empty"},
        {{"report", "t.txt", "--plot"}, "--plot needs a value"},
        {{"report", "t.txt", "--plot", "run.jpg"},
         "--plot run.jpg: the plot's name must end in .png or .svg"},
        {{"report", "t.txt", "--plot", "a.png", "--plot-size", "800"},
         "--plot-size 800: expected WIDTHxHEIGHT in pixels, 320x200 to 8000x8000"},
        {{"report", "t.txt", "--plot", "a.png", "--plot-size", "100x100"},
         "--plot-size 100x100: expected WIDTHxHEIGHT in pixels, 320x200 to 8000x8000"},
        {{"report", "t.txt", "--plot", "a.png", "--plot-size", "800x-5"},
         "--plot-size 800x-5: expected WIDTHxHEIGHT in pixels, 320x200 to 8000x8000"},
        {{"report", "t.txt", "--plot-size", "800x600"}, "--plot-size needs --plot FILE.png or FILE.svg"},
        {{"update", "f.ruf", "--plot", "a.png"}, "--plot and --plot-size go with report TRACE"},
    };
    for (const BadCase& c : cases) {
        std::string joined;
        // Each argument is wrapped in brackets so an empty argument shows as [] in the trace
        // instead of vanishing.
        for (const std::string& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const ParsedCommandLine parsed = parseCommandLine(c.args);
        // Both the Error outcome and the exact text are checked for each row, and either can fail
        // without the other.
        EXPECT_EQ(parsed.outcome, ParsedCommandLine::Outcome::Error);
        EXPECT_EQ(parsed.error, c.message);
    }
}

// check runs with a file and no radio named, and ports runs with no argument at all. The refused
// rows show that ports turns away an extra argument.
TEST(CliOptions, CheckTakesAFileAndPortsNothing)
{
    const ParsedCommandLine check = parseCommandLine({"check", "740-fw.ruf"});
    ASSERT_EQ(check.outcome, ParsedCommandLine::Outcome::Run) << check.error;
    EXPECT_EQ(check.options.command, Command::Check);
    EXPECT_EQ(check.options.file, "740-fw.ruf");
    // Only the command is checked for ports, since it takes no file.
    const ParsedCommandLine ports = parseCommandLine({"ports"});
    ASSERT_EQ(ports.outcome, ParsedCommandLine::Outcome::Run) << ports.error;
    EXPECT_EQ(ports.options.command, Command::Ports);
}

}  // namespace
