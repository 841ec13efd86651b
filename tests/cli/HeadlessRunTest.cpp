// Whole runs of the headless front end in-process, over a real pseudo-
// terminal with a scripted radio on its far side: the exit status of every
// way a run can end, and what the output and the trace say about it.

#include "cli/CliTexts.h"
#include "cli/HeadlessRun.h"
#include "PtyRadio.h"
#include "SignalOnText.h"
#include "support/PtyPair.h"
#include "support/ScriptedRadio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

using namespace orvane;
using namespace orvane::cli;
using orvane::test::ScriptedRadio;
using orvane::test::TempDir;
using orvane::testing::PtyPair;

namespace {

// The same update-file text is written for nearly every run below; the cases differ only in the
// scripted radio and the options.
const std::string File720 = "#E010203\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

// The exit status of one run, together with everything it wrote to standard output and standard
// error, captured as text.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Builds the settings with settingsFor and, if that fails, returns ExitCouldNotStart with the
// error as the standard-error text, without making a run. Otherwise it creates the run, lets
// prepare hook into it before execute (for example to watch an interrupt pipe or add timers), and
// returns the status and both captured streams. With the virtual time base, long waits pass
// without real delay. The warning from settingsFor is dropped.
Outcome runCli(const CliOptions& options, PollEventLoop::TimeBase base = PollEventLoop::TimeBase::Real,
               const std::function<void(HeadlessRun&)>& prepare = {})
{
    std::ostringstream out;
    std::ostringstream err;
    // The console writes into the two string streams, so the tests can compare whole lines
    // exactly.
    Console console{&out, &err, false, false, -1};
    Settings settings;
    std::string error;
    std::string warning;
    // A run that cannot get its settings reports only the error text, with nothing on standard
    // output.
    if (!settingsFor(options, settings, error, warning)) return {ExitCouldNotStart, "", error};
    HeadlessRun run(options, settings, console, base);
    if (prepare) prepare(run);
    const int status = run.execute();
    return {status, out.str(), err.str()};
}

// Builds the exact final line a run prints for a notice: the caption, a colon and a space, the
// notice text as terminalText renders it, and a newline. Used with endsWith, this means the notice
// must be the last thing printed.
std::string endsWithNotice(Notice notice)
{
    const NoticeText t = noticeText(notice);
    return std::string(t.caption) + ": " + terminalText(t.text) + "\n";
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The size check comes first, so compare never gets a start position before the beginning of
    // text when end is longer. An empty end always matches.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One row of the parameterised table. adjust may be nullptr. If notice is empty, none of the three
// final captions may appear. If errorText is null, standard error must be empty.
struct RunCase {
    const char* name;
    Command command;
    ScriptedRadio radio;
    void (*adjust)(CliOptions&);
    ExitStatus expected;
    std::optional<Notice> notice;  // the notice the output ends with
    const char* errorText;         // on standard error, if any
};

// Builds the scripted far side for a given model. The cases that pass 1000 wrong echoes expect the
// update or verify to end with counted errors.
ScriptedRadio radio(int model, bool slots = false, int wrongEchoes = 0)
{
    ScriptedRadio r;
    r.model = model;
    r.slots = slots;
    r.wrongEchoes = wrongEchoes;
    return r;
}

class HeadlessRunOverPty : public ::testing::TestWithParam<RunCase> {};

TEST_P(HeadlessRunOverPty, EndsWithItsExitStatus)
{
    const RunCase& c = GetParam();
    PtyPair pty;
    // When the host cannot give a pseudo-terminal pair, the test is skipped with the reason
    // instead of failing.
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    options.command = c.command;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    // Every case gets a settings file with STOP ON ERRORS=1. The ErrorsIgnored row changes the
    // rule only through the command-line option.
    options.settingsPath = dir.write("update.ini", "[SERIAL INTERFACE]\r\nSTOP ON ERRORS=1\r\n");
    if (c.adjust) c.adjust(options);

    // The far side is created before the run, so the scripted radio is already answering on the
    // other end when the port opens. It lives until the end of the test.
    FarSide far(pty, c.radio);
    const Outcome o = runCli(options);
    // Both streams are appended to the failure message so a wrong status can be diagnosed.
    EXPECT_EQ(o.status, c.expected) << o.out << o.err;
    if (c.notice) {
        EXPECT_TRUE(endsWith(o.out, endsWithNotice(*c.notice))) << o.out;
    } else {
        // With no notice expected, none of these captions may appear anywhere in the output, not
        // just at its end.
        for (Notice n : {Notice::UpdateDone, Notice::CommFailure, Notice::UncheckedDone})
            EXPECT_EQ(o.out.find(noticeText(n).caption), std::string::npos) << o.out;
    }
    // The expected error text only has to occur somewhere on standard error.
    if (c.errorText)
        EXPECT_NE(o.err.find(c.errorText), std::string::npos) << o.err;
    else
        EXPECT_EQ(o.err, "");
    // The trace is written beside the update file and tells the run's story.
    const std::string trace = orvane::test::readFile(dir.file("comms.txt"));
    // This holds for every row, including the refused ones, so the version query goes out before
    // any refusal is decided.
    EXPECT_NE(trace.find("3f 56 0d"), std::string::npos) << "the version query is traced";
}

// Each row gives name, command, radio, option change, exit status, final notice and error text.
// The same failing radio gives ExitCountedErrors normally and ExitUnchecked with ignoreErrors. A
// radio with slots is refused when no slot is given and the console is not a terminal, refused
// silently for slot 0, and updated for slot 4.
const RunCase RunCases[] = {
    // update.ini says to ignore errors; the command line's rule wins.
    {"UpdateSucceeds", Command::Update, radio(720), nullptr, ExitSucceeded, Notice::UpdateDone, nullptr},
    {"VerifySucceeds", Command::Verify, radio(720), nullptr, ExitSucceeded, Notice::VerifyDone, nullptr},
    {"VerifyMismatch", Command::Verify, radio(720, false, 1000), nullptr, ExitCountedErrors,
     Notice::VerifyMismatch, nullptr},
    {"UpdateFailed", Command::Update, radio(720, false, 1000), nullptr, ExitCountedErrors,
     Notice::UpdateFailed, nullptr},
    {"ErrorsIgnored", Command::Update, radio(720, false, 1000), [](CliOptions& o) { o.ignoreErrors = true; },
     ExitUnchecked, Notice::UncheckedDone, nullptr},
    {"FileForAnotherModel", Command::Update, radio(740), nullptr, ExitRefused, std::nullopt,
     "orvane-flash-cli: The selected RUF file is not compatible with the Model 740\n"},
    {"SlotQuestionWithoutTerminal", Command::Update, radio(720, true), nullptr, ExitRefused, std::nullopt,
     SlotNotAsked},
    {"SlotCancelledOnTheCommandLine", Command::Update, radio(720, true), [](CliOptions& o) { o.slot = 0; },
     ExitRefused, std::nullopt, nullptr},
    {"SlotGivenOnTheCommandLine", Command::Update, radio(720, true), [](CliOptions& o) { o.slot = 4; },
     ExitSucceeded, Notice::UpdateDone, nullptr},
};

// Each row's name becomes the test-name suffix, so the names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Outcomes, HeadlessRunOverPty, ::testing::ValuesIn(RunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HeadlessRun, ChosenSlotGoesToTheRadio)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    // Because the slot is given up front, no question is asked and the run goes straight to the
    // radio.
    options.slot = 4;
    FarSide far(pty, radio(720, true));
    const Outcome o = runCli(options);
    ASSERT_EQ(o.status, ExitSucceeded) << o.out << o.err;
    EXPECT_NE(o.out.find("Radio: Brenna 720\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Personality slot: 4\n"), std::string::npos) << o.out;
    // Packets arrive in order: the version query, then the second command, then the erase. The
    // byte after the erase's E must equal the chosen slot, 4.
    const std::vector<std::string> received = far.received();
    ASSERT_GE(received.size(), 3u);
    EXPECT_EQ(received[0], "?V\r");
    EXPECT_EQ(received[1], "ZZ\r");
    EXPECT_EQ(received[2].substr(0, 2), "E\x04") << "the erase carries the slot";
}

// No far side is created, so nothing ever answers on the pseudo-terminal.
TEST(HeadlessRun, SilentRadioIsACommunicationFailure)
{
    // Ten seconds of waiting for the version reply pass on the virtual clock.
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    // The virtual clock lets the 5000 ms reply time-outs and the repeated sends pass at once.
    const Outcome o = runCli(options, PollEventLoop::TimeBase::Virtual);
    EXPECT_EQ(o.status, ExitCommFailure);
    // Only version queries went out: the notice says the radio was not changed.
    EXPECT_TRUE(endsWith(o.out, endsWithNotice(Notice::RadioUnchanged))) << o.out;
    // The repeat at the reply time-out is a log line as it happens, and the
    // failure with its reason.
    EXPECT_NE(o.out.find(" NO ANSWER in 5000 ms: the packet is sent again (send 2 of 8)\n"),
              std::string::npos)
        << o.out;
    // The failure is logged as its own line on standard output, apart from the final notice
    // checked above.
    EXPECT_NE(
        o.out.find(" COMMUNICATION FAILURE Communication failure: the radio did not answer; the run ends\n"),
        std::string::npos);
    EXPECT_EQ(o.err, "");  // not a terminal: no beep, no bar
}

TEST(HeadlessRun, SignalStopsTheRunAndTheTraceIsKept)
{
    // The radio is silent; a second into the wait SIGTERM's number arrives
    // the way the program's handler sends it.
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    // The pipe plays the part of the program's signal path: one byte carrying the signal number,
    // written to the end the run watches.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    const Outcome o = runCli(options, PollEventLoop::TimeBase::Virtual, [&](HeadlessRun& run) {
        run.watchInterrupts(fds[0]);
        // Timer 1 fires after 1000 virtual milliseconds and stops itself first, so the signal byte
        // is written exactly once.
        run.loop().startTimer(1, 1000, [&] {
            run.loop().stopTimer(1);
            const unsigned char signalNumber = SIGTERM;
            // A failing ASSERT here returns only from the timer callback, not from the test.
            ASSERT_EQ(::write(fds[1], &signalNumber, 1), 1);
        });
    });
    ::close(fds[0]);
    ::close(fds[1]);
    // The status follows the shell convention of 128 plus the signal number; for SIGTERM (15) that
    // is 143.
    EXPECT_EQ(o.status, 128 + SIGTERM);
    EXPECT_EQ(o.err, "orvane-flash-cli: interrupted before the end of the run\n");
    // "Error Encountered" is absent because the signal came after one second, well before the 5000
    // ms reply time-out.
    EXPECT_EQ(o.out.find("Error Encountered"), std::string::npos) << "stopped before the version time-out";
    const std::string trace = orvane::test::readFile(dir.file("comms.txt"));
    EXPECT_NE(trace.find("3f 56 0d"), std::string::npos);
    // The last line says how the run ended; the link report comes before
    // it, and on standard output.
    const std::string last = "[[RUN STOPPED stopped by signal 15 (Terminated)]]\r\n";
    EXPECT_TRUE(endsWith(trace, last)) << trace;
    const std::string report = "Link Report 1 packet sent, 0 resends after silence, 0 wrong echoes";
    // If the report were missing, find would return npos, the largest value, and this check would
    // fail.
    EXPECT_LT(trace.find("[[" + report + "]]"), trace.find(last)) << trace;
    EXPECT_NE(o.out.find(" Link Report: 1 packet sent, 0 resends after silence, 0 wrong echoes\n"),
              std::string::npos)
        << o.out;
}

