// `orvane-flash-cli report TRACE`: what it prints and its exit status, the
// plot it asks for, and the report it reads back from the trace of a whole
// run against the one the run printed.

#include "cli/CliTexts.h"
#include "cli/HeadlessRun.h"
#include "cli/ReportCommand.h"
#include "PtyRadio.h"
#include "support/PtyPair.h"
#include "support/ScriptedRadio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace orvane;
using namespace orvane::cli;
using orvane::test::ScriptedRadio;
using orvane::test::TempDir;
using orvane::testing::PtyPair;

namespace {

struct Printed {
    int status;
    std::string out;
    std::string err;
};

Printed report(const CliOptions& options, const PlotWriter& plot = {})
{
    std::ostringstream out, err;
    const int status = runReport(options, out, err, plot);
    return {status, out.str(), err.str()};
}

CliOptions reportOf(const std::string& trace)
{
    CliOptions o;
    o.command = Command::Report;
    o.file = trace;
    return o;
}

const std::string Trace = "Log File Begin\r\n"
                          "12:00:00:0000[[link serial port COM3, 57600 baud]]\r\n"
                          "12:00:00:0000 R< 3f 56 0d \r\n"
                          "12:00:00:0025 R> 56 45 52 20 31 32 33 34 20 37 32 30 0D \r\r\n"
                          "12:00:00:0026 R< 5a 5a 0d \r\n"
                          "12:00:00:0030 R> 52 45 41 44 59 0D \r\r\n"
                          "12:00:00:0030 R> READY RESPONSE DETECTED\r\n"
                          "12:00:00:0031 R< 42 04 00 10 00 01 02 03 04 e2 0d \r\n";

// The trace has no ending line, so after the three Link Report lines the report names the last
// timestamp and the last packet sent, and still exits with success.
TEST(ReportCommand, PrintsTheLinkReportAndWhereTheTraceEnds)
{
    TempDir dir;
    const std::string path = dir.write("comms.txt", Trace);
    const Printed p = report(reportOf(path));
    // Standard error is streamed into the failure message so that a failing status shows its
    // reason.
    EXPECT_EQ(p.status, ExitSucceeded) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out,
              "trace " + path +
                  "\n"
                  " Link Report: 3 packets sent, 0 resends after silence, 0 wrong echoes\n"
                  " Link Report: 2 answers: median 4 ms, slowest 25 ms (packet 1, sent at 12:00:00:0000)\n"
                  " Link Report: total time 0.0 s; the wire alone would have needed 0.0 s at 57600 baud\n"
                  " no ending line: the trace stops at 12:00:00:0031, after packet 3 (sent at "
                  "12:00:00:0031); the program was killed, or the trace was cut or is still being written\n");
}

TEST(ReportCommand, AFileThatIsNoTraceIsExitStatusFour)
{
    TempDir dir;
    const std::string path = dir.write("740-fw.ruf", ":0400100001020304E2\r\n");
    const Printed p = report(reportOf(path));
    EXPECT_EQ(p.status, ExitCouldNotStart);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "orvane-flash-cli: " + path +
                         ": does not begin with \"Log File Begin\": not a trace written by this program\n");
}

TEST(ReportCommand, ThePlotGetsTheRunsPointsTheTraceNameAndTheSize)
{
    TempDir dir;
    const std::string path = dir.write("comms.txt", Trace);
    CliOptions options = reportOf(path);
    options.plotPath = dir.file("run.svg");
    options.plotWidth = 640;
    options.plotHeight = 480;

    struct Call {
        std::size_t points;
        std::string title, path;
        int width, height;
    };
    std::vector<Call> calls;
    // A PlotWriter receives the parsed link report, a title, the target path and the size, and it
    // fills the error string when it returns false; this recorder only keeps what it was given and
    // reports success.
    const PlotWriter recorder = [&calls](const LinkReport& link, const std::string& title,
                                         const std::string& to, int width, int height, std::string&) {
        calls.push_back({link.points().size(), title, to, width, height});
        return true;
    };
    const Printed drawn = report(options, recorder);
    EXPECT_EQ(drawn.status, ExitSucceeded);
    ASSERT_EQ(calls.size(), 1u);
    // The trace sends three packets and the plot gets three points, one for each packet, answered
    // or not.
    EXPECT_EQ(calls[0].points, 3u) << "one point for each packet";
    // The plot's title is the trace path exactly as given on the command line.
    EXPECT_EQ(calls[0].title, path);
    EXPECT_EQ(calls[0].path, dir.file("run.svg"));
    EXPECT_EQ(calls[0].width, 640);
    EXPECT_EQ(calls[0].height, 480);
    // The plot line comes after the report, so the test checks only the end of standard output.
    EXPECT_TRUE(drawn.out.ends_with(" plot written to " + dir.file("run.svg") + "\n")) << drawn.out;

    // A plot that cannot be written: the report is printed, the status says so.
    const Printed failed = report(
        options, [](const LinkReport&, const std::string&, const std::string&, int, int, std::string& error) {
            error = "disk full";
            return false;
        });
    // A failed plot turns the exit status into ExitCouldNotStart, but the report is still printed
    // in full on standard output.
    EXPECT_EQ(failed.status, ExitCouldNotStart);
    EXPECT_NE(failed.out.find(" Link Report: 3 packets sent"), std::string::npos);
    EXPECT_EQ(failed.err, "orvane-flash-cli: plot not written: disk full\n");

    // A build without Qt draws none, and says so before reading anything.
    const Printed none = report(options);
    // The default writer from report() is empty, and with a plot path set the command refuses
    // before it opens the trace, so standard output stays empty.
    EXPECT_EQ(none.status, ExitCouldNotStart);
    EXPECT_EQ(none.out, "");
    // The refusal names the --plot path and then the shared text NoPlotInThisBuild.
    EXPECT_EQ(none.err, "orvane-flash-cli: --plot " + dir.file("run.svg") + ": " + NoPlotInThisBuild + "\n");
}

