// Reading back a trace: the figures of small traces counted by hand, where
// each kind of trace ends, files that are not traces, and the report read
// back from the trace a run wrote against the report the run itself wrote.

#include "flashrun/RunTexts.h"
#include "report/TraceReport.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

using namespace orvane;
using namespace orvane::report;
using namespace orvane::test;

namespace {

// A trace as this program writes it: CR LF line ends, after "Log File Begin".
std::string trace(const std::vector<std::string>& lines, bool lastLineCut = false)
{
    // Every line gets CR LF, except that with lastLineCut the final line has none. For example
    // {"a", "b"} with a cut gives "Log File Begin\r\na\r\nb".
    std::string text = "Log File Begin\r\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (!lastLineCut || i + 1 < lines.size()) text += "\r\n";
    }
    return text;
}

// A refused text records a test failure, but the reading is still returned, so the test's own
// checks run and report too.
TraceReading read(const std::string& text)
{
    TraceReading reading;
    std::string error;
    EXPECT_TRUE(readTraceText(text, reading, error)) << error;
    return reading;
}

// Sent packets are traced as lower-case hex after " R< ". Received bytes are traced as upper-case
// hex after " R> ", followed by a CR. The query is 3 bytes.
const std::string Query = " R< 3f 56 0d ";
const std::string Version = " R> 56 45 52 20 31 32 33 34 20 37 32 30 0D \r";  // "VER 1234 720\r", 13 bytes
const std::string Zz = " R< 5a 5a 0d ";
const std::string Ready = " R> 52 45 41 44 59 0D \r";                 // "READY\r", 6 bytes
const std::string Record1 = " R< 42 04 00 10 00 01 02 03 04 e2 0d ";  // 11 bytes
const std::string Record2 = " R< 42 04 00 20 00 05 06 07 08 c2 0d ";
const std::string Echo = " R> 3A 45 32 0D \r";  // ":E2\r", 4 bytes

TEST(TraceReport, CleanRunToTheEndOfItsFile)
{
    // The trace runs from the query to the ending lines. The blank lines and the checksum error
    // block have no stamp and must not break the reading.
    const TraceReading r = read(trace({
        "00:00:01:0000[[update file SHA-256 01ab of 720.ruf]]",
        "00:00:01:0000[[link serial port COM1, 57600 baud]]",
        "00:00:01:0000" + Query,
        "00:00:01:0040" + Version,  // 40 ms
        "00:00:01:0041" + Zz,
        "00:00:01:0061" + Ready,  // 20 ms
        "00:00:01:0061 R> READY RESPONSE DETECTED",
        "00:00:01:0062" + Record1,
        "00:00:01:0092" + Echo,  // 30 ms
        // A record of the file with a wrong checksum: its block has no stamp.
        " File CheckSum Error Calc Checksum E2 Line Checksum FF",
        "",
        ":0400100001020304FF\r",
        "",
        "00:00:01:0093[[Link Report 3 packets sent, 0 resends after silence, 0 wrong echoes]]",
        "00:00:01:0093[[End of Processing 0 Checksum Errors Encountered. Total time 0 Seconds]]",
        "00:00:01:0093[[END OF ACTION FailureFlag=0 Total Errors=0]]",
    }));
    // The three answers take 40, 20 and 30 ms, so the median is 30. The slowest is the version
    // reply to packet 1. The total of 93 ms shows as 0.1 s.
    EXPECT_EQ(r.link.lines(), (std::vector<std::string>{
                                  "3 packets sent, 0 resends after silence, 0 wrong echoes",
                                  "3 answers: median 30 ms, slowest 40 ms (packet 1, sent at 00:00:01:0000)",
                                  "total time 0.1 s; the wire alone would have needed 0.0 s at 57600 baud",
                              }));
    // These are the bytes of the six packet and answer lines. The unstamped file record quoted in
    // the error block is not counted.
    EXPECT_EQ(r.link.bytesSent() + r.link.bytesReceived(), 3 + 13 + 3 + 6 + 11 + 4);
    EXPECT_EQ(r.end, TraceEnd::Complete);
    // The trace holds its own Link Report line, so the report is marked as its own.
    EXPECT_TRUE(r.hasOwnReport);
    EXPECT_FALSE(r.lastLineCut);
    EXPECT_EQ(r.endingLines(),
              std::vector<std::string>{"ended at 00:00:01:0093: the file was sent to its end; 0 "
                                       "Checksum Errors Encountered. Total time 0 Seconds; "
                                       "FailureFlag=0 Total Errors=0"});
}