TEST(HeadlessRun, RunTheRadioRefusesSaysWhyAtTheEndOfItsTrace)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    // A model-740 radio answers, so the run is refused after the version query has been traced.
    FarSide far(pty, radio(740));
    ASSERT_EQ(runCli(options).status, ExitRefused);
    const std::string trace = orvane::test::readFile(dir.file("comms.txt"));
    EXPECT_TRUE(endsWith(trace, "[[RUN STOPPED the radio is not the model the file is for]]\r\n")) << trace;
}

TEST(HeadlessRun, SignalEndsTheWaitForASlotAnswer)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    int signals[2];
    int input[2];
    ASSERT_EQ(::pipe(signals), 0);
    ASSERT_EQ(::pipe(input), 0);
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    // The radio has slots, and no slot is given, so the run asks on the console.
    FarSide far(pty, radio(720, true));
    std::ostringstream out, err;
    Settings settings;
    std::string error;
    std::string warning;
    ASSERT_TRUE(settingsFor(options, settings, error, warning));
    // Here the console is built as a terminal reading from input[0]. Nothing is ever written to
    // input[1], so the question is never answered.
    HeadlessRun run(options, settings, Console{&out, &err, false, true, input[0]});
    run.watchInterrupts(signals[0]);
    // Nobody answers on the "terminal"; SIGINT comes once the question is out.
    run.loop().startTimer(1, 20, [&] {
        if (err.str().find(SlotPrompt) == std::string::npos) return;
        run.loop().stopTimer(1);
        const unsigned char signalNumber = SIGINT;
        ASSERT_EQ(::write(signals[1], &signalNumber, 1), 1);
    });
    const int status = run.execute();
    for (int fd : {signals[0], signals[1], input[0], input[1]}) ::close(fd);
    // SIGINT is 2, so the expected status is 130.
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_NE(err.str().find(SlotPrompt), std::string::npos) << err.str();
    // The question ends unanswered; the cancel command is not sent after the
    // signal, nor traced (the engine no longer offers it to the link).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // what was written has arrived
    for (const std::string& packet : far.received()) EXPECT_NE(packet, "P0\r");
    const std::string trace = orvane::test::readFile(dir.file("comms.txt"));
    // The trace must not hold the cancel command's bytes, and its last line names the interrupt.
    EXPECT_EQ(trace.find("50 30 0d"), std::string::npos) << trace;
    EXPECT_TRUE(endsWith(trace, "[[RUN STOPPED stopped by signal 2 (Interrupt)]]\r\n")) << trace;
}

