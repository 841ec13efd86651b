// The link report: its figures from small streams of trace lines that can
// be counted by hand, and what the engine writes at every end of a run.

#include "flashrun/LinkReport.h"
#include "flashrun/RunTexts.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace orvane;
using namespace orvane::test;

namespace {

// One trace line: 'S' sent (hex), 'R' received (text as traced), 'E' event (source|text).
struct Line {
    char kind;
    std::int64_t ms;
    std::string text;
};

LinkReport reportOf(const std::vector<Line>& lines, LinkKind link = LinkKind::Serial, std::int64_t endMs = -1)
{
    LinkReport report;
    report.start(link);
    for (const Line& l : lines) {
        if (l.kind == 'S') feedTraceLine(report, TraceLine::Sent, l.ms, {}, l.text);
        if (l.kind == 'R') feedTraceLine(report, TraceLine::Received, l.ms, {}, l.text);
        if (l.kind == 'E') {
            const std::size_t bar = l.text.find('|');
            feedTraceLine(report, TraceLine::Event, l.ms, l.text.substr(0, bar), l.text.substr(bar + 1));
        }
    }
    report.end(endMs >= 0 ? endMs : lines.back().ms);
    return report;
}

const std::string Query = "3f 56 0d ";                  // 3 bytes
const std::string Record = "42 01 00 10 00 aa 45 0d ";  // 8 bytes
const std::string Echo = "3A 34 35 0D \r";              // 4 bytes

TEST(LinkReport, FiguresOfARunWithEveryKindOfRepeat)
{
    const std::string noAnswer =
        std::string(texts::NoAnswerSource) + "|in 5000 ms: the packet is sent again (send 2 of 8)";
    const std::string wrongAgain =
        std::string(texts::WrongEchoSource) + "|not the checksum 45: the line is sent again (repeat 1 of 3)";
    const std::string wrongGivenUp = std::string(texts::WrongEchoSource) +
                                     "|not the checksum 45: the line is given up and counted as an error";
    const LinkReport r = reportOf(
        {
            {'S', 1000, Query},                      // packet 1
            {'R', 1040, "56 45 52 0D \r"},           // answered in 40 ms
            {'R', 1041, "READY RESPONSE DETECTED"},  // the parser's words: no delivery
            {'S', 1100, Record},                     // packet 2
            {'E', 6100, noAnswer},                   // silence
            {'S', 6100, Record},                     // its resend: still packet 2
            {'R', 6130, Echo},                       // answered 30 ms after the resend
            {'E', 6130, wrongAgain},                 // but wrongly
            {'S', 6131, Record},                     // repeat: still packet 2
            {'R', 6151, Echo},                       // 20 ms
            {'R', 6160, "06 \r"},                    // a second delivery answers nothing
            {'E', 6160, wrongGivenUp},               // the line is given up
            {'S', 6200, Record},                     // packet 3, new
            {'R', 6210, Echo},                       // 10 ms
            {'S', 6300, Query},                      // packet 4, never answered
        },
        LinkKind::Serial, 7300);

    EXPECT_EQ(r.packetsSent(), 4);
    EXPECT_EQ(r.resendsAfterSilence(), 1);
    EXPECT_EQ(r.wrongEchoes(), 2);
    EXPECT_EQ(r.answers(), 4);          // 40, 30, 20, 10
    EXPECT_EQ(r.medianAnswerMs(), 20);  // the lower of the middle two
    EXPECT_EQ(r.slowestAnswerMs(), 40);
    EXPECT_EQ(r.slowestPacket(), 1);
    EXPECT_EQ(r.slowestSentAtMs(), 1000);
    EXPECT_EQ(r.bytesSent(), 3 + 8 * 4 + 3);
    EXPECT_EQ(r.bytesReceived(), 4 + 4 + 4 + 1 + 4);
    EXPECT_EQ(r.totalMs(), 6300);
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "4 packets sent, 1 resend after silence, 2 wrong echoes",
                             "4 answers: median 20 ms, slowest 40 ms (packet 1, sent at 00:00:01:0000)",
                             // 55 bytes at 10 bits a byte, 57600 baud: 9.5 ms
                             "total time 6.3 s; the wire alone would have needed 0.0 s at 57600 baud",
                         }));
}