// A radio that answers once after a resend, then stops answering: seven
// more resends and the communication failure.
std::vector<std::string> silentRadioTrace()
{
    // The packets are the query, ZZ, the first record and the second record. The first record is
    // resent once after silence and then echoed 30 ms after that resend.
    std::vector<std::string> lines = {
        "10:00:00:0000[[link serial port /dev/ttyUSB0, 57600 baud]]",
        "10:00:00:0000" + Query,
        "10:00:00:0010" + Version,  // 10 ms
        "10:00:00:0011" + Zz,
        "10:00:00:0021" + Ready,  // 10 ms
        "10:00:00:0022" + Record1,
        "10:00:05:0022[[NO ANSWER in 5000 ms: the packet is sent again (send 2 of 8)]]",
        "10:00:05:0022" + Record1,
        "10:00:05:0052" + Echo,  // 30 ms after the resend
        "10:00:05:0053" + Record2,
    };
    // Sends 2 to 8 of the second record come 5 s apart: send 2 is stamped 10:00:10:0053 and send 8
    // is stamped 10:00:40:0053.
    for (int send = 2; send <= 8; ++send) {
        char stamp[16];
        std::snprintf(stamp, sizeof stamp, "10:00:%02d:0053", 5 + 5 * (send - 1));
        lines.push_back(std::string(stamp) + "[[NO ANSWER in 5000 ms: the packet is sent again (send " +
                        std::to_string(send) + " of 8)]]");
        lines.push_back(std::string(stamp) + Record2);
    }
    return lines;
}

TEST(TraceReport, RunWithResendsThatEndsInACommunicationFailure)
{
    std::vector<std::string> lines = silentRadioTrace();
    // The failure comes 5 s after the last send.
    lines.push_back("10:00:45:0053[[COMMUNICATION FAILURE Communication failure: the radio did not answer; "
                    "the run ends]]");
    const TraceReading r = read(trace(lines));
    // Resends are not new packets, so four packets were sent. The 8 resends are 1 for the first
    // record and 7 for the second. Of the 10, 10 and 30 ms answers the median is 10 ms. The 30 ms
    // answer is timed from the resend at 10:00:05:0022.
    EXPECT_EQ(r.link.lines(), (std::vector<std::string>{
                                  "4 packets sent, 8 resends after silence, 0 wrong echoes",
                                  "3 answers: median 10 ms, slowest 30 ms (packet 3, sent at 10:00:05:0022)",
                                  "total time 45.1 s; the wire alone would have needed 0.0 s at 57600 baud",
                              }));
    EXPECT_EQ(r.end, TraceEnd::CommFailure);
    EXPECT_FALSE(r.hasOwnReport);
    // "After packet 4" gives the time of its last send, not its first.
    EXPECT_EQ(r.endingLines(),
              std::vector<std::string>{"ended at 10:00:45:0053, after packet 4 (sent at 10:00:40:0053): "
                                       "Communication failure: the radio did not answer; the run ends"});
}

