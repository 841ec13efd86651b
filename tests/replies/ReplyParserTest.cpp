#include "support/EngineStates.h"
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string Record = ":0400100001020304E2\r\n";  // checksum E2

// A run identified as a 720 with its first record sent; deliveries are then
// given by hand.
struct FirstRecordSent {
    FirstRecordSent()
    {
        h.chooseFile("720.ruf", Record + Record + Record + ":00000001FF\r\n");
        h.engine.runUpdate();
        h.deliver(versionReply(720));
        h.deliver("READY\r");
        EXPECT_EQ(h.link.sent.size(), 3u);  // ?V, ZZ, the first record
        h.link.sent.clear();
    }
    std::string lastTraceLines(int n) const
    {
        const std::string comms = h.comms();
        std::size_t pos = comms.size();
        for (int i = 0; i <= n && pos != std::string::npos && pos > 0; ++i) pos = comms.rfind('\n', pos - 1);
        return pos == std::string::npos ? comms : comms.substr(pos + 1);
    }
    EngineHarness h;
};

struct RowCase {
    const char* name;
    Bytes delivery;
    bool pumps;
    const char* dump;   // the delivery as the trace shows it
    const char* trace;  // a received or event line that must follow the dump, or ""
};

class DecisionTable : public ::testing::TestWithParam<RowCase> {};

TEST_P(DecisionTable, EachDeliveryPumpsOrWaits)
{
    const RowCase& c = GetParam();
    FirstRecordSent s;
    s.h.deliver(c.delivery);
    EXPECT_EQ(s.h.link.sent.size(), c.pumps ? 1u : 0u);
    s.h.engine.commsLog().flush();
    const std::string comms = s.h.comms();
    EXPECT_NE(comms.find(std::string(" R> ") + c.dump + "\r\r\n"), std::string::npos) << comms;
    if (*c.trace != '\0') {
        EXPECT_NE(comms.find(c.trace), std::string::npos) << comms;
    }
}