TEST(HeadlessRun, SignalWhileTheFileIsAnalysedOpensNoPort)
{
    // The signal comes once the file is analysed, before the port would open.
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    SignalPipe signals;
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    FarSide far(pty, radio(720));
    SignalOnText outBuffer;
    // The output buffer writes SIGTERM to the signal pipe as soon as the file's SHA-256 line is
    // printed. That is after the file is analysed and before any port is opened.
    outBuffer.arm("SHA-256 of the update file", signals.fds[1], SIGTERM);
    std::ostream out(&outBuffer);
    std::ostringstream err;
    Settings settings;
    std::string error, warning;
    ASSERT_TRUE(settingsFor(options, settings, error, warning));
    HeadlessRun run(options, settings, Console{&out, &err, false, false, -1});
    run.watchInterrupts(signals.fds[0]);
    // 128 plus SIGTERM's 15 gives 143. Both streams go into the message if the status differs.
    EXPECT_EQ(run.execute(), 128 + SIGTERM) << outBuffer.str() << err.str();
    EXPECT_TRUE(outBuffer.fired());
    EXPECT_EQ(err.str(), "orvane-flash-cli: interrupted before the end of the run\n");
    // The serial-interface line is printed only once the port is in use, so its absence shows the
    // port stayed closed.
    EXPECT_EQ(outBuffer.str().find("Using Serial Interface"), std::string::npos) << "the port was not opened";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(far.received().empty());
    // access returns nonzero when comms.txt does not exist: no trace is created when nothing was
    // sent.
    EXPECT_NE(::access(dir.file("comms.txt").c_str(), F_OK), 0) << "no trace: nothing was sent";
}