TEST(TraceReport, TraceCutInTheMiddleSaysAfterWhichPacketAndWhen)
{
    // The buffered trace of a program that was killed stops inside a line.
    std::vector<std::string> lines = silentRadioTrace();
    // The first nine lines run from the link line to the echo of the resent first record.
    lines.resize(9);  // up to the echo of the resent first record
    lines.push_back("10:00:05:0053 R< 42 04 0");
    // The half-written record line has no line end, so it is the cut last line.
    const TraceReading r = read(trace(lines, true));
    EXPECT_EQ(r.end, TraceEnd::NoEnding);
    EXPECT_TRUE(r.lastLineCut);
    EXPECT_EQ(r.link.packetsSent(), 3) << "the cut line is no packet";
    EXPECT_EQ(r.link.resendsAfterSilence(), 1);
    // The total runs to the last whole line at 10:00:05:0052, which is 5052 ms and shows as 5.1 s.
    // The cut line's stamp is not used.
    EXPECT_EQ(r.link.lines().at(2), "total time 5.1 s; the wire alone would have needed 0.0 s at 57600 baud");
    EXPECT_EQ(
        r.endingLines(),
        std::vector<std::string>{
            "no ending line: the trace stops at 10:00:05:0052, after packet 3 (sent at 10:00:05:0022); "
            "the program was killed, or the trace was cut or is still being written (its last line is cut "
            "short)"});

    // Cut at a line end: nothing is said about a cut line.
    lines.pop_back();
    const TraceReading whole = read(trace(lines));
    EXPECT_FALSE(whole.lastLineCut);
    EXPECT_EQ(whole.end, TraceEnd::NoEnding);
}

TEST(TraceReport, StampsThatPassMidnightCountOn)
{
    // The version reply comes 200 ms after the query, counting on across midnight instead of
    // stepping back almost a day.
    const TraceReading r = read(trace({
        "23:59:59:0900[[link UDP, radio 10.0.0.2 port 49152]]",
        "23:59:59:0900" + Query,
        "00:00:00:0100" + Version,  // 200 ms, across midnight
        "00:00:00:0150" + Zz,
        "00:00:00:0160" + Ready,  // 10 ms
        "00:00:01:0000[[Link Report 2 packets sent, 0 resends after silence, 0 wrong echoes]]",
        "00:00:01:0000[[RUN STOPPED stopped by signal 2 (Interrupt)]]",
    }));
    // The total runs from 23:59:59:0900 to 00:00:01:0000, which is 1100 ms. UDP gets its own
    // wire-time wording.
    EXPECT_EQ(r.link.lines(), (std::vector<std::string>{
                                  "2 packets sent, 0 resends after silence, 0 wrong echoes",
                                  "2 answers: median 10 ms, slowest 200 ms (packet 1, sent at 23:59:59:0900)",
                                  "total time 1.1 s; a UDP link has no wire time to compare",
                              }));
    EXPECT_EQ(r.end, TraceEnd::Stopped);
    EXPECT_EQ(r.endingLines(), std::vector<std::string>{"ended at 00:00:01:0000, after packet 2 (sent at "
                                                        "00:00:00:0150): run stopped: stopped by signal 2 "
                                                        "(Interrupt)"});
}

// A clock set back a little (a time server's correction) is not a new day:
// only a step back of more than half a day is midnight passing.
TEST(TraceReport, StampsThatStepBackAreNotTheNextDay)
{
    // The version reply is stamped before the query by up to an hour. The times must stay between
    // 0 and 999 ms and not jump to nearly a day.
    struct StepCase {
        const char* name;
        const char* versionStamp;  // the query goes out at 10:00:05:0000
        const char* lastStamp;
    };
    for (const StepCase c : {StepCase{"OneSecond", "10:00:04:0005", "10:00:04:0100"},
                             StepCase{"OneMinute", "09:59:05:0005", "09:59:05:0100"},
                             StepCase{"OneHour", "09:00:05:0005", "09:00:05:0100"}}) {
        SCOPED_TRACE(c.name);
        const TraceReading r = read(trace({
            "10:00:05:0000[[link UDP, radio 10.0.0.2 port 49152]]",
            "10:00:05:0000" + Query,
            std::string(c.versionStamp) + Version,
            std::string(c.lastStamp) + "[[RUN STOPPED stopped by signal 2 (Interrupt)]]",
        }));
        EXPECT_GE(r.link.slowestAnswerMs(), 0) << r.link.lines().at(1);
        EXPECT_LT(r.link.slowestAnswerMs(), 1000) << r.link.lines().at(1);
        EXPECT_GE(r.link.totalMs(), 0) << r.link.lines().at(2);
        EXPECT_LT(r.link.totalMs(), 1000) << r.link.lines().at(2);
    }
}

