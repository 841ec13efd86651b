/*
 * Tests of the engine's line interpreter, driven through EngineHarness: each test chooses a file,
 * starts a run in update or verify mode, then calls interpretNextLine and checks the packets the
 * link captured, the log text and the run's fields. interpretFirstLine wraps those steps for a
 * file whose first line is the case, and the parameterised LineCase table uses it to pin one exact
 * packet, or none, per line kind. The tests after the table need several lines in one run:
 * resends, repeated extended addresses, progress text, and the S9 record that ends a run.
 */
#include "flashrun/RunTexts.h"
#include "support/EngineStates.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::test;

namespace {

// What one interpretNextLine call left behind: its result, each packet sent as spaced lower-case
// hex, only the log text that call added, and run fields read once it returned.
struct Outcome {
    LineResult result = LineResult::Continue;
    std::vector<std::string> sentHex;
    std::string log;
    int linesProcessed = 0;
    int failureFlag = 0;
    int replyTimeoutMs = 0;
    std::uint8_t expectedChecksum = 0;
};

// Starts a run on a file of the given lines (for the radio's model, 720
// when none is given), then interprets its first line with the run set as
// asked. Most of these files hold no data record, so the operator is taken
// to start them anyway.
Outcome interpretFirstLine(const std::string& content, RunMode mode = RunMode::Program, int radioModel = 0,
                           int slot = 0, int ignoreErrors = 1)
{
    EngineHarness h;
    // Defaults to 1; ReplyTimeoutPerLineKindWhenErrorsAreIgnored passes 0 to see the single 5000
    // ms timer used when errors are checked.
    h.engine.setIgnoreErrors(ignoreErrors);
    // Answers yes when the file analysis judges the file unflashable, so a run still starts on the
    // one-line files here that hold no data record or hold a flagged line.
    h.view.startUnflashableFile = true;
    // The file name begins with the model, 720 when the case gives 0, so the same case text can be
    // run for different models.
    h.chooseFile(std::to_string(radioModel != 0 ? radioModel : 720) + "test.ruf", content);
    if (mode == RunMode::Verify)
        h.engine.runVerify();
    else
        h.engine.runUpdate();
    // The model and slot are written into the run after it has started, so they govern how this
    // line is interpreted.
    FlashRun& r = EngineStates::run(h.engine);
    r.radioModel = radioModel;
    r.personalitySlot = slot;
    // Drops whatever starting the run sent, so sentHex holds only the packets of the interpreted
    // line.
    h.link.sent.clear();
    // The log length is taken here so that Outcome.log holds just what this line appended.
    const std::size_t logBefore = h.view.logText.size();
    Outcome o;
    o.result = h.engine.interpretNextLine();
    for (const Bytes& p : h.link.sent) o.sentHex.push_back(hexOf(p));
    o.log = h.view.logText.substr(logBefore);
    o.linesProcessed = r.linesProcessed;
    o.failureFlag = r.failureFlag;
    o.replyTimeoutMs = r.replyTimeoutMs;
    o.expectedChecksum = r.expectedChecksum;
    return o;
}

using Sent = std::vector<std::string>;

// One row of the table: the line, the run mode, the model and slot set on the run, and the result,
// packets and linesProcessed expected after interpreting it.
struct LineCase {
    const char* name;
    std::string line;
    RunMode mode;
    int radioModel;
    int slot;
    LineResult result;
    Sent sent;
    int linesProcessed;
    int failureFlag = 0;  // 1: the file analysis finds the line, which is not sent
};

// Parameterised over LineCase; each instance is named after LineCase::name by the lambda at the
// end of the instantiation.
class InterpretLine : public ::testing::TestWithParam<LineCase> {};

// Checks the result, every packet in order, the line count and the failure flag together, so a
// case that sends one packet too many fails as well.
TEST_P(InterpretLine, SendsExactlyThePacketOfItsKind)
{
    const LineCase& c = GetParam();
    const Outcome o = interpretFirstLine(c.line, c.mode, c.radioModel, c.slot);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.sentHex, c.sent);
    EXPECT_EQ(o.linesProcessed, c.linesProcessed);
    EXPECT_EQ(o.failureFlag, c.failureFlag);
}

// A four-byte ':' data record at 0010; its checksum E2 is 0x100 minus the byte sum
// 04+00+10+00+01+02+03+04 = 0x1E.
const std::string Record = ":0400100001020304E2\r\n";

