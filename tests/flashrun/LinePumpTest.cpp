#include "flashrun/RunTexts.h"
#include "support/EngineStates.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string Record = ":0400100001020304E2\r\n";
const std::string RecordHex = "42 04 00 10 00 01 02 03 04 e2 0d ";

int channelCount(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A run of a 720 file identified and started, stopped just after the first
// record went out; the radio goes silent from there.
struct SilentAfterFirstRecord {
    explicit SilentAfterFirstRecord(int ignoreErrors)
    {
        h.engine.setIgnoreErrors(ignoreErrors);
        radio.silentAfter = 2;  // answers ?V and ZZ only
        attach(h, radio);
        h.chooseFile("720.ruf", Record + Record + ":00000001FF\r\n");
        h.engine.runUpdate();
        h.loop.runPending();
    }
    EngineHarness h;
    ScriptedRadio radio;
};

TEST(LinePump, SilentRadioGetsTheLineEightTimesThenCommFailure)
{
    SilentAfterFirstRecord s(0);
    EngineHarness& h = s.h;
    ASSERT_EQ(h.link.sent.size(), 3u);  // ?V, ZZ, first record
    const std::int64_t start = h.loop.nowMs();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices.size(), 1u);
    EXPECT_EQ(h.view.notices[0], Notice::CommFailure);
    EXPECT_EQ(h.view.beeps, 1);
    EXPECT_EQ(h.loop.nowMs() - start, 8 * 5000);
    ASSERT_EQ(h.link.sent.size(), 2u + 8u);
    for (std::size_t i = 2; i < h.link.sent.size(); ++i) EXPECT_EQ(hexOf(h.link.sent[i]), RecordHex);
    // The failure ends the run: the port and the file are closed, the notice comes last.
    EXPECT_NE(h.view.logText.find(texts::CloseFile), std::string::npos);
    EXPECT_EQ(h.link.closes, 1);
    EXPECT_EQ(h.view.calls.back(), "notice:CommFailureNotice");
    EXPECT_EQ(h.engine.run().busy, 0);
    EXPECT_FALSE(h.loop.timerRunning(ReplyTimerId));
    // The trace is on disk although comms.txt was not closed.
    EXPECT_EQ(h.tracedSent().size(), 10u);
}

TEST(LinePump, IgnoringErrorsPassesOverSilentLinesToTheEnd)
{
    SilentAfterFirstRecord s(1);
    EngineHarness& h = s.h;
    // With errors ignored the first delivery (the version reply) pumps at once.
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices.size(), 1u);
    EXPECT_EQ(h.view.notices[0], Notice::UncheckedDone);
    EXPECT_NE(h.view.logText.find(texts::CloseFile), std::string::npos);
}

TEST(LinePump, IgnoreErrorsOtherThanOneRetriesWithTheLineKindsTimeout)
{
    SilentAfterFirstRecord s(2);
    EngineHarness& h = s.h;
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices.size(), 1u);
    EXPECT_EQ(h.view.notices[0], Notice::CommFailure);
    // Each reply timer runs 10000 ms, not 5000 ms: the version query's, the
    // start command's, and the record's first sending and seven repeats.
    std::vector<std::int64_t> replyTimers;
    for (auto [id, period] : h.timerStarts)
        if (id == ReplyTimerId) replyTimers.push_back(period);
    EXPECT_EQ(replyTimers, std::vector<std::int64_t>(2 + 8, 10000));
    EXPECT_EQ(h.link.sent.size(), 2u + 8u);
}