// With a record awaiting its echo, the answers that name another packet
// (READY the start command, ACK a text line, a letter its own packet) are
// late: traced as such, and the run keeps waiting. Each is the answer that
// moves the run on when its own packet is the one outstanding
// (AnswerOfEachPacketKind below).
INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    ::testing::Values(
        RowCase{"Ready", "xxREADYxx", false, "78 78 52 45 41 44 59 78 78 ",
                " R> READY RESPONSE DETECTED\r\n"},
        RowCase{
            "ReadyIsLateForARecord", "xxREADYxx", false, "78 78 52 45 41 44 59 78 78 ",
            "[[LATE ANSWER READY belongs to an earlier packet: still waiting for this packet's own answer]]"},
        RowCase{"ReadyWinsOverAck", bytesOf({0x06}) + "READY", false, "06 52 45 41 44 59 ",
                "READY RESPONSE DETECTED"},
        RowCase{"Ack", bytesOf({0x06}), false, "06 ", " R> Model 780 sent a ACKLOD\r\n"},
        RowCase{
            "AckIsLateForARecord", bytesOf({0x06}), false, "06 ",
            "[[LATE ANSWER ACK belongs to an earlier packet: still waiting for this packet's own answer]]"},
        RowCase{"Xoff", bytesOf({0x13, 0x06}), false, "13 06 ", " R> Model 780 sent a XOFF\r\n"},
        RowCase{"Xon", bytesOf({0x11}), false, "11 ", " R> Model 780 sent a XON\r\n"},
        RowCase{"MatchingEcho", ":E2\r", true, "3A 45 32 0D ", ""},
        RowCase{"LowerCaseEcho", ": e2\r", true, "3A 20 65 32 0D ", ""},
        RowCase{"Refusal", "Z\r", false, "5A 0D ", ""},
        RowCase{
            "EAnswerEvenWithVerIsLate", "EVER\r", false, "45 56 45 52 0D ",
            "[[LATE ANSWER 'E' belongs to an earlier packet: still waiting for this packet's own answer]]"},
        RowCase{"GAnswerIsLate", "G", false, "47 ", "[[LATE ANSWER 'G' belongs to an earlier packet"},
        RowCase{"AAnswerIsLate", "A\r", false, "41 0D ", "[[LATE ANSWER 'A' belongs to an earlier packet"},
        RowCase{"VersionLineIsLate", "VER 1234 720\r", false, "56 45 52 20 31 32 33 34 20 37 32 30 0D ",
                "[[LATE ANSWER the version line belongs to an earlier packet"},
        RowCase{"SAnswerIgnored", "S\r", false, "53 0D ", ""},
        RowCase{"DspAndVerPumpsWithoutIdentifying", "xDSP VER 720", true,
                "78 44 53 50 20 56 45 52 20 37 32 30 ", ""},
        RowCase{"ZeroByteHidesTheRest", Bytes("x\0READY", 7), false, "78 00 52 45 41 44 59 ",
                "[[serial response parser  I didn't understand the response ]]"},
        RowCase{"EmptyDelivery", "", false, "",
                "[[serial response parser  I didn't understand the response ]]"},
        RowCase{"Garbage", "?!", false, "3F 21 ",
                "[[serial response parser  I didn't understand the response ]]"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// Three different records, so the packet after an echo tells whether the
// echo moved the run on or repeated the record.
const std::string ThreeRecords = ":0400100001020304E2\r\n:0400200005060708C2\r\n:00000001FF\r\n";
const std::string FirstRecordHex = "42 04 00 10 00 01 02 03 04 e2 0d ";
const std::string SecondRecordHex = "42 04 00 20 00 05 06 07 08 c2 0d ";

struct EchoCase {
    const char* name;
    Bytes echo;
    bool matches;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class ChecksumEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(ChecksumEcho, RightEchoSendsTheNextRecordWrongOneRepeatsThisOne)
{
    const EchoCase& c = GetParam();
    EngineHarness h;
    h.chooseFile("720.ruf", ThreeRecords);
    h.engine.runUpdate();
    h.deliver(versionReply(720));
    h.deliver("READY\r");
    ASSERT_EQ(h.link.sent.size(), 3u);
    ASSERT_EQ(hexOf(h.link.sent[2]), FirstRecordHex);

    h.deliver(c.echo);
    ASSERT_EQ(h.link.sent.size(), 4u);
    EXPECT_EQ(hexOf(h.link.sent[3]), c.matches ? SecondRecordHex : FirstRecordHex);
    EXPECT_EQ(h.engine.run().checksumRetries, c.matches ? 0 : 1);
    EXPECT_EQ(h.engine.run().totalErrors, 0);
    EXPECT_EQ(h.engine.run().failureFlag, 0);
    EXPECT_EQ(h.engine.run().linesProcessed, c.matches ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, ChecksumEcho,
    ::testing::Values(EchoCase{"UpperCase", ":E2\r", true}, EchoCase{"LowerCase", ":e2\r", true},
                      EchoCase{"BlankThenLowerCase", ": e2\r", true}, EchoCase{"NoLineEnd", ":e2", true},
                      EchoCase{"OtherValue", ":e3\r", false}, EchoCase{"OneDigit", ":E\r", false},
                      EchoCase{"NoDigit", ":\r", false}, EchoCase{"NextRecordsValue", ":c2\r", false}),
    [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

TEST(ReplyParser, EmptyDeliveryTracesCrAlone)
{
    FirstRecordSent s;
    s.h.deliver("");
    s.h.engine.commsLog().flush();
    EXPECT_NE(s.h.comms().find(" R> \r\r\n"), std::string::npos);
}

TEST(ReplyParser, IgnoringErrorsPumpsOnAnythingWithoutTracingAndClearsZzPending)
{
    FirstRecordSent s;
    s.h.engine.setIgnoreErrors(1);
    EngineStates::run(s.h.engine).zzPending = 1;
    s.h.engine.commsLog().flush();
    const std::size_t before = s.h.comms().size();
    s.h.deliver("Z");
    s.h.engine.commsLog().flush();
    EXPECT_EQ(s.h.link.sent.size(), 1u);
    EXPECT_EQ(s.h.engine.run().zzPending, 0);
    // Only the packet sent was traced, not the delivery.
    EXPECT_EQ(s.h.comms().substr(before).find(" R> "), std::string::npos);
}

// Whatever comes, and however the run takes it, the wait for the version
// reply is over: an unchecked run never identifies the radio, and must not
// end in a communication failure ten seconds into a good run.
TEST(ReplyParser, AnyDeliveryEndsTheWaitForTheVersionReply)
{
    for (const int ignoreErrors : {0, 1}) {
        for (const Bytes& reply : {Bytes("garbage\r"), Bytes(""), Bytes("READY\r")}) {
            SCOPED_TRACE(std::to_string(ignoreErrors) + " " + reply);
            EngineHarness h;
            h.engine.setIgnoreErrors(ignoreErrors);
            h.chooseFile("720-test.ruf", ":0400100001020304E2\r\n:00000001FF\r\n");
            h.engine.runUpdate();
            ASSERT_TRUE(h.loop.timerRunning(VersionTimerId));
            h.deliver(reply);
            EXPECT_FALSE(h.loop.timerRunning(VersionTimerId));
        }
    }
}

TEST(ReplyParser, ThreeWrongEchoesThenARightOneCountNothing)
{
    FirstRecordSent s;
    for (int i = 0; i < 3; ++i) s.h.deliver(":00\r");
    s.h.deliver(":E2\r");
    ASSERT_EQ(s.h.link.sent.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(hexOf(s.h.link.sent[i]), "42 04 00 10 00 01 02 03 04 e2 0d ");
    EXPECT_EQ(s.h.engine.run().totalErrors, 0);
    EXPECT_EQ(s.h.engine.run().failureFlag, 0);
    EXPECT_EQ(s.h.engine.run().linesProcessed, 2);
}

TEST(ReplyParser, FourWrongEchoesAbandonTheLineAndCountOneError)
{
    FirstRecordSent s;
    for (int i = 0; i < 4; ++i) s.h.deliver(":00\r");
    EXPECT_EQ(s.h.engine.run().totalErrors, 1);
    EXPECT_EQ(s.h.engine.run().failureFlag, 1);
    EXPECT_EQ(s.h.engine.run().checksumRetries, 0);
    EXPECT_EQ(s.h.engine.run().linesProcessed, 2);  // the fifth packet is the next line
    EXPECT_EQ(s.h.link.sent.size(), 4u);
}

TEST(ReplyParser, EchoWithoutDigitsIsAWrongEchoNeverAStaleMatch)
{
    FirstRecordSent s;
    s.h.deliver(":E2\r");  // leaves echoedChecksum at E2, which the next line also expects
    s.h.link.sent.clear();
    s.h.deliver(":\r");
    EXPECT_EQ(s.h.engine.run().checksumRetries, 1);
    EXPECT_EQ(s.h.engine.run().resendPending, 0);  // consumed by the repeat
    ASSERT_EQ(s.h.link.sent.size(), 1u);
    EXPECT_EQ(s.h.engine.run().linesProcessed, 2);  // repeated, not advanced
}

TEST(ReplyParser, WholeLongDeliveryIsDumped)
{
    FirstRecordSent s;
    const Bytes longReply(300, 'q');
    s.h.deliver(longReply);
    s.h.engine.commsLog().flush();
    std::string dump;
    for (int i = 0; i < 300; ++i) dump += "71 ";
    EXPECT_NE(s.h.comms().find(" R> " + dump + "\r\r\n"), std::string::npos);
}

}  // namespace
