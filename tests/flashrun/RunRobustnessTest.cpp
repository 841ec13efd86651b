// What the run does with bad input, stalled radios and leftovers of earlier
// runs: never read past a line, never send what was not meant, never hang.

#include "flashrun/FileAnalysis.h"
#include "flashrun/RecordDecoding.h"
#include "flashrun/RunTexts.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string Good = ":0400100001020304E2\r\n";
const std::string End = ":00000001FF\r\n";  // the end record every file ends with
const std::string GoodHex = "42 04 00 10 00 01 02 03 04 e2 0d ";

struct MalformedCase {
    const char* name;
    std::string line;
    const char* reason;
};

class MalformedLine : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedLine, IsNotSentFlagsTheRunAndTheRunGoesOn)
{
    const MalformedCase& c = GetParam();
    EngineHarness h;
    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720.ruf", Good + c.line + Good + End);
    h.view.startUnflashableFile = true;  // the operator goes ahead after the question
    h.engine.runUpdate();
    ASSERT_EQ(h.view.fileQuestions.size(), 1u);
    EXPECT_NE(h.view.fileQuestions[0].find(std::string("line 2: ") + c.reason), std::string::npos)
        << h.view.fileQuestions[0];
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateFailed});
    // ?V, ZZ, then the two good records and nothing for the bad line.
    ASSERT_EQ(h.link.sent.size(), 4u);
    EXPECT_EQ(hexOf(h.link.sent[2]), GoodHex);
    EXPECT_EQ(hexOf(h.link.sent[3]), GoodHex);
    const std::string expectedLog =
        std::string(" Line 2 of the update file was not sent (") + c.reason + "): ";
    EXPECT_NE(h.view.logText.find(expectedLog), std::string::npos) << h.view.logText;
    EXPECT_NE(h.comms().find(std::string("[[update file Line 2 not sent (") + c.reason + "): "),
              std::string::npos);
    EXPECT_NE(h.comms().find("FailureFlag=1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLine,
    ::testing::Values(
        MalformedCase{"CountBeyondLine", ":10001000010203\r\n",
                      "a field holds a character that is not a hex digit"},
        MalformedCase{"NonHexDigit", ":04001000010Z0304E2\r\n",
                      "a field holds a character that is not a hex digit"},
        MalformedCase{"NulInLine", std::string(":0400100001") + '\0' + "030400E2\r\n",
                      "a field holds a character that is not a hex digit"},
        MalformedCase{"CountAbove7F", ":80001000\r\n", "byte count above 7F"},
        MalformedCase{"SRecordShort", "S30700001000\r\n",
                      "a field holds a character that is not a hex digit"},
        MalformedCase{"EraseWithoutDigits", "#E01\r\n", "a field holds a character that is not a hex digit"},
        MalformedCase{"GWithBadDigit", "#G1020304X\r\n", "a field holds a character that is not a hex digit"},
        MalformedCase{"HugeLine", ":" + std::string(70000, '0') + "\r\n", "the line is too long"},
        // Two records run into one line: the second would never reach the radio.
        MalformedCase{"TwoRecordsJoined", ":0400200005060708C2:0400300009000000C3\r\n",
                      MalformedTrailingText},
        MalformedCase{"TextAfterTheChecksum", ":0400200005060708C2 done\r\n", MalformedTrailingText},
        MalformedCase{"SRecordsJoined", "S30700001000AABB83S30700001002CCDD3D\r\n", MalformedTrailingText}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

// Far more findings than the analysis keeps: started anyway, the run still
// never sends one of their lines, the last ones included.
TEST(RunRobustness, AForcedRunSendsNoLineWithAFindingKeptOrNot)
{
    EngineHarness h;
    ScriptedRadio radio;
    attach(h, radio);
    h.view.startUnflashableFile = true;
    const std::size_t bad = FileAnalysis::KeptFindings + 100;
    std::string text;
    for (std::size_t i = 0; i < bad; ++i)
        text += (i % 2 == 0 ? ":0400100001020304FF\r\n" : "S1050010AABB85\r\n");
    h.chooseFile("720.ruf", text + Good + End);
    h.engine.runUpdate();
    ASSERT_EQ(h.engine.fileAnalysis().findingCount, bad);
    ASSERT_LT(h.engine.fileAnalysis().findings.size(), bad);
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateFailed});
    // ?V, ZZ and the one good record: nothing of the bad lines.
    ASSERT_EQ(h.link.sent.size(), 3u);
    EXPECT_EQ(hexOf(h.link.sent[2]), GoodHex);
    EXPECT_NE(
        h.view.logText.find(" Line " + std::to_string(bad) + " of the update file was not sent (S1 records"),
        std::string::npos);
}

TEST(RunRobustness, LongLinesAreReadWholeAndCountedOnce)
{
    // A comment of 600 characters is one line, not cut into pieces of some buffer size.
    EngineHarness h;
    ScriptedRadio radio;
    radio.model = 810;  // text-line model: the whole ':' line goes out as text
    attach(h, radio);
    // 195 data bytes: a line of 401 characters, more than a binary packet holds.
    const std::string longRecord = ":C3000000" + std::string(390, '0') + "3D\r\n";
    h.chooseFile("810.ruf", ";" + std::string(600, 'x') + "\r\n#E000100\r\n" + longRecord + End);
    h.engine.runUpdate();
    EXPECT_EQ(h.engine.run().totalDataLines, 2);
    h.runUntilSettled();
    ASSERT_EQ(h.link.sent.size(), 5u);
    EXPECT_EQ(h.link.sent[3], longRecord);
    EXPECT_EQ(h.link.sent[4], End);
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
}

TEST(RunRobustness, UnknownLinesNeverLeaveTheRunWaiting)
{
    EngineHarness h;
    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720.ruf", "\r\n \t\r\n#Q9\r\n" + Good + End);
    h.engine.runUpdate();
    h.runUntilSettled();
    EXPECT_TRUE(h.view.fileQuestions.empty());  // blank lines and unknown directives are harmless
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
    EXPECT_EQ(h.loop.nowMs(), 0);  // no time-out was needed

    // A line of no known kind is asked about first; started anyway, it is
    // passed over at once and the run cannot end in success.
    EngineHarness g;
    ScriptedRadio other;
    attach(g, other);
    g.chooseFile("720.ruf", "plain text\r\n" + Good + End);
    g.view.startUnflashableFile = true;
    g.engine.runUpdate();
    g.runUntilSettled();
    EXPECT_EQ(g.view.fileQuestions.size(), 1u);
    EXPECT_EQ(g.view.notices, std::vector<Notice>{Notice::UpdateFailed});
    EXPECT_EQ(g.loop.nowMs(), 0);
}

TEST(RunRobustness, RepeatBeforeTheFirstLineSendsTheVersionQueryAgain)
{
    // The previous run's last line must never reach the radio of this run.
    EngineHarness h;
    ScriptedRadio radio;
    attach(h, radio);
    h.chooseFile("720.ruf", Good + End);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices.size(), 1u);

    radio.silentAfter = radio.packets;  // the radio is switched off
    h.view.notices.clear();
    h.link.sent.clear();
    h.engine.runUpdate();
    h.loop.advance(5000);
    EXPECT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "?V\r"}));
}