TEST(LinePump, VersionQueryTimeoutEndsTheRunWithOneNoticeAndAsksNothingMore)
{
    EngineHarness h;
    h.engine.setIgnoreErrors(1);  // reply timer 10000 ms, same as the version timer
    h.chooseFile("720.ruf", Record + ":00000001FF\r\n");
    h.engine.runUpdate();
    ASSERT_EQ(h.link.sent.size(), 1u);
    h.loop.advance(VersionTimeoutMs);
    // Only the version query went out: the notice says the radio was not changed.
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::RadioUnchanged});
    EXPECT_EQ(h.link.purges, 1);
    EXPECT_EQ(h.link.closes, 1);
    EXPECT_FALSE(h.loop.timerRunning(VersionTimerId));
    EXPECT_FALSE(h.loop.timerRunning(ReplyTimerId));
    h.loop.advance(10 * VersionTimeoutMs);
    EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
    EXPECT_EQ(h.view.notices.size(), 1u);
}

TEST(LinePump, EndOfFileWritesSummaryClosesAndShowsOneNotice)
{
    EngineHarness h;
    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720.ruf", Record + ":00000001FF\r\n");
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    const std::string& log = h.view.logText;
    // The link report follows the summary: the version query, ZZ and the
    // record, each answered at once on the virtual clock.
    const std::string tail =
        std::string(texts::EndOfCodeProcessing) + "2 Lines Processed in 0 Seconds\r\n" +
        " Link Report: 3 packets sent, 0 resends after silence, 0 wrong echoes\r\n"
        " Link Report: 3 answers: median 0 ms, slowest 0 ms (packet 1, sent at 00:00:00:0000)\r\n"
        " Link Report: total time 0.0 s; the wire alone would have needed 0.0 s at 57600 baud\r\n" +
        texts::CloseCommunicationsPort + texts::CloseFile;
    EXPECT_TRUE(log.ends_with(tail)) << log;
    EXPECT_EQ(h.link.closes, 1);
    EXPECT_EQ(h.engine.run().busy, 0);
    const std::string comms = h.comms();
    const std::string end = "[[End of Processing 0 Checksum Errors Encountered. Total time 0 Seconds]]\r\n";
    const std::string action = "[[END OF ACTION FailureFlag=0 Total Errors=0]]\r\n";
    ASSERT_NE(comms.find(end), std::string::npos);
    EXPECT_EQ(comms.substr(comms.size() - action.size()), action);
}

struct NoticeCase {
    int ignoreErrors;
    RunMode mode;
    bool failed;
    Notice expected;
};

class EndNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(EndNotice, ChosenByTheFirstRowThatApplies)
{
    const NoticeCase& c = GetParam();
    EngineHarness h;
    h.engine.setIgnoreErrors(c.ignoreErrors);
    EngineStates::run(h.engine).mode = c.mode;
    if (c.failed)
        h.engine.showFailureNotice();
    else
        h.engine.showSuccessNotice();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{c.expected});
    EXPECT_EQ(h.engine.run().noticeShowing, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, EndNotice,
                         ::testing::Values(NoticeCase{1, RunMode::Program, false, Notice::UncheckedDone},
                                           NoticeCase{1, RunMode::Verify, true, Notice::UncheckedDone},
                                           NoticeCase{0, RunMode::Program, false, Notice::UpdateDone},
                                           NoticeCase{0, RunMode::Program, true, Notice::UpdateFailed},
                                           NoticeCase{0, RunMode::Verify, false, Notice::VerifyDone},
                                           NoticeCase{0, RunMode::Verify, true, Notice::VerifyMismatch},
                                           NoticeCase{2, RunMode::Verify, true, Notice::VerifyMismatch}));

TEST(EndNotice, ASecondNoticeIsNotShownWhileOneIsOpen)
{
    EngineHarness h;
    h.view.whileModal = [&] { h.engine.showFailureNotice(); };
    h.engine.showSuccessNotice();
    EXPECT_EQ(h.view.notices.size(), 1u);
}