TEST(LinkReport, WireTimeIsSaidForTheSerialLinkOnly)
{
    // 5760 bytes each way take 2 s at 57600 baud and 10 bits a byte.
    const std::string block = [] {
        std::string hex;
        for (int i = 0; i < 5760; ++i) hex += "00 ";
        return hex;
    }();
    const std::vector<Line> lines = {{'S', 0, block}, {'R', 500, block + "\r"}};
    struct Case {
        LinkKind link;
        const char* last;
    } cases[] = {
        {LinkKind::Serial, "total time 3.0 s; the wire alone would have needed 2.0 s at 57600 baud"},
        {LinkKind::Udp, "total time 3.0 s; a UDP link has no wire time to compare"},
        {LinkKind::Unknown, "total time 3.0 s; the link is not named, so no wire time to compare"},
    };
    for (const Case& c : cases) {
        const LinkReport r = reportOf(lines, c.link, 3000);
        EXPECT_DOUBLE_EQ(r.wireSeconds(), 2.0);
        EXPECT_EQ(r.lines().at(2), c.last);
    }
}

TEST(LinkReport, CountsOnlyBetweenStartAndEnd)
{
    LinkReport r;
    feedTraceLine(r, TraceLine::Sent, 0, {}, Query);  // before start
    EXPECT_FALSE(r.started());
    r.start(LinkKind::Serial);
    feedTraceLine(r, TraceLine::Sent, 10, {}, Query);
    feedTraceLine(r, TraceLine::Received, 15, {}, "\r");  // a delivery of no bytes still answers
    r.end(20);
    feedTraceLine(r, TraceLine::Sent, 30, {}, Query);  // after the end: the run is over
    feedTraceLine(r, TraceLine::Event, 30, texts::NoAnswerSource, "in 5000 ms");
    r.end(99);
    EXPECT_EQ(r.packetsSent(), 1);
    EXPECT_EQ(r.answers(), 1);
    EXPECT_EQ(r.medianAnswerMs(), 5);
    EXPECT_EQ(r.resendsAfterSilence(), 0);
    EXPECT_EQ(r.totalMs(), 10);
    EXPECT_EQ(r.lines().at(0), "1 packet sent, 0 resends after silence, 0 wrong echoes");

    // A new start forgets the last run.
    r.start(LinkKind::Udp);
    r.end(5);
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "0 packets sent, 0 resends after silence, 0 wrong echoes", "no answer traced",
                             "total time 0.0 s; a UDP link has no wire time to compare"}));
}

TEST(LinkReport, PlotPointsShareTheSlowestAnswerOnceTheCapIsReached)
{
    LinkReport r;
    r.keepPoints(4);
    r.start(LinkKind::Serial);
    // Ten packets, packet n answered in n ms; packet 6 resent once after silence.
    std::int64_t t = 0;
    for (int n = 1; n <= 10; ++n) {
        feedTraceLine(r, TraceLine::Sent, t, {}, Query);
        if (n == 6) {
            feedTraceLine(r, TraceLine::Event, t, texts::NoAnswerSource, "");
            feedTraceLine(r, TraceLine::Sent, t, {}, Query);
        }
        feedTraceLine(r, TraceLine::Received, t + n, {}, "06 \r");
        t += 100;
    }
    r.end(t);
    EXPECT_EQ(r.packetsSent(), 10);
    // 10 packets in at most 4 points: 4 packets a point.
    ASSERT_EQ(r.packetsPerPoint(), 4);
    ASSERT_EQ(r.points().size(), 3u);
    EXPECT_EQ(r.points()[0].firstPacket, 1);
    EXPECT_EQ(r.points()[0].slowestMs, 4);
    EXPECT_EQ(r.points()[1].firstPacket, 5);
    EXPECT_EQ(r.points()[1].slowestMs, 8);
    EXPECT_EQ(r.points()[1].resends, 1);
    EXPECT_EQ(r.points()[2].slowestMs, 10);
    EXPECT_EQ(r.points()[0].resends + r.points()[2].resends, 0);

    LinkReport none;
    none.start(LinkKind::Serial);
    feedTraceLine(none, TraceLine::Sent, 0, {}, Query);
    EXPECT_TRUE(none.points().empty()) << "points are kept only when asked for";
}