TEST(RunRobustness, RunStartClearsRetriesAndResendLeftByAFailedRun)
{
    EngineHarness h;
    ScriptedRadio radio;
    radio.silentAfter = 3;
    attach(h, radio);
    h.chooseFile("720.ruf", Good + Good + End);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::CommFailure});
    EXPECT_EQ(h.engine.run().commRetries, 7);

    // The next run gets its full eight tries, not a failure at the first time-out.
    radio.silentAfter = -1;
    radio.packets = 0;
    h.view.notices.clear();
    h.engine.runUpdate();
    EXPECT_EQ(h.engine.run().commRetries, 0);
    EXPECT_EQ(h.engine.run().resendPending, 0);
    h.runUntilSettled();
    EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
}

TEST(RunRobustness, RefusedFileEndsTheRunForTheRadio)
{
    EngineHarness h;
    ScriptedRadio radio;
    radio.model = 740;
    attach(h, radio);
    h.chooseFile("720.ruf", Good + End);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.alerts.size(), 1u);
    // The trace is on disk for diagnosis although the run was not closed.
    EXPECT_NE(h.comms().find(" R> 56 45 52"), std::string::npos);
    // Whatever arrives or expires afterwards writes nothing to the radio.
    h.deliver("READY\r");
    h.deliver(bytesOf({0x06}));
    h.deliver(versionReply(720));
    h.loop.advance(120000);
    EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
    EXPECT_TRUE(h.view.notices.empty());
    h.engine.commsLog().flush();
    EXPECT_NE(h.comms().find("[[after the run reply ignored: the run has ended for this radio]]"),
              std::string::npos);
}