TEST(PacketSend, ReplyTimerIs5000WhenCheckedElseTheValueSet)
{
    struct Case {
        int ignoreErrors;
        int expected;
    } cases[] = {{0, 5000}, {1, 10000}, {2, 10000}};
    for (const Case& c : cases) {
        EngineHarness h;
        h.engine.setIgnoreErrors(c.ignoreErrors);
        h.chooseFile("720.ruf", Record + ":00000001FF\r\n");
        h.engine.runUpdate();
        ASSERT_FALSE(h.timerStarts.empty());
        EXPECT_EQ(h.timerStarts.back().first, ReplyTimerId);
        EXPECT_EQ(h.timerStarts.back().second, c.expected) << c.ignoreErrors;
        EXPECT_EQ(h.tracedSent(), std::vector<std::string>{});  // still buffered: not flushed per line
    }
}

// --- Lines that send nothing, read in batches -----------------------------------

// A forced run over a file with many lines the analysis found: the pump
// reads them a batch at a time and returns to the event loop between
// batches, so that a stop request (a signal) is acted on.
struct ManyUnsentLines {
    explicit ManyUnsentLines(int unsent)
    {
        std::string file = Record;
        for (int i = 0; i < unsent; ++i) file += ":0400100001020304XX\r\n";  // not hex: never sent
        file += SecondRecord + ":00000001FF\r\n";
        h.view.startUnflashableFile = true;
        h.chooseFile("720.ruf", file);
        h.engine.runUpdate();
        h.deliver(versionReply(720));
        h.deliver("READY\r");
        EXPECT_EQ(hexOf(h.link.sent.back()), RecordHex);
        h.deliver(":E2\r");  // the first record's echo: the pump reads on
    }
    [[nodiscard]] int reported() const
    {
        int n = 0;
        for (std::size_t at = h.view.logText.find("was not sent"); at != std::string::npos;
             at = h.view.logText.find("was not sent", at + 1))
            ++n;
        return n;
    }
    [[nodiscard]] bool secondRecordSent() const { return hexOf(h.link.sent.back()) == SecondRecordHex; }
    EngineHarness h;
    static inline const std::string SecondRecord = ":0400200005060708C2\r\n";
    static inline const std::string SecondRecordHex = "42 04 00 20 00 05 06 07 08 c2 0d ";
};

struct BatchCase {
    int unsent;
    int inFirstTurn;  // lines reported before the pump first returns
    bool secondRecordInFirstTurn;
};

class Batches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(Batches, ThePumpReturnsToTheLoopEveryBatch)
{
    const BatchCase& c = GetParam();
    ManyUnsentLines s(c.unsent);
    EXPECT_EQ(s.reported(), c.inFirstTurn);
    EXPECT_EQ(s.secondRecordSent(), c.secondRecordInFirstTurn);
    EXPECT_EQ(s.h.loop.timerRunning(NextBatchTimerId), !c.secondRecordInFirstTurn);
    s.h.loop.advance(1000);
    EXPECT_EQ(s.reported(), c.unsent);
    EXPECT_TRUE(s.secondRecordSent());
    s.h.deliver(":C2\r");
    s.h.runUntilSettled();
    EXPECT_EQ(s.h.view.notices, std::vector<Notice>{Notice::UpdateFailed});
}

INSTANTIATE_TEST_SUITE_P(AroundTheBatchSize, Batches,
                         ::testing::Values(BatchCase{LinesPerBatch - 1, LinesPerBatch - 1, true},
                                           BatchCase{LinesPerBatch, LinesPerBatch, false},
                                           BatchCase{LinesPerBatch + 1, LinesPerBatch, false},
                                           BatchCase{10 * LinesPerBatch + 3, LinesPerBatch, false}));

