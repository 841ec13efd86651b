// Answers that belong to an earlier packet never answer the current one:
// each packet kind against each answer the radio can give, the echo of the
// packet before, the quiet wait before a packet whose answer reads like the
// packet before's (and its bound), the erase's own reply time-out and a
// second answer to an erase.

#include "flashrun/RunTexts.h"
#include "support/AnswerChannel.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace orvane;
using namespace orvane::test;
using channel::intelLine;

namespace {

const std::string EndRecord = ":00000001FF\r\n";

// Two records with one checksum (EB): neighbours whose echoes read alike.
const std::string AlikeFirst = intelLine(0x0010, 0, {0x01, 0x02});
const std::string AlikeSecond = intelLine(0x0011, 0, {0x01, 0x01});
const std::string Other = intelLine(0x0020, 0, {0x05, 0x06});  // checksum D3
const Bytes AlikeFirstPacket = bytesOf({'B', 0x02, 0x00, 0x10, 0x00, 0x01, 0x02, 0xEB, 0x0D});
const Bytes AlikeSecondPacket = bytesOf({'B', 0x02, 0x00, 0x11, 0x00, 0x01, 0x01, 0xEB, 0x0D});
const Bytes OtherPacket = bytesOf({'B', 0x02, 0x00, 0x20, 0x00, 0x05, 0x06, 0xD3, 0x0D});

// A run of `file` identified as `model` and started; the link's packets are
// cleared, so that sent holds only what follows.
struct Started {
    Started(const std::string& file, int model = 720)
    {
        h.chooseFile(std::to_string(model) + ".ruf", file);
        h.engine.runUpdate();
        h.deliver(versionReply(model));
        h.deliver("READY\r");
        if (!h.link.sent.empty()) outstanding = h.link.sent.back();
        h.link.sent.clear();
    }
    [[nodiscard]] std::string comms()
    {
        h.engine.commsLog().flush();
        return h.comms();
    }
    EngineHarness h;
    Bytes outstanding;  // the packet sent last before the clear
};

// --- Each packet kind against each answer ------------------------------------

enum class Then { MovesOn, Waits, Repeats };

const char* nameOf(Then t)
{
    switch (t) {
    case Then::MovesOn: return "moves on";
    case Then::Waits: return "waits";
    case Then::Repeats: return "repeats";
    }
    return "?";
}

struct KindCase {
    const char* name;
    std::string file;
    int model;
    Bytes answer;
    Then then;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

const std::string ARecord = ":020000020001FB\r\n";  // an 'A' packet, then the record after it
const std::string ELine = "#E010203\r\n";
const std::string GLine = "#G01020304\r\n";

class AnswerOfEachPacketKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(AnswerOfEachPacketKind, OwnAnswerMovesOnAnotherKindsIsLate)
{
    const KindCase& c = GetParam();
    Started s(c.file + Other + EndRecord, c.model);
    if (c.file.starts_with(ELine) && c.file != ELine) {
        // The erase before the packet under test is answered first.
        s.h.deliver("E\r");
        s.h.loop.advance(QuietWaitMinMs);
        ASSERT_EQ(s.h.link.sent.size(), 1u);
        s.outstanding = s.h.link.sent.back();
        s.h.link.sent.clear();
    }
    const std::size_t startsBefore = s.h.timerStarts.size();
    const Bytes outstanding = s.outstanding;
    ASSERT_FALSE(outstanding.empty());
    s.h.deliver(c.answer);
    s.h.loop.advance(QuietWaitMinMs + 1);  // a packet after an erase waits for quiet first
    const std::string comms = s.comms();
    if (std::getenv("ORVANE_TEST_VERBOSE") != nullptr) std::printf("%s\n", comms.c_str());
    Then then = Then::Waits;
    if (!s.h.link.sent.empty()) then = s.h.link.sent.front() == outstanding ? Then::Repeats : Then::MovesOn;
    EXPECT_STREQ(nameOf(then), nameOf(c.then)) << comms;
    const bool traced = comms.find("[[LATE ANSWER") != std::string::npos;
    EXPECT_EQ(traced, c.then == Then::Waits) << comms;
    if (c.then == Then::Waits) {
        // Nothing moved: no repeat, no count, the reply timer left running.
        EXPECT_EQ(s.h.timerStarts.size(), startsBefore);
        EXPECT_EQ(s.h.engine.run().checksumRetries, 0);
        EXPECT_EQ(s.h.engine.run().commRetries, 0);
        EXPECT_TRUE(s.h.loop.timerRunning(ReplyTimerId));
    }
}

Bytes ack() { return bytesOf({0x06, 0x0D}); }

// The record alone is sent for a text-line model (810) as its line.
INSTANTIATE_TEST_SUITE_P(Table, AnswerOfEachPacketKind,
                         ::testing::Values(
                             // A record awaits its checksum echo.
                             KindCase{"RecordEcho", AlikeFirst, 720, ":EB\r", Then::MovesOn},
                             KindCase{"RecordWrongEcho", AlikeFirst, 720, ":EC\r", Then::Repeats},
                             KindCase{"RecordEchoWithoutDigits", AlikeFirst, 720, ":\r", Then::Repeats},
                             KindCase{"RecordReady", AlikeFirst, 720, "READY\r", Then::Waits},
                             KindCase{"RecordAck", AlikeFirst, 720, ack(), Then::Waits},
                             KindCase{"RecordE", AlikeFirst, 720, "E\r", Then::Waits},
                             KindCase{"RecordG", AlikeFirst, 720, "G\r", Then::Waits},
                             KindCase{"RecordA", AlikeFirst, 720, "A\r", Then::Waits},
                             KindCase{"RecordVersionLine", AlikeFirst, 720, "VER 1234 720\r", Then::Waits},
                             KindCase{"RecordDspAsItWas", AlikeFirst, 720, "DSP\r", Then::MovesOn},
                             // An extended address awaits 'A'.
                             KindCase{"ExtAddressA", ARecord, 720, "A\r", Then::MovesOn},
                             KindCase{"ExtAddressE", ARecord, 720, "E\r", Then::Waits},
                             KindCase{"ExtAddressG", ARecord, 720, "G\r", Then::Waits},
                             KindCase{"ExtAddressEcho", ARecord, 720, ":FB\r", Then::Repeats},
                             KindCase{"ExtAddressReady", ARecord, 720, "READY\r", Then::Waits},
                             // An erase awaits 'E'; an echo answers it not, and counts as a wrong one.
                             KindCase{"EraseE", ELine, 720, "E\r", Then::MovesOn},
                             KindCase{"EraseA", ELine, 720, "A\r", Then::Waits},
                             KindCase{"EraseG", ELine, 720, "G\r", Then::Waits},
                             KindCase{"EraseAck", ELine, 720, ack(), Then::Waits},
                             KindCase{"EraseEcho", ELine, 720, ":FA\r", Then::Repeats},
                             // 'G' awaits 'G'.
                             KindCase{"GoG", GLine, 720, "G\r", Then::MovesOn},
                             KindCase{"GoE", GLine, 720, "E\r", Then::Waits},
                             KindCase{"GoA", GLine, 720, "A\r", Then::Waits},
                             // A record sent as text awaits ACK (a text-line model programs only
                             // after an erase).
                             KindCase{"TextLineAck", ELine + AlikeFirst, 810, ack(), Then::MovesOn},
                             KindCase{"TextLineE", ELine + AlikeFirst, 810, "E\r", Then::Waits},
                             KindCase{"TextLineReady", ELine + AlikeFirst, 810, "READY\r", Then::Waits},
                             KindCase{"TextLineEcho", ELine + AlikeFirst, 810, ":00\r", Then::Repeats}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// Before the file's packets, the table decides as it always has: READY and a
// letter both take the run to its first line once the start command is out;
// a version line answers the version query sent before it.
TEST(AnswerOfEachPacketKind, StartCommandOutstanding)
{
    for (const Bytes& answer : {Bytes("READY\r"), Bytes("E\r")}) {
        EngineHarness h;
        h.chooseFile("720.ruf", Other + EndRecord);
        h.engine.runUpdate();
        h.deliver(versionReply(720));
        ASSERT_EQ(h.link.sent.back(), "ZZ\r");
        h.deliver(answer);
        EXPECT_EQ(h.link.sent.back(), OtherPacket) << answer;
    }
    EngineHarness h;
    h.chooseFile("720.ruf", Other + EndRecord);
    h.engine.runUpdate();
    h.deliver(versionReply(720));
    h.deliver(versionReply(720));  // doubled: no second start command, no second identification
    EXPECT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "ZZ\r"}));
    h.engine.commsLog().flush();
    EXPECT_NE(h.comms().find("[[LATE ANSWER the version line belongs to an earlier packet"),
              std::string::npos);
}

// --- The echo of the packet before ----------------------------------------------

TEST(LateEcho, EchoOfThePacketBeforeIsTracedAndTheRunWaitsForItsOwn)
{
    Started s(AlikeFirst + Other + EndRecord);
    ASSERT_TRUE(s.h.link.sent.empty());
    s.h.deliver(":EB\r");
    ASSERT_EQ(s.h.link.sent, std::vector<Bytes>{OtherPacket});
    const std::size_t starts = s.h.timerStarts.size();
    s.h.deliver(":EB\r");  // doubled
    s.h.deliver(":eb\r");  // and once more, written otherwise
    EXPECT_EQ(s.h.link.sent.size(), 1u);
    EXPECT_EQ(s.h.timerStarts.size(), starts) << "a late answer restarted the reply timer";
    EXPECT_EQ(s.h.engine.run().checksumRetries, 0);
    EXPECT_EQ(s.h.engine.run().totalErrors, 0);
    EXPECT_EQ(channel::countOf(s.comms(),
                               "[[LATE ANSWER the echo EB belongs to an earlier packet: still waiting for "
                               "this packet's own answer]]"),
              2);
    s.h.deliver(":D3\r");
    s.h.runUntilSettled();
    EXPECT_EQ(s.h.view.notices, std::vector<Notice>{Notice::UpdateDone});
}

// After a time-out the packet goes again; the late answer to the first send
// is a right answer to it, and the answer to the repeat then comes while the
// next packet is outstanding: late, not a wrong echo.
TEST(LateEcho, AnswerToTheRepeatAfterATimeOutIsLate)
{
    Started s(AlikeFirst + Other + EndRecord);
    s.h.loop.advance(CheckedReplyTimeoutMs);
    ASSERT_EQ(s.h.link.sent, std::vector<Bytes>{AlikeFirstPacket});  // the repeat
    s.h.deliver(":EB\r");                                            // the first send's answer, late
    // The next record waits until the repeat is on its way (about a round
    // trip), then goes.
    EXPECT_EQ(s.h.link.sent.size(), 1u);
    s.h.loop.advance(QuietWaitMinMs);
    ASSERT_EQ(s.h.link.sent.back(), OtherPacket);
    s.h.deliver(":EB\r");  // the repeat's, while the next record is outstanding
    EXPECT_EQ(s.h.link.sent.back(), OtherPacket);
    EXPECT_EQ(s.h.link.sent.size(), 2u);
    EXPECT_NE(s.comms().find("[[LATE ANSWER the echo EB belongs to an earlier packet"), std::string::npos);
    EXPECT_EQ(s.h.engine.run().checksumRetries, 0);
    EXPECT_EQ(s.comms().find("WRONG ECHO"), std::string::npos);
    s.h.deliver(":D3\r");
    s.h.runUntilSettled();
    EXPECT_EQ(s.h.view.notices, std::vector<Notice>{Notice::UpdateDone});
}

// Late answers do not keep a silent radio's run alive: the current packet's
// time-outs run as if they had not come.
TEST(LateEcho, LateAnswersNeverPostponeTheTimeOut)
{
    Started s(AlikeFirst + Other + EndRecord);
    s.h.deliver(":EB\r");
    const std::int64_t sentAt = s.h.loop.nowMs();
    for (int i = 0; i < 4; ++i) {
        s.h.loop.advance(1000);
        s.h.deliver(":EB\r");
    }
    s.h.loop.advance(CheckedReplyTimeoutMs - 4000 - 1);
    EXPECT_EQ(s.h.link.sent.size(), 1u);
    s.h.loop.advance(1);
    ASSERT_EQ(s.h.link.sent.size(), 2u);
    EXPECT_EQ(s.h.link.sent.back(), OtherPacket);
    EXPECT_EQ(s.h.loop.nowMs() - sentAt, CheckedReplyTimeoutMs);
    EXPECT_EQ(s.h.engine.run().commRetries, 1);
}

// --- The quiet wait ----------------------------------------------------------------

struct QuietCase {
    const char* name;
    int answerAfterMs;          // the first record's own echo, after its send
    std::vector<int> lateAtMs;  // late echoes of it, after its own
    int quietMs;                // the quiet asked for: twice the answer time, at least QuietWaitMinMs
    int sentAtMs;               // when the second record goes, after the own echo; -1: the run ends first
};

void PrintTo(const QuietCase& c, std::ostream* os) { *os << c.name; }

class QuietWait : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietWait, NextPacketGoesOnceTheAnswersHaveStopped)
{
    const QuietCase& c = GetParam();
    Started s(AlikeFirst + AlikeSecond + EndRecord);
    s.h.loop.advance(c.answerAfterMs);
    const std::int64_t start = s.h.loop.nowMs();
    s.h.deliver(":EB\r");
    EXPECT_TRUE(s.h.link.sent.empty());
    EXPECT_NE(s.comms().find("[[QUIET WAIT the next packet is answered as the last one was: it goes once no "
                             "answer has come for " +
                             std::to_string(c.quietMs) + " ms]]"),
              std::string::npos)
        << s.comms();
    std::int64_t sentAt = -1;
    std::size_t late = 0;
    while (s.h.loop.nowMs() - start < 8000 && s.h.view.notices.empty()) {
        while (late < c.lateAtMs.size() && s.h.loop.nowMs() - start == c.lateAtMs[late]) {
            s.h.deliver(":EB\r");
            ++late;
        }
        if (sentAt < 0 && !s.h.link.sent.empty()) sentAt = s.h.loop.nowMs() - start;
        if (sentAt >= 0) break;
        s.h.loop.advance(1);
    }
    EXPECT_EQ(sentAt, c.sentAtMs);
    if (c.sentAtMs >= 0) {
        EXPECT_EQ(s.h.link.sent, std::vector<Bytes>{AlikeSecondPacket});
        EXPECT_EQ(channel::countOf(s.comms(), "came while no answer was awaited: ignored"),
                  static_cast<int>(c.lateAtMs.size()));
        s.h.deliver(":EB\r");
        s.h.runUntilSettled();
        EXPECT_EQ(s.h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    } else {
        // Answers that never stop: the wait is bounded (twice the quiet time
        // and one reply time-out), and the run ends.
        EXPECT_TRUE(s.h.link.sent.empty());
        EXPECT_EQ(s.h.view.notices, std::vector<Notice>{Notice::CommFailure});
        const std::string limit = std::to_string(2 * c.quietMs + CheckedReplyTimeoutMs);
        EXPECT_NE(
            s.comms().find("[[COMMUNICATION FAILURE the radio went on answering an earlier packet for " +
                           limit + " ms"),
            std::string::npos)
            << s.comms();
        s.h.loop.advance(60000);
        EXPECT_TRUE(s.h.link.sent.empty());
    }
}

std::vector<int> every10MsFor(int ms)
{
    std::vector<int> at;
    for (int t = 0; t < ms; t += 10) at.push_back(t);
    return at;
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuietWait,
    ::testing::Values(QuietCase{"NoLateAnswer", 0, {}, QuietWaitMinMs, QuietWaitMinMs},
                      QuietCase{"AnswerTook9Ms", 9, {}, QuietWaitMinMs, QuietWaitMinMs},
                      QuietCase{"AnswerTook11Ms", 11, {}, 22, 22},
                      QuietCase{"AnswerTook100Ms", 100, {150}, 200, 350},
                      QuietCase{"OneLateAnswerRightAway", 0, {0}, QuietWaitMinMs, QuietWaitMinMs},
                      QuietCase{"TwoCopiesRightAway", 0, {0, 0}, QuietWaitMinMs, QuietWaitMinMs},
                      QuietCase{"OneLateAnswerLater", 0, {10}, QuietWaitMinMs, 10 + QuietWaitMinMs},
                      QuietCase{"JustBeforeTheEnd", 0, {19}, QuietWaitMinMs, 19 + QuietWaitMinMs},
                      QuietCase{"TwoLateAnswers", 0, {5, 15}, QuietWaitMinMs, 15 + QuietWaitMinMs},
                      QuietCase{"NeverQuiet", 0, every10MsFor(7000), QuietWaitMinMs, -1}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// Neighbours alike, but the second one is the very same packet (the same
// line twice): a repeat of it, which needs no wait.
TEST(QuietWaitCase, TheSameLineTwiceGoesAtOnce)
{
    Started s(AlikeFirst + AlikeFirst + EndRecord);
    s.h.deliver(":EB\r");
    EXPECT_EQ(s.h.link.sent, std::vector<Bytes>{AlikeFirstPacket});
    EXPECT_EQ(s.comms().find("QUIET WAIT"), std::string::npos);
}

// The first record was repeated after its time-out and answered 6 s after
// its first send: an answer to the repeat may come as late again, so the
// quiet wait lasts 6 s, and twice that bounds it.
TEST(QuietWaitCase, AfterARepeatItLastsAsLongAsTheAnswerTook)
{
    Started s(AlikeFirst + AlikeSecond + EndRecord);
    s.h.loop.advance(6000);
    ASSERT_EQ(s.h.link.sent.size(), 1u);  // the repeat at 5 s
    s.h.deliver(":EB\r");
    EXPECT_NE(s.comms().find("it goes once no answer has come for 6000 ms"), std::string::npos) << s.comms();
    s.h.loop.advance(5000);
    s.h.deliver(":EB\r");  // the repeat's answer, 5 s on: the wait starts again
    s.h.loop.advance(5999);
    EXPECT_EQ(s.h.link.sent.size(), 1u);
    s.h.loop.advance(1);
    EXPECT_EQ(s.h.link.sent.back(), AlikeSecondPacket);
}

// After a repeat of a record answered unlike the next one, the next waits
// about a round trip (twice the quickest answer of the run) so that the
// repeat reaches the radio first, whichever way the network orders two
// datagrams sent close together.
TEST(QuietWaitCase, AfterARepeatTheNextPacketWaitsARoundTrip)
{
    EngineHarness h;
    h.chooseFile("720.ruf", AlikeFirst + Other + EndRecord);
    h.engine.runUpdate();
    h.deliver(versionReply(720));
    h.loop.advance(30);
    h.deliver("READY\r");  // the quickest answer: 30 ms
    h.loop.advance(CheckedReplyTimeoutMs);
    ASSERT_EQ(h.link.sent.back(), AlikeFirstPacket);
    const std::size_t sends = h.link.sent.size();
    h.deliver(":EB\r");
    h.engine.commsLog().flush();
    EXPECT_NE(h.comms().find(
                  "[[QUIET WAIT after a repeat: the next packet goes once no answer has come for 60 ms]]"),
              std::string::npos)
        << h.comms();
    h.loop.advance(59);
    EXPECT_EQ(h.link.sent.size(), sends);
    h.loop.advance(1);
    EXPECT_EQ(h.link.sent.back(), OtherPacket);
}

TEST(QuietWaitCase, UncheckedRunsNeverWait)
{
    EngineHarness h;
    h.engine.setIgnoreErrors(1);
    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720.ruf", AlikeFirst + AlikeSecond + EndRecord);
    h.engine.runUpdate();
    h.loop.runPending();
    EXPECT_EQ(h.link.sent.size(), 3u);  // ?V, both records, each on the answer before
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UncheckedDone});
}

// A stop from outside during the wait: the held packet never goes.
TEST(QuietWaitCase, StoppedDuringTheWaitSendsNothing)
{
    Started s(AlikeFirst + AlikeSecond + EndRecord);
    s.h.deliver(":EB\r");
    s.h.engine.endTrace("stopped by signal 2 (Interrupt)");
    s.h.loop.advance(60000);
    EXPECT_TRUE(s.h.link.sent.empty());
}

// --- The erase ---------------------------------------------------------------------

struct EraseTimeOutCase {
    int ignoreErrors;
    int replyTimeoutMs;
};

// Resending an erase to a radio that is still erasing would have it erase
// again later, maybe after records were written: its reply time-out stays
// 40 s while errors are checked, as it always was while they are not.
TEST(Erase, KeepsItsOwnReplyTimeOutCheckedOrNot)
{
    for (const EraseTimeOutCase c : {EraseTimeOutCase{0, 40000}, EraseTimeOutCase{2, 40000}}) {
        SCOPED_TRACE(c.ignoreErrors);
        EngineHarness h;
        h.engine.setIgnoreErrors(c.ignoreErrors);
        h.chooseFile("720.ruf", ELine + Other + EndRecord);
        h.engine.runUpdate();
        h.deliver(versionReply(720));
        h.deliver("READY\r");
        ASSERT_EQ(h.link.sent.back(), bytesOf({'E', 0x01, 0x02, 0x03, 0xFA, 0x0D}));
        EXPECT_EQ(h.timerStarts.back(), std::make_pair(ReplyTimerId, std::int64_t{c.replyTimeoutMs}));
        h.link.sent.clear();
        h.loop.advance(c.replyTimeoutMs - 1);
        EXPECT_TRUE(h.link.sent.empty()) << "the erase went again while the radio may still be erasing";
        h.loop.advance(1);
        ASSERT_EQ(h.link.sent.size(), 1u);
        EXPECT_EQ(h.link.sent[0][0], 'E');
        // Answered 40 s after it first went: an answer to its repeat may
        // come as late, so the record waits that long for quiet; then it
        // waits for its answer the usual time.
        h.deliver("E\r");
        h.loop.advance(c.replyTimeoutMs - 1);
        EXPECT_EQ(h.link.sent.size(), 1u);
        h.loop.advance(1);
        ASSERT_EQ(h.link.sent.back(), OtherPacket);
        EXPECT_EQ(h.timerStarts.back(),
                  std::make_pair(ReplyTimerId, std::int64_t{c.ignoreErrors == 0 ? CheckedReplyTimeoutMs
                                                                                : LineReplyTimeoutMs}));
    }
}

// An erase answered twice before anything was written after it: the radio
// erased at most once more, before the records. The run goes on.
TEST(Erase, SecondAnswerDuringTheQuietWaitIsHarmless)
{
    Started s(ELine + Other + EndRecord);  // the erase is out, its answer not yet in
    EngineHarness& h = s.h;
    ASSERT_TRUE(h.link.sent.empty());
    h.deliver("E\r");
    h.loop.advance(QuietWaitMinMs - 1);
    h.deliver("E\r");
    EXPECT_TRUE(h.link.sent.empty());
    h.loop.advance(QuietWaitMinMs);
    ASSERT_EQ(h.link.sent, std::vector<Bytes>{OtherPacket});
    h.deliver(":D3\r");
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    EXPECT_NE(s.comms().find(
                  "[[QUIET WAIT after the erase: the next packet goes once no answer has come for 20 ms]]"),
              std::string::npos);
}

// A late answer and the current packet's own can arrive in one read, in
// either order: each line counts for itself, so the own answer is not lost
// behind the late one (which left the run waiting out the erase's 40 s).
TEST(Erase, ItsAnswerInOneReadWithALateOneMovesOn)
{
    for (const char* both : {"READY\rE\r", "E\rREADY\r", "READY\rE"}) {
        SCOPED_TRACE(both);
        Started s(ELine + Other + EndRecord);  // the erase is out, its answer not yet in
        EngineHarness& h = s.h;
        h.deliver(both);
        h.loop.advance(QuietWaitMinMs);
        ASSERT_EQ(h.link.sent, std::vector<Bytes>{OtherPacket}) << s.comms();
        EXPECT_EQ(h.engine.run().commRetries, 0);
        h.deliver(":D3\r");
        h.runUntilSettled();
        EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone}) << s.comms();
        EXPECT_NE(s.comms().find("[[LATE ANSWER READY"), std::string::npos) << s.comms();
    }
}