// Only the first ending counts. The query, answer and signal traced after it add no packet, no
// answer and no time.
TEST(TraceReport, WhatComesAfterTheFirstEndingChangesNothing)
{
    // A refused file leaves the link open: a late reply and a later signal
    // are traced after the run's end.
    const TraceReading r = read(trace({
        "08:00:00:0000" + Query,
        "08:00:00:0010 R> 56 45 52 20 31 32 33 34 20 37 34 30 0D \r",
        "08:00:00:0011[[Link Report 1 packet sent, 0 resends after silence, 0 wrong echoes]]",
        "08:00:00:0011[[RUN STOPPED the radio is not the model the file is for]]",
        "08:00:03:0000" + Query,
        "08:00:04:0000 R> 06 \r",
        "08:00:04:0000[[after the run reply ignored: the run has ended for this radio]]",
        "08:00:09:0000[[RUN STOPPED stopped by signal 1 (Hangup)]]",
    }));
    // The total time runs to the first ending at 08:00:00:0011. With no link line, the third line
    // says that no link was named.
    EXPECT_EQ(r.link.packetsSent(), 1);
    EXPECT_EQ(r.link.answers(), 1);
    EXPECT_EQ(r.link.totalMs(), 11);
    EXPECT_EQ(r.link.lines().at(2), "total time 0.0 s; the link is not named, so no wire time to compare");
    EXPECT_EQ(r.end, TraceEnd::Stopped);
    // The text of the first RUN STOPPED is kept, not the later signal's.
    EXPECT_EQ(r.endText, "the radio is not the model the file is for");
}

TEST(TraceReport, FilesThatAreNoTraceAreRefusedInWords)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string(TempDir&)> make;  // returns the path
        const char* error;
    };
    const Case cases[] = {
        {"empty", [](TempDir& d) { return d.write("comms.txt", ""); },
         "empty: no line of a trace reached the disk"},
        {"binary: a compressed trace",
         [](TempDir& d) { return d.write("comms.txt", std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10)); },
         "holds binary data: not a trace written by this program"},
        {"another text", [](TempDir& d) { return d.write("comms.txt", ":0400100001020304E2\r\n"); },
         "does not begin with \"Log File Begin\": not a trace written by this program"},
        {"missing", [](TempDir& d) { return d.file("none.txt"); }, "No such file or directory"},
        {"folder", [](TempDir& d) { return d.path(); }, "not a regular file"},
        {"fifo",
         [](TempDir& d) {
             const std::string path = d.file("fifo");
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         "not a regular file"},
        {"huge",
         [](TempDir& d) {
             // Sparse: larger than the limit without taking the disk.
             const std::string path = d.write("comms.txt", "Log File Begin\r\n");
             // Truncating the file past the limit makes it sparse. The limit is checked before any
             // reading.
             EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(MaxTraceBytes + 1)), 0);
             return path;
         },
         "larger than 536870912 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const std::string path = c.make(d);
        TraceReading reading;
        std::string error;
        EXPECT_FALSE(readTrace(path, reading, error));
        // Here the error must match word for word, not just end in these words.
        EXPECT_EQ(error, c.error);
    }
}

// The engine's own report and the one read back from the trace it wrote.

// Answers arrive after a delay of the virtual clock that the script gives
// for each packet (by its number, from 0).
void attachDelayed(EngineHarness& h, ScriptedRadio& radio, std::function<int(int)> delayMs)
{
    // Each send takes the next delay by its count. Answers with no delay are posted to run at
    // once. Each delayed answer gets its own timer id from 9000 up, and the timer stops itself
    // before it delivers, so it fires only once. The harness and radio are captured by reference
    // and must outlive the run.
    h.link.onSend = [&h, &radio, delayMs, sent = 0, timers = 0](const Bytes& packet) mutable {
        const int delay = delayMs(sent++);
        for (const Bytes& answer : radio.answer(packet)) {
            if (delay <= 0) {
                h.loop.post([&h, answer] { h.deliver(answer); });
                continue;
            }
            const int id = 9000 + timers++;
            h.loop.startTimer(id, delay, [&h, id, answer] {
                h.loop.stopTimer(id);
                h.deliver(answer);
            });
        }
    };
}