TEST(Batches, AStopBetweenBatchesIsHonoured)
{
    ManyUnsentLines s(20 * LinesPerBatch);
    ASSERT_EQ(s.reported(), LinesPerBatch);
    s.h.loop.advance(1);  // one more batch
    ASSERT_EQ(s.reported(), 2 * LinesPerBatch);
    const std::size_t sent = s.h.link.sent.size();
    // As the front ends do on a signal.
    s.h.engine.endTrace("stopped by signal 2 (Interrupt)");
    s.h.loop.advance(60 * 1000);
    EXPECT_EQ(s.reported(), 2 * LinesPerBatch) << "lines were still read after the stop";
    EXPECT_EQ(s.h.link.sent.size(), sent);
    EXPECT_FALSE(s.h.loop.timerRunning(NextBatchTimerId));
    EXPECT_FALSE(s.h.loop.timerRunning(ReplyTimerId));
    EXPECT_TRUE(s.h.view.notices.empty());
}

// Between batches no answer is awaited: a doubled echo of the record before
// is traced and moves nothing, and the time-out does not repeat that record.
TEST(Batches, AnswersBetweenBatchesMoveNothing)
{
    ManyUnsentLines s(3 * LinesPerBatch);
    s.h.deliver(":E2\r");
    s.h.deliver("READY\r");
    s.h.loop.advance(1000);
    EXPECT_EQ(s.reported(), 3 * LinesPerBatch);
    EXPECT_TRUE(s.secondRecordSent());
    int recordSends = 0;
    for (const Bytes& p : s.h.link.sent) recordSends += hexOf(p) == RecordHex ? 1 : 0;
    EXPECT_EQ(recordSends, 1);
    s.h.engine.commsLog().flush();
    EXPECT_EQ(channelCount(s.h.comms(), "came while no answer was awaited: ignored"), 2);
}

// --- Nothing is sent after a stop -------------------------------------------------

// Once a run was stopped from outside (a signal: the front end ends the
// trace), nothing more reaches the radio, whatever comes after: a reply
// time-out, the radio's answer, the slot question closing.
struct StopCase {
    const char* name;
    std::function<void(EngineHarness&)> after;  // what comes after the stop
    bool slots = false;
    int slotAnswer = -1;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AfterAStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(AfterAStop, NothingMoreIsSent)
{
    const StopCase& c = GetParam();
    EngineHarness h;
    h.chooseFile("720.ruf", Record + Record + ":00000001FF\r\n");
    h.engine.runUpdate();
    const std::string how = "stopped by signal 15 (Terminated)";
    if (c.slots) {
        // The stop comes while the operator is choosing the slot; the
        // question then closes with the operator's answer.
        h.view.slotAnswer = c.slotAnswer;
        h.view.whileModal = [&] { h.engine.endTrace(how); };
        h.deliver(versionReply(720, true));
    } else {
        h.deliver(versionReply(720));
        h.deliver("READY\r");
        ASSERT_EQ(hexOf(h.link.sent.back()), RecordHex);
        h.engine.endTrace(how);
    }
    // With the slot question, the stop came before anything but the version query.
    const std::vector<Bytes> sent = c.slots ? std::vector<Bytes>{"?V\r"} : h.link.sent;
    c.after(h);
    h.loop.advance(10 * 60 * 1000);
    EXPECT_EQ(h.link.sent, sent);
    const std::string comms = h.comms();
    EXPECT_NE(comms.find("[[RUN STOPPED " + how + "]]"), std::string::npos) << comms;
    EXPECT_TRUE(comms.ends_with("[[RUN STOPPED " + how + "]]\r\n")) << comms;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, AfterAStop,
    ::testing::Values(StopCase{"ReplyTimeOut", [](EngineHarness&) {}},
                      StopCase{"TheEcho", [](EngineHarness& h) { h.deliver(":E2\r"); }},
                      StopCase{"AWrongEcho", [](EngineHarness& h) { h.deliver(":00\r"); }},
                      StopCase{"AnythingPumping",
                               [](EngineHarness& h) {
                                   h.deliver("READY\r");
                                   h.engine.pumpNextLine();
                                   h.engine.onTimer(ReplyTimerId);
                               }},
                      StopCase{"SlotQuestionCancelled", [](EngineHarness&) {}, true, -1},
                      StopCase{"SlotChosen", [](EngineHarness&) {}, true, 2}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