TEST(HeadlessRun, SignalBeforeTheRunReadsNothingAndSendsNothing)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    SignalPipe signals;
    // The signal is already waiting in the pipe before execute runs, so it is seen before the file
    // is read or any output is printed.
    signals.send(SIGHUP);
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    FarSide far(pty, radio(720));
    const Outcome o = runCli(options, PollEventLoop::TimeBase::Virtual,
                             [&](HeadlessRun& run) { run.watchInterrupts(signals.fds[0]); });
    // SIGHUP is 1, so the expected status is 129.
    EXPECT_EQ(o.status, 128 + SIGHUP);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "orvane-flash-cli: interrupted before the end of the run\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(far.received().empty());
    EXPECT_NE(::access(dir.file("comms.txt").c_str(), F_OK), 0);
}

TEST(HeadlessRun, RunWaitingOnNothingIsGivenUpOn)
{
    // Both timers taken away mid-run: nothing could end the run any more.
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.port = pty.slavePath();
    std::int64_t stoppedAt = 0;
    std::int64_t endedAt = 0;
    const Outcome o = runCli(options, PollEventLoop::TimeBase::Virtual, [&](HeadlessRun& run) {
        run.loop().startTimer(1, 1000, [&] {
            run.loop().stopTimer(1);
            // With the version and reply timers stopped and no far side, nothing in the run could
            // move it on or end it.
            run.loop().stopTimer(VersionTimerId);
            run.loop().stopTimer(ReplyTimerId);
            stoppedAt = run.loop().nowMs();
            // Records when the run gives up (the last thing it does on the loop).
            run.loop().startTimer(2, 1000, [&] { endedAt = run.loop().nowMs(); });
        });
    });
    EXPECT_EQ(o.status, ExitCommFailure);
    // The stall is reported on standard error with the program prefix, and the status is the
    // communication-failure status.
    EXPECT_EQ(o.err, std::string("orvane-flash-cli: ") + StalledRun + "\n");
    EXPECT_GE(endedAt - stoppedAt, StallWatch::LimitMs);
}