// Two echoes in one read, the packet before's and then this one's.
TEST(LateEcho, ItsOwnEchoInTheSameReadMovesOn)
{
    Started s(ELine + Other + AlikeFirst + EndRecord);
    EngineHarness& h = s.h;
    h.deliver("E\r");
    h.loop.advance(QuietWaitMinMs);
    ASSERT_EQ(h.link.sent.size(), 1u);
    h.deliver(":D3\r");
    ASSERT_EQ(h.link.sent.size(), 2u);
    h.deliver(":D3\r:EB\r");
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone}) << s.comms();
    EXPECT_EQ(h.link.sent.size(), 2u) << "nothing was sent again";
}

// A second answer to the erase once a record went out after it: the erase
// may have been done again over that record. Nobody can tell, so the run
// cannot end in success.
TEST(Erase, SecondAnswerAfterARecordFailsTheRun)
{
    Started s(ELine + Other + EndRecord);
    EngineHarness& h = s.h;
    h.deliver("E\r");
    h.loop.advance(QuietWaitMinMs);
    ASSERT_EQ(h.link.sent, std::vector<Bytes>{OtherPacket});
    h.deliver("E\r");
    EXPECT_EQ(h.engine.run().failureFlag, 1);
    EXPECT_EQ(h.link.sent.size(), 1u);  // still waiting for the record's own echo
    h.deliver(":D3\r");
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateFailed});
    EXPECT_NE(s.comms().find(std::string("[[LATE ANSWER ") + texts::LateEraseText + "]]"), std::string::npos)
        << s.comms();
}