// The expected binary packets open with one command byte, 42 for a programmed record, 56 for a
// verified one, 41 for an extended address, 53 for an S record, 45 for an erase and 47 for a G
// line, then carry the line's hex decoded to bytes and end in 0D. With a slot, the erase carries
// 02 00 00 and checksum FE (0x100 minus 02) in place of the file's 01 02 03, whose checksum is FA
// (0x100 minus 06). Models 810 and 820 send a record as its text with CR LF, while 780 and 790
// drop the LF. Records, the end record and erases add to linesProcessed, but S0, S7, comments and
// text directives do not.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InterpretLine,
    ::testing::Values(
        LineCase{"ProgramRecord",
                 Record,
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Sent,
                 {"42 04 00 10 00 01 02 03 04 e2 0d "},
                 1},
        LineCase{"VerifyRecord",
                 Record,
                 RunMode::Verify,
                 0,
                 0,
                 LineResult::Sent,
                 {"56 04 00 10 00 01 02 03 04 e2 0d "},
                 1},
        LineCase{"EndOfFileRecordSkippedButCounted",
                 ":00000001FF\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1},
        LineCase{"OtherRecordTypeNotSent",
                 ":0100000300FC\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1},
        LineCase{"FirstExtendedAddressSentAsA",
                 ":020000020001FB\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Sent,
                 {"41 02 00 00 02 00 01 fb 0d "},
                 1},
        LineCase{"ExtendedAddressEqualToStartValueNotSentAndFlagged",
                 ":020000025AA5FD\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1,
                 1},
        LineCase{"ExtendedAddressSkippedWithSlot",
                 ":020000020001FB\r\n",
                 RunMode::Program,
                 720,
                 3,
                 LineResult::Continue,
                 {},
                 1},
        LineCase{"EndRecordWithDataFlagged",
                 "S907123456780000E4\r\n",
                 RunMode::Verify,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1,
                 1},
        LineCase{"SRecord3WithoutEraseInProgramModeFlagged",
                 "S30700001000AABB83\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1,
                 1},
        LineCase{"SRecord3",
                 "S30700001000AABB83\r\n",
                 RunMode::Verify,
                 0,
                 0,
                 LineResult::Sent,
                 {"53 07 00 00 10 00 aa bb 83 0d "},
                 1},
        LineCase{"SRecord1NotSentCountedAndFlagged",
                 "S1050010AABB85\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1,
                 1},
        LineCase{"SRecord2NotSentCountedAndFlagged",
                 "S206000010414266\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1,
                 1},
        LineCase{"IndentedRecordNotSentAndFlagged",
                 " " + Record,
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 0,
                 1},
        LineCase{"LinearAddressOtherThanZeroFlagged",
                 ":020000040001F9\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1,
                 1},
        LineCase{"LinearAddressZeroHarmless",
                 ":020000040000FA\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1},
        LineCase{"SRecordHeaderNotCounted",
                 "S00600004844521B\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 0},
        LineCase{"SRecordTrailerNotCounted",
                 "S70500000000FA\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 0},
        LineCase{"EraseWithFileBytes",
                 "#E010203\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Sent,
                 {"45 01 02 03 fa 0d "},
                 1},
        LineCase{"EraseWithSlot",
                 "#E010203\r\n",
                 RunMode::Program,
                 720,
                 2,
                 LineResult::Sent,
                 {"45 02 00 00 fe 0d "},
                 1},
        LineCase{"EraseSkippedInVerifyButCounted",
                 "#E010203\r\n",
                 RunMode::Verify,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 1},
        LineCase{"GPacket",
                 "#G10203040\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Sent,
                 {"47 10 20 30 40 50 0d "},
                 1},
        LineCase{"GSkippedInVerifyNotCounted",
                 "#G10203040\r\n",
                 RunMode::Verify,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 0},
        LineCase{"TextDirectiveThenCr",
                 "#>HELLO\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {"48 45 4c 4c 4f 0d 0a ", "0d "},
                 0},
        LineCase{"UnlockBoot",
                 "#UNLOCKBOOT\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {"55 4e 4c 4f 43 4b 42 4f 4f 54 0d "},
                 0},
        LineCase{"UnlockPrefixOfNineCharacters",
                 "#UNLOCKBOOX\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {"55 4e 4c 4f 43 4b 42 4f 4f 54 0d "},
                 0},
        LineCase{
            "OtherULineSendsNothing", "#UNLOCK\r\n", RunMode::Program, 0, 0, LineResult::Continue, {}, 0},
        LineCase{
            "UnlockSkippedInVerify", "#UNLOCKBOOT\r\n", RunMode::Verify, 0, 0, LineResult::Continue, {}, 0},
        LineCase{"TextLineModel810KeepsCrLf",
                 Record,
                 RunMode::Verify,
                 810,
                 0,
                 LineResult::SentText,
                 {hexOf(Record)},
                 1},
        LineCase{"TextLineModel820KeepsCrLf",
                 Record,
                 RunMode::Verify,
                 820,
                 0,
                 LineResult::SentText,
                 {hexOf(Record)},
                 1},
        LineCase{"TextLineModel780DropsLf",
                 Record,
                 RunMode::Verify,
                 780,
                 0,
                 LineResult::SentText,
                 {hexOf(Record.substr(0, Record.size() - 1))},
                 1},
        LineCase{"TextLineModel790DropsLf",
                 Record,
                 RunMode::Verify,
                 790,
                 0,
                 LineResult::SentText,
                 {hexOf(Record.substr(0, Record.size() - 1))},
                 1},
        LineCase{"TextDirectiveFor780DropsLfButNotTheCr",
                 "#>HI\r\n",
                 RunMode::Program,
                 780,
                 0,
                 LineResult::Continue,
                 {"48 49 0d ", "0d "},
                 0},
        LineCase{
            "CommentSendsNothing", "; a comment\r\n", RunMode::Program, 0, 0, LineResult::Continue, {}, 0},
        LineCase{"EmptyLineSendsNothing", "\r\n", RunMode::Program, 0, 0, LineResult::Continue, {}, 0},
        LineCase{"UnknownKindSendsNothingAndIsFlagged",
                 "Xyz\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 0,
                 1},
        LineCase{"UnknownDirectiveSendsNothing",
                 "#Q123\r\n",
                 RunMode::Program,
                 0,
                 0,
                 LineResult::Continue,
                 {},
                 0}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// The line-feed dropping of 780 applies to text lines alone: a binary G packet of 0A bytes keeps
// all four, and its checksum D8 is 0x100 minus 4 × 0x0A.
TEST(Interpreter, BinaryRecordFor780KeepsItsLineFeedBytes)
{
    // 0x0A inside a binary packet is data, never a line end to drop.
    const Outcome o = interpretFirstLine(":020010000A0ADA\r\n", RunMode::Program, 0);
    ASSERT_EQ(o.sentHex.size(), 1u);
    EXPECT_EQ(o.sentHex[0], "42 02 00 10 00 0a 0a da 0d ");
    // A second harness of its own, since the 780 model has to be set on a run whose first line is
    // the G line.
    EngineHarness h;
    h.view.startUnflashableFile = true;
    h.chooseFile("780.ruf", "#G0A0A0A0A\r\n");
    h.engine.runUpdate();
    // Set after runUpdate, as in interpretFirstLine, so the G line is interpreted for model 780.
    EngineStates::run(h.engine).radioModel = 780;
    h.link.sent.clear();
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Sent);
    ASSERT_EQ(h.link.sent.size(), 1u);
    EXPECT_EQ(hexOf(h.link.sent[0]), "47 0a 0a 0a 0a d8 0d ");
}

// Comment text and the #M and #VER values are copied into the log after a fixed lead-in; a line
// too short to hold a value still gives the lead-in with empty text.
TEST(Interpreter, CommentAndHeaderDirectivesGoToTheLog)
{
    EXPECT_EQ(interpretFirstLine("; hello\r\n").log, "  hello\r\n");
    EXPECT_EQ(interpretFirstLine("#M720\r\n").log, " Radio Update File for 720\r\n\r\n");
    EXPECT_EQ(interpretFirstLine("#VER 2.1\r\n").log, " Flash Rom Update File Format Version 2.1\r\n\r\n");
    // Shorter than the offset: empty text, nothing read past the end.
    EXPECT_EQ(interpretFirstLine("#V").log, " Flash Rom Update File Format Version \r\n");
    EXPECT_EQ(interpretFirstLine("#M").log, " Radio Update File for \r\n");
}

// Each case reads the reply timer the run set for its line, with errors ignored unless the fifth
// argument is 0.
TEST(Interpreter, ReplyTimeoutPerLineKindWhenErrorsAreIgnored)
{
    EXPECT_EQ(interpretFirstLine("#E010203\r\n").replyTimeoutMs, 40000);
    EXPECT_EQ(interpretFirstLine("#G10203040\r\n").replyTimeoutMs, 10000);
    EXPECT_EQ(interpretFirstLine(Record).replyTimeoutMs, 10000);
    // With errors checked every reply timer is 5000 ms, '#E' included.
    EXPECT_EQ(interpretFirstLine("#E010203\r\n", RunMode::Program, 0, 0, 0).replyTimeoutMs, 5000);
}

// The bad line's checksum FF differs from the E2 computed from its bytes, which are those of
// Record.
TEST(Interpreter, WrongRecordChecksumIsNotSentButTracedAndFlagged)
{
    // The radio would store whatever a bad line holds: the line never goes.
    EngineHarness h;
    h.view.startUnflashableFile = true;
    h.chooseFile("720.ruf", ":0400100001020304FF\r\n" + Record);
    h.engine.runUpdate();
    h.link.sent.clear();
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Continue);
    EXPECT_TRUE(h.link.sent.empty());
    // Setting failureFlag marks the run as having met a line it refused to send.
    EXPECT_TRUE(h.engine.run().failureFlag);
    EXPECT_NE(h.view.logText.find(" Line 1 of the update file was not sent (checksum FF, calculated E2): "),
              std::string::npos)
        << h.view.logText;
    // The comms trace is read only after closeRun, and the checksum error text must be found in it
    // at that point.
    h.engine.closeRun();
    const std::string comms = h.comms();
    EXPECT_NE(comms.find("\r\n File CheckSum Error Calc Checksum E2 Line Checksum FF\r\n\r\n"
                         ":0400100001020304FF\r\r\n\r\n"),
              std::string::npos)
        << comms;
}

// Three extended-address lines, values 0001, 0001 and 0002; only a change of value, or a pending
// resend, makes the interpreter send one.
TEST(Interpreter, DuplicateExtendedAddressIsSentOnceAndRepeatedOnResend)
{
    EngineHarness h;
    h.view.startUnflashableFile = true;  // no data record
    h.chooseFile("720.ruf", ":020000020001FB\r\n:020000020001FB\r\n:020000020002FA\r\n");
    h.engine.runUpdate();
    h.link.sent.clear();
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Sent);
    // A repeat of the extended-address line must send it again.
    EngineStates::run(h.engine).resendPending = 1;
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Sent);
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Continue);  // same value again: the radio has it
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Sent);
    ASSERT_EQ(h.link.sent.size(), 3u);
    EXPECT_EQ(hexOf(h.link.sent[0]), "41 02 00 00 02 00 01 fb 0d ");
    EXPECT_EQ(hexOf(h.link.sent[1]), "41 02 00 00 02 00 01 fb 0d ");
    EXPECT_EQ(hexOf(h.link.sent[2]), "41 02 00 00 02 00 02 fa 0d ");
}