TEST(HeadlessRun, TraceGoesWhereTraceSays)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    // The update file is put in a subfolder so that the default trace place, beside it, differs
    // from the one given.
    std::filesystem::create_directory(dir.file("files"));
    CliOptions options;
    options.command = Command::Verify;
    options.file = dir.write("files/720-fw.ruf", File720);
    options.port = pty.slavePath();
    options.tracePath = dir.file("run-trace.txt");
    FarSide far(pty, radio(720));
    ASSERT_EQ(runCli(options).status, ExitSucceeded);
    EXPECT_TRUE(std::filesystem::exists(dir.file("run-trace.txt")));
    // The default trace beside the update file is not created when a trace path is given.
    EXPECT_FALSE(std::filesystem::exists(dir.file("files/comms.txt")));
}

TEST(HeadlessRun, LinkComesFromUpdateIniWithoutLinkOptions)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    // No port option is given, so the serial link can only come from COMPORT in update.ini, which
    // names the pseudo-terminal.
    options.settingsPath =
        dir.write("update.ini", "[SERIAL INTERFACE]\r\nCOMPORT=" + pty.slavePath() + "\r\n");
    FarSide far(pty, radio(720));
    const Outcome o = runCli(options);
    EXPECT_EQ(o.status, ExitSucceeded) << o.out << o.err;
}

// Runs that cannot start end at once with status 4, whatever the radio does.
TEST(HeadlessRun, MissingPortCannotStart)
{
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    // No such device node exists, so the run fails while opening the port and never reaches the
    // radio.
    options.port = "/dev/orvane-no-such-port";
    const Outcome o = runCli(options);
    EXPECT_EQ(o.status, ExitCouldNotStart);
    // The box as the window shows it, then why and what to do.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), "I CAN'T: That PORT is not available \n");
    // Only the first 60 characters of the second line are fixed: the prefix, the port and the
    // reason. The advice after the semicolon is not checked.
    EXPECT_EQ(o.err.substr(o.err.find('\n') + 1, 60),
              "orvane-flash-cli: /dev/orvane-no-such-port: no such device; ");
}

TEST(HeadlessRun, MissingFileCannotStart)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    options.file = dir.file("720-missing.ruf");
    options.port = pty.slavePath();
    const Outcome o = runCli(options);
    EXPECT_EQ(o.status, ExitCouldNotStart);
    EXPECT_EQ(o.err, "orvane-flash-cli: Unable to open file\n");
    // Nothing may be readable on the far side of the pseudo-terminal.
    EXPECT_EQ(pty.receive(1, 50), "") << "nothing goes to the radio";
}

TEST(HeadlessRun, FolderAsTheFileCannotStart)
{
    PtyPair pty;
    if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    TempDir dir;
    CliOptions options;
    // The temporary folder itself is given as the update file.
    options.file = dir.path();
    options.port = pty.slavePath();
    const Outcome o = runCli(options);
    EXPECT_EQ(o.status, ExitCouldNotStart);
    EXPECT_EQ(o.err, "orvane-flash-cli: " + dir.path() + ": is a folder, not an update file\n");
    EXPECT_EQ(pty.receive(1, 50), "") << "nothing goes to the radio";
}

TEST(HeadlessRun, SocketThatCannotBeCreatedCannotStart)
{
    // Another socket holds the UDP port on every address, so binding it fails.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);

    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    options.udpAddress = "203.0.113.77";  // a host that may be a radio; no socket is made, nothing is sent
    // The run is told to use the port the holder already has, so its own bind fails and it cannot
    // start.
    options.udpPort = ntohs(address.sin_port);
    const Outcome o = runCli(options);
    ::close(holder);
    EXPECT_EQ(o.status, ExitCouldNotStart);
    EXPECT_NE(o.err.find("orvane-flash-cli: Socket Create returned error code"), std::string::npos) << o.err;
}

TEST(HeadlessRun, MissingSettingsFileNamedOnPurposeCannotStart)
{
    TempDir dir;
    CliOptions options;
    options.file = dir.write("720-fw.ruf", File720);
    // The settings file is named explicitly but does not exist. Unlike a default settings file,
    // this stops the run.
    options.settingsPath = dir.file("nope.ini");
    std::ostringstream out, err;
    // runHeadless is called directly, so the settings failure comes out with the --settings prefix
    // and the system's error text.
    EXPECT_EQ(runHeadless(options, Console{&out, &err, false, false, -1}), ExitCouldNotStart);
    EXPECT_EQ(err.str(),
              "orvane-flash-cli: --settings " + dir.file("nope.ini") + ": No such file or directory\n");
}