// After an erase answered at its first send, the wait is twice its answer
// time, at least QuietWaitMinMs and at most QuietAfterEraseMaxMs: it takes in
// doubled answers, while a second erase's answer, later, fails the run.
TEST(Erase, TheWaitAfterItFollowsItsAnswerTimeWithinBounds)
{
    const std::pair<int, int> cases[] = {{0, QuietWaitMinMs}, {9, QuietWaitMinMs},
                                         {300, 600},          {499, 998},
                                         {500, 1000},         {3000, QuietAfterEraseMaxMs}};
    for (const auto& [answerMs, quietMs] : cases) {
        SCOPED_TRACE(answerMs);
        Started s(ELine + Other + EndRecord);
        s.h.loop.advance(answerMs);
        s.h.deliver("E\r");
        s.h.loop.advance(quietMs - 1);
        EXPECT_TRUE(s.h.link.sent.empty());
        s.h.loop.advance(1);
        EXPECT_EQ(s.h.link.sent, std::vector<Bytes>{OtherPacket});
    }
}

// Two erases in a row are answered alike: the second waits for quiet too.
TEST(Erase, TwoErasesInARowWaitForQuietBetween)
{
    Started s(ELine + "#E040506\r\n" + Other + EndRecord);
    EngineHarness& h = s.h;
    h.deliver("E\r");
    EXPECT_TRUE(h.link.sent.empty());
    h.loop.advance(QuietWaitMinMs);
    ASSERT_EQ(h.link.sent.size(), 1u);
    EXPECT_EQ(h.link.sent[0], bytesOf({'E', 0x04, 0x05, 0x06, 0xF1, 0x0D}));
    h.deliver("E\r");
    h.loop.advance(QuietWaitMinMs);
    EXPECT_EQ(h.link.sent.back(), OtherPacket);
    EXPECT_EQ(h.engine.run().failureFlag, 0);
}

}  // namespace