// The engine's view log holds the Link Report as lines that begin with the 14-character " Link
// Report: ". Each is kept without that start and without its last character.
std::vector<std::string> logReportLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(" Link Report: ", 0) == 0) lines.push_back(line.substr(14, line.size() - 15));
    return lines;
}

TEST(TraceReport, ReadBackFromItsTraceARunReportsWhatTheRunReported)
{
    using F = ScriptedRadio::Fault;
    // The file holds a line beginning with '#', a type 02 record, three data records and the end
    // record.
    const std::string file = "#E010203\r\n:020000020001FB\r\n:0400100001020304E2\r\n:0400200005060708C2\r\n"
                             ":0400300005060708B2\r\n:00000001FF\r\n";
    struct Case {
        const char* name;
        std::function<void(EngineHarness&, ScriptedRadio&)> arrange;
        std::function<int(int)> delay;
        TraceEnd end;
        std::int64_t startAtMs = 0;                     // of the virtual day
        std::function<void(EngineHarness&)> stop = {};  // stops the run from outside instead of settling it
        std::string otherFile = {};                     // instead of file
        std::string fileName = "720.ruf";
    };
    const Case cases[] = {
        {"clean, answers slowing down", [](EngineHarness&, ScriptedRadio&) {},
         [](int n) { return 3 + 7 * n; }, TraceEnd::Complete},
        {"silences and wrong echoes",
         [](EngineHarness&, ScriptedRadio& radio) {
             // The faults apply to the packets in the order they are sent, one entry each.
             radio.faults = {F::None,      F::Silence, F::None, F::None,
                             F::WrongEcho, F::Silence, F::None, F::WrongEcho};
         },
         [](int n) { return n % 3 == 0 ? 40 : 12; }, TraceEnd::Complete},
        {"a line given up after four wrong echoes",
         [](EngineHarness&, ScriptedRadio& radio) { radio.wrongEchoes = 4; }, [](int) { return 25; },
         TraceEnd::Complete},
        {"communication failure", [](EngineHarness&, ScriptedRadio& radio) { radio.silentAfter = 4; },
         [](int n) { return 5 * n; }, TraceEnd::CommFailure},
        {"refused", [](EngineHarness&, ScriptedRadio& radio) { radio.model = 740; }, [](int) { return 33; },
         TraceEnd::Stopped},
        {"across midnight",
         [](EngineHarness&, ScriptedRadio& radio) {
             // The run starts 3 s before the end of the virtual day, so with 450 ms answers and a
             // silence its trace passes midnight.
             radio.faults = {F::None, F::None, F::Silence};
         },
         [](int) { return 450; }, TraceEnd::Complete, 86400000 - 3000},
        {"over UDP",
         [](EngineHarness& h, ScriptedRadio&) {
             h.settings.serialActive = false;
             h.settings.ethernetActive = true;
             h.link.socket = true;
         },
         [](int) { return 2; }, TraceEnd::Complete},
        {"errors not checked", [](EngineHarness& h, ScriptedRadio&) { h.engine.setIgnoreErrors(1); },
         [](int) { return 8; }, TraceEnd::Complete},
        {"stopped from outside", [](EngineHarness&, ScriptedRadio& radio) { radio.silentAfter = 5; },
         [](int) { return 20; }, TraceEnd::Stopped, 0,
         [](EngineHarness& h) {
             // The radio stops answering after five packets. 7 s later the trace is ended from
             // outside, as a signal would end it.
             h.loop.advance(7000);
             h.engine.endTrace("stopped by signal 15 (Terminated)");
         }},
        // The trace quotes the line it did not send as the file has it.
        {"a line of zero bytes started anyway",
         [](EngineHarness& h, ScriptedRadio&) { h.view.startUnflashableFile = true; },
         [](int) { return 6; },
         TraceEnd::Complete,
         0,
         {},
         file + std::string("\0\0\x01:04\0\r\n", 9) + ":0400400005060708A2\r\n"},
        // A name is written into the trace as one line, whatever it holds: a
        // line break in it must not forge a packet line.
        {"a file name with line breaks",
         [](EngineHarness&, ScriptedRadio&) {},
         [](int) { return 6; },
         TraceEnd::Complete,
         0,
         {},
         {},
         "720-x\n00:00:00:0000 R< 41 \r\n00:00:00:0001 R> :00\r.ruf"},
    };
    // Each case runs its own engine, checks the engine's report against the report read back from
    // its trace, and checks the ending found in that trace.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        ScriptedRadio radio;
        c.arrange(h, radio);
        attachDelayed(h, radio, c.delay);
        // The clock is moved on before the file is chosen, so the whole run carries the later
        // stamps.
        if (c.startAtMs > 0) h.loop.advance(c.startAtMs);
        h.chooseFile(c.fileName, c.otherFile.empty() ? file : c.otherFile);
        h.engine.runUpdate();
        if (c.stop)
            c.stop(h);
        else
            h.runUntilSettled();
        // The trace is closed first so that all of it is on disk before readTrace reads it.
        h.engine.closeCommsLog();

        const std::vector<std::string> ran = h.engine.linkReport().lines();
        TraceReading read;
        std::string error;
        ASSERT_TRUE(readTrace(h.commsPath, read, error)) << error;
        // The report read back from the trace must match the engine's report line for line, and so
        // must the lines in the view's log.
        EXPECT_EQ(read.link.lines(), ran) << h.comms();
        EXPECT_EQ(logReportLines(h.view.logText), ran);
        EXPECT_EQ(read.end, c.end) << read.endingLines().at(0);
        EXPECT_TRUE(read.hasOwnReport);
    }
}