// However often points are merged, they hold every repeat the report counts:
// repeats on odd packets, on even ones (the second of a merged pair), and on
// both, under caps that merge once, twice and three times.
TEST(LinkReport, MergedPlotPointsKeepEveryRepeat)
{
    struct MergeCase {
        const char* name;
        std::size_t cap;
        int resendEvery;  // packet n is resent after silence when n % resendEvery == resendAt
        int resendAt;
        int wrongEvery;
        int wrongAt;
    };
    const MergeCase cases[] = {
        {"OddPacketsCapFour", 4, 2, 1, 2, 1}, {"EvenPacketsCapFour", 4, 2, 0, 2, 0},
        {"EveryPacketCapTwo", 2, 1, 0, 1, 0}, {"EvenResendsOddEchoesCapThree", 3, 2, 0, 2, 1},
        {"EveryThirdCapFive", 5, 3, 2, 3, 0},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        LinkReport r;
        r.keepPoints(c.cap);
        r.start(LinkKind::Serial);
        std::int64_t t = 0;
        for (int n = 1; n <= 19; ++n) {
            feedTraceLine(r, TraceLine::Sent, t, {}, Query);
            if (n % c.resendEvery == c.resendAt) {
                feedTraceLine(r, TraceLine::Event, t + 5000, texts::NoAnswerSource, "");
                feedTraceLine(r, TraceLine::Sent, t + 5000, {}, Query);
                t += 5000;
            }
            if (n % c.wrongEvery == c.wrongAt) {
                feedTraceLine(r, TraceLine::Received, t + 1, {}, "3A 30 30 0D \r");
                feedTraceLine(r, TraceLine::Event, t + 1, texts::WrongEchoSource, texts::WrongEchoRepeatMark);
                feedTraceLine(r, TraceLine::Sent, t + 2, {}, Query);
            }
            feedTraceLine(r, TraceLine::Received, t + 3, {}, "06 \r");
            t += 100;
        }
        r.end(t);
        ASSERT_EQ(r.packetsSent(), 19);
        ASSERT_GT(r.resendsAfterSilence(), 0);
        ASSERT_GT(r.wrongEchoes(), 0);
        ASSERT_LE(r.points().size(), c.cap);
        int resends = 0;
        int wrongEchoes = 0;
        for (const AnswerPoint& point : r.points()) {
            resends += point.resends;
            wrongEchoes += point.wrongEchoes;
        }
        EXPECT_EQ(resends, r.resendsAfterSilence());
        EXPECT_EQ(wrongEchoes, r.wrongEchoes());
        EXPECT_LE(r.points().back().firstPacket, 19);
        EXPECT_GT(r.points().back().firstPacket + r.packetsPerPoint(), 19)
            << "the last point holds the last packet";
    }
}

// What the engine writes at the end of its runs, on the virtual clock.

const std::string File720 = ":0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";