// A whole run of the program in-process, then `report` on the trace it wrote.

std::vector<std::string> reportLines(const std::string& out)
{
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(" Link Report: ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(ReportCommand, AgreesLineForLineWithTheRunThatWroteTheTrace)
{
    struct Case {
        const char* name;
        int wrongEchoes;  // of the radio, from the first record on
        bool silent;      // the radio never answers: ten seconds on the virtual clock
        ExitStatus status;
    };
    const Case cases[] = {
        {"wrong echoes", 2, false, ExitSucceeded},
        {"silent radio", 0, true, ExitCommFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        // Without a pseudo-terminal pair there is no link to run on, so the case is skipped and
        // not failed.
        if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
        TempDir dir;
        CliOptions options;
        options.file = dir.write("720-fw.ruf", "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n"
                                               ":00000001FF\r\n");
        options.port = pty.slavePath();
        options.quiet = true;
        ScriptedRadio radio;
        radio.wrongEchoes = c.wrongEchoes;
        // The silent case never creates a far side, so nothing on the pty ever answers the run.
        std::optional<FarSide> far;
        if (!c.silent) far.emplace(pty, radio);

        std::ostringstream out, err;
        Settings settings;
        std::string error, warning;
        ASSERT_TRUE(settingsFor(options, settings, error, warning)) << error;
        // On the virtual clock the silent case's ten-second wait is stepped by the loop and not
        // slept, so this case finishes quickly.
        HeadlessRun run(options, settings, Console{&out, &err, false, false, -1},
                        c.silent ? PollEventLoop::TimeBase::Virtual : PollEventLoop::TimeBase::Real);
        ASSERT_EQ(run.execute(), c.status) << out.str() << err.str();
        // The far side is taken down as soon as the run has returned, before the trace is read.
        far.reset();

        const Printed p = report(reportOf(dir.file("comms.txt")));
        ASSERT_EQ(p.status, ExitSucceeded) << p.err;
        const std::vector<std::string> ran = reportLines(out.str());
        ASSERT_EQ(ran.size(), 3u) << out.str();
        // Both sides have to agree on every Link Report line and in the same order, not just on
        // the count.
        EXPECT_EQ(reportLines(p.out), ran) << p.out;
        // The figures say what happened.
        const std::string expected = c.silent ? "1 packet sent, 1 resend after silence, 0 wrong echoes"
                                              : "5 packets sent, 0 resends after silence, 2 wrong echoes";
        // In the echo case, five packets go out for a file with four lines and two wrong echoes;
        // in the silent case the single packet is sent again once after the silence.
        EXPECT_EQ(ran[0], " Link Report: " + expected);
    }
}

TEST(ReportCommand, ACraftedTraceCannotDriveTheTerminal)
{
    // Escape sequences in the texts the report quotes, and in the file's name.
    TempDir dir;
    // Both the file name and the RUN STOPPED text carry ESC, BEL and a lone 0x9b byte, all of them
    // control bytes that a terminal could act on.
    const std::string path =
        dir.write("comms\x1b[2J.txt", Trace + "12:00:01:0000[[RUN STOPPED \x1b]0;owned\x07"
                                              "\x1b[2J\x9b"
                                              "31m]]\r\n");
    const Printed p = report(reportOf(path));
    EXPECT_EQ(p.status, ExitSucceeded) << p.err;
    // Every output byte has to be a newline or printable ASCII; 0x7f and anything from 0x80 up
    // count as unprintable.
    for (const char c : p.out) {
        const unsigned char u = static_cast<unsigned char>(c);
        EXPECT_TRUE(c == '\n' || (u >= 0x20 && u != 0x7f && u < 0x80)) << int(u) << " in " << p.out;
    }
    // Each control byte appears as a four-character \xNN escape, and the stop line is printed in
    // lowercase as "run stopped:".
    EXPECT_NE(p.out.find("run stopped: \\x1b]0;owned\\x07\\x1b[2J\\x9b31m\n"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("comms\\x1b[2J.txt"), std::string::npos) << p.out;
    // The same for the words of a file that is refused.
    const std::string other = dir.write("\x1b[31mred", "not a trace");
    const Printed refused = report(reportOf(other));
    EXPECT_EQ(refused.status, ExitCouldNotStart);
    EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;
}

}  // namespace