// A trace of packets, each answered after the given time: packet i is sent
// at second i and answered answerMs(i) later.
std::string answeredPackets(std::size_t count, const std::function<int(std::size_t)>& answerMs)
{
    // Each query is stamped at the current time, and its echo answerMs(i) later. The next query
    // follows 1 ms after that. With answers of 1 and 2 ms, the stamps are 0, 1, 2 and 4 ms.
    std::string text = "Log File Begin\r\n00:00:00:0000[[link serial port COM1, 57600 baud]]\r\n";
    std::int64_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        text += CommsLog::timeStamp(at) + Query + "\r\n";
        at += answerMs(i);
        text += CommsLog::timeStamp(at) + Echo + "\r\n";
        at += 1;
    }
    return text;
}

TEST(AnswerTimes, CountedExactlyUpToTheCapAndInBucketsPastIt)
{
    // The cases lie just below, at and just above the number of exact answer times, and a thousand
    // past it.
    constexpr std::size_t Cap = LinkReport::ExactAnswerTimes;
    struct Case {
        std::size_t distinct;
        std::int64_t bucketed;
    };
    // Below, at and above the cap, and far above it.
    for (const Case c : {Case{Cap - 1, 0}, Case{Cap, 0}, Case{Cap + 1, 1}, Case{Cap + 1000, 1000}}) {
        SCOPED_TRACE(c.distinct);
        // Answer times 1, 2, ... distinct, one each: the lower median is (distinct + 1) / 2.
        const TraceReading r = read(answeredPackets(c.distinct, [](std::size_t i) { return int(i) + 1; }));
        EXPECT_EQ(r.link.answers(), static_cast<std::int64_t>(c.distinct));
        EXPECT_EQ(r.link.distinctAnswerTimes(), std::min(c.distinct, Cap));
        EXPECT_EQ(r.link.bucketedAnswers(), c.bucketed);
        EXPECT_EQ(r.link.slowestAnswerMs(), static_cast<int>(c.distinct)) << "the slowest stays exact";
        const std::string answers = r.link.lines()[1];
        const std::string note = "past 16384 distinct answer times counted to within 1%";
        // For example, 5 distinct times give a lower median of 3.
        const int median = static_cast<int>((c.distinct + 1) / 2);
        if (c.bucketed == 0) {
            EXPECT_EQ(answers.find(note), std::string::npos) << answers;
            EXPECT_EQ(r.link.medianAnswerMs(), median);
        } else {
            // The note gives the number of bucketed answers, with "answer" singular for one.
            EXPECT_NE(answers.find("; " + std::to_string(c.bucketed) +
                                   (c.bucketed == 1 ? " answer " : " answers ") + note),
                      std::string::npos)
                << answers;
            // The median lies among the exact ones here; the buckets only hold the slowest.
            EXPECT_EQ(r.link.medianAnswerMs(), median);
        }
    }
}