std::vector<std::string> traceLines(const std::string& comms)
{
    std::vector<std::string> lines;
    std::istringstream in(comms);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The text of a stamped line after its 13-character stamp.
std::string unstamped(const std::string& line) { return line.size() > 13 ? line.substr(13) : line; }

std::vector<std::string> reportLogLines(const std::string& log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(" Link Report: ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(LinkReportOfARun, SilenceAndWrongEchoesAreTracedWhereTheyHappenAndCounted)
{
    EngineHarness h;
    ScriptedRadio radio;
    using F = ScriptedRadio::Fault;
    // ?V, ZZ, record 1 (silent twice), record 2 (a wrong echo, then right)
    radio.faults = {F::None, F::None, F::Silence, F::Silence, F::None, F::WrongEcho};
    attach(h, radio);
    h.chooseFile("720.ruf", File720);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});

    const LinkReport& r = h.engine.linkReport();
    EXPECT_EQ(r.packetsSent(), 4);
    EXPECT_EQ(r.resendsAfterSilence(), 2);
    EXPECT_EQ(r.wrongEchoes(), 1);
    EXPECT_EQ(r.answers(), 5);  // ?V, ZZ, record 1's third send, record 2 twice
    EXPECT_EQ(r.slowestAnswerMs(), 0);

    std::vector<std::string> events;
    for (const std::string& line : traceLines(h.comms()))
        if (line.find("[[") != std::string::npos || line.find(" R< ") != std::string::npos)
            events.push_back(unstamped(line));
    const std::string rec1 = " R< 42 04 00 10 00 01 02 03 04 e2 0d ";
    const std::string rec2 = " R< 42 04 00 20 00 05 06 07 08 c2 0d ";
    EXPECT_EQ(events,
              (std::vector<std::string>{
                  events.at(0),  // the update file's digest
                  "[[link serial port COM1, 57600 baud]]",
                  " R< 3f 56 0d ",
                  " R< 5a 5a 0d ",
                  rec1,
                  "[[NO ANSWER in 5000 ms: the packet is sent again (send 2 of 8)]]",
                  rec1,
                  "[[NO ANSWER in 5000 ms: the packet is sent again (send 3 of 8)]]",
                  rec1,
                  // the repeat goes on its way before the next record
                  "[[QUIET WAIT after a repeat: the next packet goes once no answer has come for 20 ms]]",
                  rec2,
                  "[[WRONG ECHO not the checksum C2: the line is sent again (repeat 1 of 3)]]",
                  rec2,
                  "[[Link Report 4 packets sent, 2 resends after silence, 1 wrong echo]]",
                  "[[Link Report 5 answers: median 0 ms, slowest 0 ms (packet 1, sent at 00:00:00:0000)]]",
                  "[[Link Report total time 10.0 s; the wire alone would have needed 0.0 s at 57600 baud]]",
                  "[[End of Processing 0 Checksum Errors Encountered. Total time 10 Seconds]]",
                  "[[END OF ACTION FailureFlag=0 Total Errors=0]]",
              }));
    // The log pane has the same three lines.
    EXPECT_EQ(reportLogLines(h.view.logText),
              (std::vector<std::string>{
                  " Link Report: 4 packets sent, 2 resends after silence, 1 wrong echo\r",
                  " Link Report: 5 answers: median 0 ms, slowest 0 ms (packet 1, sent at 00:00:00:0000)\r",
                  " Link Report: total time 10.0 s; the wire alone would have needed 0.0 s at 57600 baud\r",
              }));
}

// Every way a run that sent the version query ends writes the report once:
// in the trace right before the line that says how the run ended, in the
// log pane before any notice or box.
TEST(LinkReportOfARun, EveryEndingWritesItOnceBeforeTheEndingLine)
{
    struct Case {
        const char* name;
        std::function<void(EngineHarness&, ScriptedRadio&)> arrange;
        bool stopFromOutside;
        const char* ending;          // the trace line after the report
        const char* logAfterReport;  // the log line after the report, where the run closes
    };
    const Case cases[] = {
        {"end of file", [](EngineHarness&, ScriptedRadio&) {}, false,
         "[[End of Processing 0 Checksum Errors Encountered. Total time 0 Seconds]]",
         " Close Communications Port\r"},
        {"communication failure", [](EngineHarness&, ScriptedRadio& radio) { radio.silentAfter = 2; }, false,
         "[[COMMUNICATION FAILURE Communication failure: the radio did not answer; the run ends]]",
         // The log pane says so as the trace does, then the run closes.
         " COMMUNICATION FAILURE Communication failure: the radio did not answer; the run ends\r"},
        {"refused", [](EngineHarness&, ScriptedRadio& radio) { radio.model = 740; }, false,
         "[[RUN STOPPED the radio is not the model the file is for]]", nullptr},
        {"slot question cancelled",
         [](EngineHarness& h, ScriptedRadio& radio) {
             radio.slots = true;
             h.view.slotAnswer = 0;
         },
         false, "[[RUN STOPPED no personality slot was chosen]]", nullptr},
        {"stopped from outside", [](EngineHarness&, ScriptedRadio& radio) { radio.silentAfter = 3; }, true,
         "[[RUN STOPPED stopped by signal 15 (Terminated)]]", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineHarness h;
        ScriptedRadio radio;
        c.arrange(h, radio);
        attach(h, radio);
        std::vector<bool> reportBeforeBox;
        h.view.whileModal = [&h, &reportBeforeBox] {
            // The slot question is modal too, but it is no ending.
            const std::string& box = h.view.calls.empty() ? std::string() : h.view.calls.back();
            if (box.rfind("notice:", 0) == 0 || box.rfind("alert:", 0) == 0)
                reportBeforeBox.push_back(h.view.logText.find("Link Report") != std::string::npos);
        };
        h.chooseFile("720.ruf", File720);
        h.engine.runUpdate();
        if (c.stopFromOutside) {
            h.loop.advance(1000);  // the second record is out, its answer does not come
            h.engine.endTrace("stopped by signal 15 (Terminated)");
        } else {
            h.runUntilSettled();
        }
        // A later stop from outside adds no second report.
        h.engine.endTrace("stopped by signal 1 (Hangup)");
        h.engine.closeCommsLog();

        const std::vector<std::string> lines = traceLines(h.comms());
        std::vector<std::size_t> reportAt;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (unstamped(lines[i]).rfind("[[Link Report ", 0) == 0) reportAt.push_back(i);
        ASSERT_EQ(reportAt.size(), 3u) << h.comms();
        EXPECT_EQ(reportAt[2], reportAt[0] + 2);
        ASSERT_LT(reportAt[2] + 1, lines.size());
        EXPECT_EQ(unstamped(lines[reportAt[2] + 1]), c.ending) << h.comms();

        // The log pane's lines say what the trace's say.
        const std::string& log = h.view.logText;
        const std::vector<std::string> logged = reportLogLines(log);
        ASSERT_EQ(logged.size(), 3u) << log;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string traced = unstamped(lines[reportAt[i]]);
            EXPECT_EQ(logged[i], " Link Report: " + traced.substr(14, traced.size() - 16) + "\r");
        }
        if (c.logAfterReport) {
            const std::size_t after = log.find('\n', log.find(logged[2])) + 1;
            EXPECT_EQ(log.substr(after, log.find('\n', after) - after), c.logAfterReport);
        }
        // End of file, failure and refusal each show one box; the others none.
        EXPECT_EQ(reportBeforeBox.size(), c.logAfterReport || c.name == std::string("refused") ? 1u : 0u);
        for (bool before : reportBeforeBox) EXPECT_TRUE(before) << "a notice or box came before the report";
    }
}

TEST(LinkReportOfARun, ARunThatSentNothingReportsNothing)
{
    EngineHarness h;
    h.link.portOpen = false;  // the port did not open: the run never starts
    h.chooseFile("720.ruf", File720);
    h.engine.runUpdate();
    h.engine.endTrace("stopped by signal 15 (Terminated)");
    EXPECT_EQ(h.view.logText.find("Link Report"), std::string::npos) << h.view.logText;
    EXPECT_FALSE(h.engine.linkReport().started());
}

}  // namespace