// A resend interprets the same line again: the bytes match the first send and linesProcessed stays
// at 1.
TEST(Interpreter, RepeatSendsTheSameBytesAndCountsTheLineOnce)
{
    EngineHarness h;
    h.chooseFile("720.ruf", "S30700001000AABB83\r\n" + Record + ":00000001FF\r\n");
    h.engine.runVerify();  // an update needs an erase line before S3 records
    h.link.sent.clear();
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Sent);
    EngineStates::run(h.engine).resendPending = 1;
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Sent);
    EXPECT_EQ(h.engine.run().linesProcessed, 1);
    ASSERT_EQ(h.link.sent.size(), 2u);
    EXPECT_EQ(h.link.sent[0], h.link.sent[1]);
}

// Seventy lines, 69 records and the end record, give 70 calls; the status is set before each line
// while the count is 0 to 50, then only at multiples of ten, so 60 is the 52nd and last text
// shown.
TEST(Interpreter, ProgressShownForFirstFiftyLinesThenEveryTenth)
{
    EngineHarness h;
    std::string content;
    for (int i = 0; i < 69; ++i) content += Record;
    content += ":00000001FF\r\n";
    h.chooseFile("720.ruf", content);
    h.engine.runUpdate();
    for (int i = 0; i < 70; ++i) (void)h.engine.interpretNextLine();
    std::vector<std::string> shown;
    // Empty entries in the status history are skipped, so only texts actually shown are counted.
    for (const std::string& s : h.view.statusHistory[0])
        if (!s.empty()) shown.push_back(s);
    ASSERT_EQ(shown.size(), 52u);  // before each of the 70 lines: 0..50, then 60
    EXPECT_EQ(shown.front(), "0 of 70 Lines Processed");
    EXPECT_EQ(shown[50], "50 of 70 Lines Processed");
    EXPECT_EQ(shown[51], "60 of 70 Lines Processed");
}

// An S9 record is sent as an 'S' packet (53 03 00 00 FC 0D), and the call after it returns
// EndOfFile rather than reading the record that follows.
TEST(Interpreter, SRecordOfTerminationTypeIsSentThenEndsTheRun)
{
    EngineHarness h;
    // The record after the S9 makes the file unflashable, so the run is started anyway, as in
    // interpretFirstLine.
    h.view.startUnflashableFile = true;  // the record after the end is never sent
    h.chooseFile("720.ruf", "S9030000FC\r\n" + Record);
    h.engine.runUpdate();
    h.link.sent.clear();
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::Sent);
    EXPECT_EQ(hexOf(h.link.sent.at(0)), "53 03 00 00 fc 0d ");
    EXPECT_EQ(h.engine.interpretNextLine(), LineResult::EndOfFile);
    EXPECT_NE(h.view.logText.find(texts::EndOfCodeProcessing), std::string::npos);
}

}  // namespace
