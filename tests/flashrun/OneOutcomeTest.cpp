// One run, one truthful outcome: a radio that never identifies ends in the
// communication failure however much else it says, an ended run stays ended
// when the radio comes back, a version reply is read only whole, and a
// resend never moves the records that follow it to another bank.

#include "support/EngineStates.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string Record = ":0400100001020304E2\r\n";
const std::string End = ":00000001FF\r\n";  // the end record every file ends with
constexpr int ChatterTimerId = 900;

struct ChatterCase {
    const char* name;
    Bytes answer;
    int everyMs;
};

class ChatteringRadio : public ::testing::TestWithParam<ChatterCase> {};

TEST_P(ChatteringRadio, NeverIdentifiedEndsInCommFailureAfterEightQueries)
{
    const ChatterCase& c = GetParam();
    EngineHarness h;
    h.chooseFile("740.ruf", Record + End);
    h.loop.startTimer(ChatterTimerId, c.everyMs, [&h, &c] { h.deliver(c.answer); });
    h.engine.runUpdate();
    h.runUntilSettled(10 * 60 * 1000);

    // Only version queries went out: the radio was not changed.
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::RadioUnchanged});
    EXPECT_EQ(h.loop.nowMs(), 8 * 5000);
    EXPECT_EQ(h.link.sent, std::vector<Bytes>(8, "?V\r"));
    EXPECT_EQ(h.link.closes, 1);
    EXPECT_EQ(h.engine.run().busy, 0);

    // The chatter goes on; the ended run does not move.
    h.loop.advance(60 * 1000);
    EXPECT_EQ(h.view.notices.size(), 1u);
    EXPECT_EQ(h.link.sent.size(), 8u);
    h.loop.stopTimer(ChatterTimerId);
}

INSTANTIATE_TEST_SUITE_P(Answers, ChatteringRadio,
                         ::testing::Values(ChatterCase{"ReadyEveryThreeSeconds", "READY\r", 3000},
                                           ChatterCase{"AckEveryFourSeconds", "\x06", 4000},
                                           ChatterCase{"EchoEverySecond", ":E2\r", 1000}),
                         [](const ::testing::TestParamInfo<ChatterCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(OneOutcome, ARadioThatAnswersAfterTheVersionTimeoutFindsTheRunOver)
{
    EngineHarness h;
    h.chooseFile("740.ruf", Record + End);
    h.engine.runUpdate();
    h.runUntilSettled(60 * 1000);
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::RadioUnchanged});
    EXPECT_EQ(h.loop.nowMs(), VersionTimeoutMs);
    const std::vector<Bytes> sentAtFailure = h.link.sent;
    EXPECT_EQ(sentAtFailure, (std::vector<Bytes>{"?V\r", "?V\r"}));  // the reply timer asked once more at 5 s
    EXPECT_EQ(h.link.closes, 1);
    EXPECT_NE(h.comms().find("COMMUNICATION FAILURE"), std::string::npos);

    h.deliver(versionReply(740));
    h.deliver("READY\r");
    h.loop.advance(60 * 1000);
    EXPECT_EQ(h.link.sent, sentAtFailure);
    EXPECT_EQ(h.view.notices.size(), 1u);
    EXPECT_EQ(h.view.status[1], "");  // the late radio is not identified
}

TEST(OneOutcome, AVersionReplyCutAnywhereIdentifiesTheRightModel)
{
    const std::string reply = versionReply(740);  // "VER 1234 740\r"
    for (std::size_t cut = 3; cut < reply.size(); ++cut) {
        EngineHarness h;
        h.chooseFile("740.ruf", Record + End);
        h.engine.runUpdate();
        h.deliver(reply.substr(0, cut));
        EXPECT_EQ(h.link.sent.size(), 1u) << "identified from " << cut << " bytes";
        h.deliver(reply.substr(cut));
        EXPECT_EQ(h.engine.run().radioModel, 740) << "cut after " << cut;
        EXPECT_EQ(h.view.status[1], "Model 740") << "cut after " << cut;
        EXPECT_EQ(h.link.sent.back(), "ZZ\r") << "cut after " << cut;
        EXPECT_TRUE(h.view.alerts.empty()) << "cut after " << cut;
    }
}