TEST(RunRobustness, ShortVersionRepliesReadNothingPastTheirEnd)
{
    // The DSP version starts at offset 4 and the model at offset 9; a reply
    // that ends before either gives 0 for it.
    struct ShortReply {
        std::string reply;
        int dsp;
        int model;
        const char* status;
    };
    const ShortReply replies[] = {
        {"VER", 0, 0, "Astor 710"},
        {"VER-", 0, 0, "Astor 710"},
        {"VER-12", 12, 0, "Astor 710"},
        {"VER 1234 7", 1234, 7, ""},  // model 7 is not listed: nothing chosen
    };
    for (const ShortReply& c : replies) {
        SCOPED_TRACE(c.reply);
        EngineHarness h;
        h.chooseFile("710.ruf", Good + End);
        h.engine.runUpdate();
        h.deliver(c.reply + "\r");
        EXPECT_EQ(h.engine.run().dspVersion, c.dsp);
        EXPECT_EQ(h.engine.run().radioModel, c.model);
        EXPECT_EQ(h.view.status[1], c.status);
    }
}

TEST(RunRobustness, CommFailureFlushesTheTraceToDisk)
{
    EngineHarness h;
    h.chooseFile("720.ruf", Good + End);
    h.engine.runUpdate();
    h.runUntilSettled();
    ASSERT_EQ(h.view.notices, std::vector<Notice>{Notice::RadioUnchanged});
    // The version query, and its repeat when the reply timer ran out at
    // 5 s; the version timer ended the run at 10 s.
    EXPECT_EQ(h.link.sent, (std::vector<Bytes>{"?V\r", "?V\r"}));
    EXPECT_EQ(h.tracedSent(), (std::vector<std::string>{"3f 56 0d ", "3f 56 0d "}));
}

}  // namespace

namespace {

TEST(RunRobustness, AFolderIsNotAnUpdateFile)
{
    EngineHarness h;
    h.view.nextFile = ChosenFile{h.dir.path(), "720"};
    h.engine.runUpdate();
    EXPECT_EQ(h.view.messages, std::vector<std::string>{"|Unable to open file"});
    EXPECT_EQ(h.link.opens, 0);
}

TEST(RunRobustness, AFileThatCannotBeReadToItsEndIsNotStarted)
{
    // Reading /proc/self/mem from its start fails with EIO: a file that
    // opens but cannot be read to its end. The whole file is read before the
    // radio is touched, so the run never starts.
    EngineHarness h;
    ScriptedRadio radio;
    attach(h, radio);
    h.view.nextFile = ChosenFile{"/proc/self/mem", "720mem"};
    h.engine.runUpdate();
    EXPECT_EQ(h.view.messages, std::vector<std::string>{"|Unable to open file"});
    EXPECT_EQ(h.link.opens, 0);
    EXPECT_TRUE(h.link.sent.empty());
}

}  // namespace

namespace {

TEST(RunRobustness, LineEndsOfEveryKindSplitTheFileIntoTheSameLines)
{
    // CR LF, LF alone and CR alone: the same records go out for each.
    const char* records[] = {":0400100001020304E2", ":0400200005060708C2", ":00000001FF"};
    for (const std::string eol : {"\r\n", "\n", "\r"}) {
        EngineHarness h;
        ScriptedRadio radio;
        attach(h, radio);
        std::string content;
        for (const char* record : records) content += record + eol;
        h.chooseFile("720.ruf", content);
        h.engine.runUpdate();
        EXPECT_EQ(h.engine.run().totalDataLines, 3);
        h.runUntilSettled();
        EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::UpdateDone});
        ASSERT_EQ(h.link.sent.size(), 4u);
        EXPECT_EQ(hexOf(h.link.sent[2]), "42 04 00 10 00 01 02 03 04 e2 0d ");
        EXPECT_EQ(hexOf(h.link.sent[3]), "42 04 00 20 00 05 06 07 08 c2 0d ");
    }
}

}  // namespace