TEST(AnswerTimes, AMedianInABucketIsGivenAsItsRangeAndMemoryStaysBounded)
{
    // Half a million distinct times, all above the exact ones: most land in
    // buckets, whose number stays in the thousands.
    LinkReport report;
    report.start(LinkKind::Serial);
    constexpr int Count = 500000;
    std::int64_t at = 0;
    for (int i = 0; i < Count; ++i) {
        // The report is fed directly: 3 bytes are sent and 4 received per packet, with no trace
        // text.
        report.packetSent(at, 3);
        // The time grows by 7 ms per packet, so every time is distinct and above all the others
        // before it.
        const int answerMs = 1000000 + 7 * i;  // distinct, from 1,000,000 ms on
        at += answerMs;
        report.replyReceived(at, 4);
    }
    EXPECT_EQ(report.distinctAnswerTimes(), LinkReport::ExactAnswerTimes);
    // The first ExactAnswerTimes distinct times stay exact, and every later one goes into a
    // bucket.
    EXPECT_EQ(report.bucketedAnswers(), Count - static_cast<std::int64_t>(LinkReport::ExactAnswerTimes));
    // At most 256 one-value buckets and 128 for each further power of two.
    EXPECT_LE(report.answerBuckets(), 256u + 24u * 128u);
    // The lower median is packet 249999, whose time is 1000000 + 7 * 249999 = 2749993 ms.
    const int trueMedian = 1000000 + 7 * ((Count - 1) / 2);
    const int median = report.medianAnswerMs();
    EXPECT_LE(std::abs(median - trueMedian), trueMedian / 100) << median << " for " << trueMedian;
    const std::string answers = report.lines()[1];
    const std::string low = std::to_string(LinkReport::bucketLow(trueMedian));
    const std::string high = std::to_string(LinkReport::bucketHigh(trueMedian));
    // A median that falls in a bucket is printed as the bucket's low and high ends joined by a
    // hyphen.
    EXPECT_NE(answers.find("median " + low + "-" + high + " ms"), std::string::npos) << answers;
}

TEST(AnswerTimes, BucketsHoldTheirTimesToWithinOnePercent)
{
    // The values sit at the edges of the one-value range and of powers of two, up to the largest
    // int.
    for (const int ms : {0, 1, 255, 256, 257, 511, 512, 1000, 65535, 65536, 1 << 30, 2147483647}) {
        SCOPED_TRACE(ms);
        const int low = LinkReport::bucketLow(ms);
        const int high = LinkReport::bucketHigh(ms);
        EXPECT_LE(low, ms);
        EXPECT_GE(high, ms);
        EXPECT_EQ(LinkReport::bucketLow(high), low) << "one bucket from low to high";
        // A bucket is at most low / 128 wide, which is less than 1% of its low end.
        EXPECT_LE(static_cast<std::int64_t>(high - low) * 128, static_cast<std::int64_t>(low));
        // Below 256, each bucket holds a single value.
        if (ms < 256) {
            EXPECT_EQ(low, high);
        }
    }
}