TEST(OneOutcome, AVersionReplyCutWithinVerIsAskedForAgainNeverGuessed)
{
    const std::string reply = versionReply(740);
    for (std::size_t cut = 1; cut < 3; ++cut) {
        EngineHarness h;
        h.chooseFile("740.ruf", Record + End);
        h.engine.runUpdate();
        h.deliver(reply.substr(0, cut));
        h.deliver(reply.substr(cut));
        EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"}) << "cut after " << cut;
        h.loop.advance(CheckedReplyTimeoutMs);
        EXPECT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "?V\r"})) << "cut after " << cut;
        h.deliver(reply);
        EXPECT_EQ(h.link.sent.back(), "ZZ\r") << "cut after " << cut;
    }
}

TEST(OneOutcome, AVersionReplyThatNeverEndsIsAskedForAgain)
{
    // "VER" and then nothing: the reply timer asks again, and the new reply
    // is read on its own, not glued to the leftover.
    EngineHarness h;
    h.chooseFile("740.ruf", Record + End);
    h.engine.runUpdate();
    h.deliver("VER 12");
    h.loop.advance(CheckedReplyTimeoutMs);
    ASSERT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "?V\r"}));
    h.deliver(versionReply(740));
    EXPECT_EQ(h.engine.run().radioModel, 740);
    EXPECT_EQ(h.link.sent.back(), "ZZ\r");
}

// Two banks, an extended-address record before each, one record in each.
// The values 0000 and 0001 are the ones a resent data record used to mix
// up: it left 1 - 0 in effect, so the second bank's address was skipped.
const std::string TwoBanks = ":020000020000FC\r\n" + Record + ":020000020001FB\r\n" + Record + End;
const Bytes SegmentZero = bytesOf({'A', 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0xFC, 0x0D});
const Bytes SegmentOne = bytesOf({'A', 0x02, 0x00, 0x00, 0x02, 0x00, 0x01, 0xFB, 0x0D});

Bytes recordPacket(RunMode mode)
{
    return bytesOf({modeByte(mode), 0x04, 0x00, 0x10, 0x00, 0x01, 0x02, 0x03, 0x04, 0xE2, 0x0D});
}

struct BankCase {
    const char* name;
    RunMode mode;
    bool silence;  // the first record's first send goes unanswered; else its echo is wrong
};

class ResendInTheFirstBank : public ::testing::TestWithParam<BankCase> {};

TEST_P(ResendInTheFirstBank, LeavesTheSecondBankItsOwnAddress)
{
    const BankCase& c = GetParam();
    EngineHarness h;
    ScriptedRadio radio;
    radio.model = 740;
    int recordSends = 0;
    h.setRadio([&](const Bytes& p) -> std::vector<Bytes> {
        if (p == recordPacket(c.mode) && ++recordSends == 1) {
            if (c.silence) return {};
            return {":00\r"};
        }
        return radio.answer(p);
    });
    h.chooseFile("740.ruf", TwoBanks);
    if (c.mode == RunMode::Verify)
        h.engine.runVerify();
    else
        h.engine.runUpdate();
    h.runUntilSettled();

    EXPECT_EQ(h.view.notices,
              std::vector<Notice>{c.mode == RunMode::Verify ? Notice::VerifyDone : Notice::UpdateDone});
    EXPECT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "ZZ\r", SegmentZero, recordPacket(c.mode),
                                               recordPacket(c.mode), SegmentOne, recordPacket(c.mode)}));
}

INSTANTIATE_TEST_SUITE_P(Modes, ResendInTheFirstBank,
                         ::testing::Values(BankCase{"ProgramAfterSilence", RunMode::Program, true},
                                           BankCase{"ProgramAfterWrongEcho", RunMode::Program, false},
                                           BankCase{"VerifyAfterSilence", RunMode::Verify, true},
                                           BankCase{"VerifyAfterWrongEcho", RunMode::Verify, false}),
                         [](const ::testing::TestParamInfo<BankCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(OneOutcome, ARepeatedExtendedAddressRecordGoesOutAgainAsItself)
{
    // The radio misses the second bank's address: it is sent again, whole.
    EngineHarness h;
    ScriptedRadio radio;
    radio.model = 740;
    int segmentOneSends = 0;
    h.setRadio([&](const Bytes& p) -> std::vector<Bytes> {
        if (p == SegmentOne && ++segmentOneSends == 1) return {};
        return radio.answer(p);
    });
    h.chooseFile("740.ruf", TwoBanks);
    h.engine.runUpdate();
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    EXPECT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "ZZ\r", SegmentZero, recordPacket(RunMode::Program),
                                               SegmentOne, SegmentOne, recordPacket(RunMode::Program)}));
}