TEST(HeadlessSettings, LinkOptionsOverUpdateIni)
{
    TempDir dir;
    const std::string ini =
        dir.write("update.ini", "[SERIAL INTERFACE]\r\nCOMPORT=COM4\r\nSTOP ON ERRORS=1\r\n"
                                "[ETHERNET INTERFACE]\r\nIP ADDRESS=10.1.2.3\r\nUDP PORT=40100\r\n"
                                "PASSCODE=77\r\n[ACTIVE INTERFACE]\r\nETHERNET=1\r\nSERIAL=0\r\n");
    struct Case {
        const char* name;
        void (*adjust)(CliOptions&);
        Settings expected;
    };
    // Builds the expected settings. Exactly one of the serial and Ethernet interfaces is active.
    auto settings = [](bool serial, std::string port, std::string ip, int udpPort, int passcode) {
        Settings s;
        s.serialActive = serial;
        s.ethernetActive = !serial;
        s.comPort = std::move(port);
        s.ipAddress = std::move(ip);
        s.udpPort = udpPort;
        s.passcode = passcode;
        return s;
    };
    // The ini makes Ethernet active. --port switches to serial and keeps the Ethernet fields from
    // the ini. --udp keeps the ini's UDP port and passcode unless it gives its own, and a passcode
    // of 0 overrides 77.
    const Case cases[] = {
        {"update.ini alone", nullptr, settings(false, "COM4", "10.1.2.3", 40100, 77)},
        {"--port", [](CliOptions& o) { o.port = "/dev/ttyUSB1"; },
         settings(true, "/dev/ttyUSB1", "10.1.2.3", 40100, 77)},
        {"--udp keeps update.ini's port and passcode", [](CliOptions& o) { o.udpAddress = "10.9.9.9"; },
         settings(false, "COM4", "10.9.9.9", 40100, 77)},
        {"--udp with its own",
         [](CliOptions& o) {
             o.udpAddress = "10.9.9.9";
             o.udpPort = 40200;
             o.passcode = 0;
         },
         settings(false, "COM4", "10.9.9.9", 40200, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliOptions options;
        options.settingsPath = ini;
        if (c.adjust) c.adjust(options);
        Settings s;
        std::string error;
        std::string warning;
        ASSERT_TRUE(settingsFor(options, s, error, warning)) << error;
        EXPECT_EQ(s.serialActive, c.expected.serialActive);
        EXPECT_EQ(s.ethernetActive, c.expected.ethernetActive);
        EXPECT_EQ(s.comPort, c.expected.comPort);
        EXPECT_EQ(s.ipAddress, c.expected.ipAddress);
        EXPECT_EQ(s.udpPort, c.expected.udpPort);
        EXPECT_EQ(s.passcode, c.expected.passcode);
    }
    // A run that cannot start, with a missing file and a missing port, must leave update.ini byte
    // for byte as it was.
    const std::string before = orvane::test::readFile(ini);
    (void)runCli([&] {
        CliOptions o;
        o.file = dir.file("720-none.ruf");
        o.settingsPath = ini;
        o.port = "/dev/orvane-no-such-port";
        return o;
    }());
    EXPECT_EQ(orvane::test::readFile(ini), before) << "the CLI never writes update.ini";
}

TEST(HeadlessFile, ChosenFileIsAbsoluteAndTraceGoesBesideIt)
{
    // chosenFileFor removes the .. segment and keeps only the last component as the name.
    const ChosenFile f = chosenFileFor("/a/b/../c/720-x.ruf");
    EXPECT_EQ(f.path, "/a/c/720-x.ruf");
    EXPECT_EQ(f.name, "720-x.ruf");
    const ChosenFile relative = chosenFileFor("740-y.ruf");
    // A relative file name is made absolute against the current directory.
    EXPECT_EQ(relative.path, (std::filesystem::current_path() / "740-y.ruf").string());
    CliOptions options;
    // With no trace path, the trace is comms.txt in the update file's folder. A trace path that is
    // given is returned as written, even when it is relative.
    EXPECT_EQ(commsLogPathFor(options, f), "/a/c/comms.txt");
    options.tracePath = "t/x.txt";
    EXPECT_EQ(commsLogPathFor(options, f), "t/x.txt");
}

}  // namespace