namespace {

TEST(UpdateFileReader, EveryLineEndKindEndsOneLine)
{
    // Long lines, CR LF, LF, CR alone, and a last line without a line end.
    TempDir dir;
    constexpr std::size_t Block = 64 * 1024;
    const std::string filler = ";" + std::string(Block / 2, 'x') + "\r\n";
    const std::string first = ";" + std::string(Block - filler.size() - 2, 'y') + "\r";
    const std::string path = dir.write("720.ruf", filler + first + "\n:00000001FF\r" + ";tail\r");
    UpdateFile file;
    ASSERT_TRUE(file.open(path));
    std::string line;
    ASSERT_EQ(file.readLine(line), UpdateFile::Read::Line);
    EXPECT_EQ(line, filler);
    ASSERT_EQ(file.readLine(line), UpdateFile::Read::Line);
    EXPECT_EQ(line, first + "\n");
    ASSERT_EQ(file.readLine(line), UpdateFile::Read::Line);
    EXPECT_EQ(line, ":00000001FF\r");
    ASSERT_EQ(file.readLine(line), UpdateFile::Read::Line);
    EXPECT_EQ(line, ";tail\r");
    EXPECT_EQ(file.readLine(line), UpdateFile::Read::End);
}

}  // namespace

namespace {

TEST(RunRobustness, NoLineOfTheFileGoesOutBeforeTheRadioAcceptedItsModel)
{
    EngineHarness h;
    h.chooseFile("720.ruf", Good + End);
    h.engine.runUpdate();
    // Left-over answers on the line, before the version reply.
    h.deliver("READY\r");
    h.deliver(bytesOf({0x06}));
    EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
    // A stray echo answers nothing of this run: no repeat, no record.
    h.deliver(":E2\r");
    EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});
    // A radio of another model: refused, and still nothing of the file.
    h.deliver(versionReply(740));
    h.deliver("READY\r");
    EXPECT_EQ(h.link.sent, std::vector<Bytes>{"?V\r"});

    // The right radio: its start command, then the file.
    EngineHarness ok;
    ok.chooseFile("720.ruf", Good + End);
    ok.engine.runUpdate();
    ok.deliver("READY\r");
    ok.deliver(versionReply(720));
    ok.deliver("READY\r");
    ASSERT_EQ(ok.link.sent.size(), 3u);
    EXPECT_EQ(ok.link.sent[1], "ZZ\r");
    EXPECT_EQ(hexOf(ok.link.sent[2]), GoodHex);
}

// Stray answers before the version reply that move the run on, then
// silence: the run still waits under its reply timer and ends with the
// communication failure; it never waits for ever. The fourth wrong echo
// abandons "the line" and stops the reply timer.
TEST(RunRobustness, StrayAnswersBeforeTheVersionReplyThenSilenceEndInCommFailure)
{
    const std::vector<std::vector<Bytes>> cases = {
        {":15\r", ":01\r", ":F2\r", ":17\r"},
        {":15\r", ":01\r", ":F2\r", ":\r"},
        {"READY\r"},
        {bytesOf({0x06})},
    };
    for (const std::vector<Bytes>& strays : cases) {
        SCOPED_TRACE(strays.back());
        EngineHarness h;
        h.chooseFile("740.ruf", Good + End);
        h.engine.runVerify();
        for (const Bytes& stray : strays) h.deliver(stray);
        EXPECT_TRUE(h.view.notices.empty());
        h.runUntilSettled(10LL * 60 * 1000);
        // Nothing but version queries went out: the radio was not changed.
        EXPECT_EQ(h.view.notices, std::vector<Notice>{Notice::RadioUnchanged});
        for (const Bytes& packet : h.link.sent) EXPECT_EQ(packet, "?V\r");
    }
}

}  // namespace