TEST(OneOutcome, AForcedFileWhoseFoundLinesAreNeverReachedStillFails)
{
    // The records after the S9 end record are never sent: the run reaches
    // the end of the file without meeting them, and must not call it success.
    EngineHarness h;
    ScriptedRadio radio;
    radio.model = 740;
    attach(h, radio);
    h.view.startUnflashableFile = true;
    h.chooseFile("740.ruf", "#E000100\r\n" + Record + "S9030000FC\r\n" + Record + End);
    h.engine.runUpdate();
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateFailed});
    EXPECT_EQ(h.engine.run().failureFlag, 1);
}

TEST(OneOutcome, ARunShowsOneNoticeAtMost)
{
    EngineHarness h;
    h.chooseFile("740.ruf", Record + End);
    h.engine.runUpdate();
    h.engine.showCommFailureNotice();
    h.engine.showSuccessNotice();
    h.engine.showFailureNotice();
    h.engine.showCommFailureNotice();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::RadioUnchanged});  // nothing was written yet
}

TEST(OneOutcome, UncheckedRunsTakeTheLineFormatOfTheFilesModel)
{
    // The radio is never identified without checking: a 780 file still goes
    // out as text lines without their LF, over software handshaking.
    EngineHarness h;
    h.engine.setIgnoreErrors(1);
    EngineStates::run(h.engine).radioModel = 740;  // left over from an earlier run
    h.setRadio([](const Bytes&) { return std::vector<Bytes>{"\x06"}; });
    h.chooseFile("780.ruf", "#E000100\n:0400100001020304E2\n:00000001FF\n");
    h.engine.runUpdate();
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UncheckedDone});
    EXPECT_EQ(h.link.softwareHandshakes, 1);
    ASSERT_EQ(h.link.sent.size(), 4u);
    EXPECT_EQ(h.link.sent[2], ":0400100001020304E2\r");
    EXPECT_EQ(h.link.sent[3], ":00000001FF\r");
}

TEST(OneOutcome, TextLinesEndInCrLfWhateverTheFilesLineEnd)
{
    struct Case {
        int model;
        const char* eol;
        Bytes sent;
    } cases[] = {
        {810, "\r\n", ":0400100001020304E2\r\n"}, {810, "\n", ":0400100001020304E2\r\n"},
        {810, "\r", ":0400100001020304E2\r\n"},   {810, "", ":0400100001020304E2\r\n"},
        {790, "\n", ":0400100001020304E2\r"},     {780, "\r\n", ":0400100001020304E2\r"},
    };
    for (const Case& c : cases) {
        EngineHarness h;
        ScriptedRadio radio;
        radio.model = c.model;
        h.setRadio([&](const Bytes& p) { return radio.answer(p); });
        // The end record is the last line, the one that may lack a line end.
        const std::string eol = c.eol;
        h.chooseFile(std::to_string(c.model) + ".ruf",
                     "#E000100\r\n:0400100001020304E2" + (eol.empty() ? "\r\n" : eol) + ":00000001FF" + eol);
        h.engine.runUpdate();
        h.runUntilSettled();
        EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone}) << c.model << " " << hexOf(c.eol);
        ASSERT_GE(h.link.sent.size(), 2u);
        EXPECT_EQ(h.link.sent[h.link.sent.size() - 2], c.sent) << c.model << " " << hexOf(c.eol);
        EXPECT_EQ(h.link.sent.back(), ":00000001FF" + c.sent.substr(19)) << c.model << " " << hexOf(c.eol);
    }
}

}  // namespace