TEST(TraceReport, AFileReadInBlocksIsReadAsItsBytes)
{
    // Three and a half MiB of packets: lines straddle the blocks it is read in.
    TempDir dir;
    // This is 39321 packets. The trailing "00:00:0" leaves a cut last line at the end of the last
    // block.
    const std::size_t packets = 3 * 1024 * 1024 / 80;
    const std::string text = answeredPackets(packets, [](std::size_t i) { return int(i % 97); }) + "00:00:0";
    const std::string path = dir.write("comms.txt", text);
    TraceReading fromFile;
    std::string error;
    ASSERT_TRUE(readTrace(path, fromFile, error)) << error;
    const TraceReading fromMemory = read(text);
    // Reading from a file in blocks must give the same report and ending as reading the same text
    // from memory.
    EXPECT_EQ(fromFile.link.lines(), fromMemory.link.lines());
    EXPECT_EQ(fromFile.link.packetsSent(), static_cast<std::int64_t>(packets));
    EXPECT_TRUE(fromFile.lastLineCut);
    EXPECT_EQ(fromFile.endingLines(), fromMemory.endingLines());
}

TEST(TraceReport, LinesLongerThanAnyTheProgramWritesArePassedOver)
{
    // A packet line padded with blanks to the cap, and one byte past it.
    const auto paddedPacket = [](std::size_t length) {
        // The packet line is padded with blanks to the given length, without its CR LF.
        std::string line = "00:00:01:0000" + Query;
        line.append(length - line.size(), ' ');
        return line;
    };
    struct Case {
        std::size_t length;
        std::int64_t packets;
    };
    // Lines up to MaxTraceLineBytes long are read, which makes two packets. A longer line is
    // passed over, leaving only the first query.
    for (const Case c : {Case{MaxTraceLineBytes - 1, 2}, Case{MaxTraceLineBytes, 2},
                         Case{MaxTraceLineBytes + 1, 1}, Case{3 * MaxTraceLineBytes, 1}}) {
        SCOPED_TRACE(c.length);
        // The line's length counts without its CR LF, as it is kept.
        const std::string text =
            trace({"00:00:00:0000" + Query, paddedPacket(c.length), "00:00:02:0000" + Echo});
        TempDir dir;
        const std::string path = dir.write("comms.txt", text);
        // The file reader and the memory reader must agree on each length.
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from a file" : "from memory");
            TraceReading r;
            std::string error;
            ASSERT_TRUE(fromFile ? readTrace(path, r, error) : readTraceText(text, r, error)) << error;
            EXPECT_EQ(r.link.packetsSent(), c.packets);
            EXPECT_EQ(r.link.answers(), 1);
            // A line passed over for its length is not taken as a cut last line.
            EXPECT_FALSE(r.lastLineCut);
        }
    }
}

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

TEST(TraceReport, ControlCharactersAreShownAsEscapes)
{
    // C0 controls, DEL and C1 controls, whether UTF-8 encoded or bare, become lower-case \xNN. So
    // do overlong, surrogate and cut UTF-8 bytes. Valid UTF-8 from U+00A0 up is left as it is. A
    // backslash is doubled, so text that already reads like an escape cannot pass for one.
    const EscapeCase cases[] = {
        {"plain", "run stopped: the radio is not the model", "run stopped: the radio is not the model"},
        {"clear screen and set title", "\x1b[2J\x1b]0;pwned\x07", "\\x1b[2J\\x1b]0;pwned\\x07"},
        {"line ends and tab", "a\r\nb\tc", "a\\x0d\\x0ab\\x09c"},
        {"zero and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 control in UTF-8 (CSI)",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},
        {"a lone C1 byte",
         "\x9b"
         "2J",
         "\\x9b2J"},
        {"UTF-8 letters stay", "M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xbb",
         "M\xc3\xbcller \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xbb"},
        {"no-break space, the first shown after C1", "\xc2\xa0", "\xc2\xa0"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"cut sequence at the end", "ab\xe6\x97", "ab\\xe6\\x97"},
        {"backslash", "C:\\x1b", "C:\\\\x1b"},
    };
    for (const EscapeCase& c : cases) EXPECT_EQ(escapedForTerminal(c.text), c.shown) << c.name;
}

}  // namespace
