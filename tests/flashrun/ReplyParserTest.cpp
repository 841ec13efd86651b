/*
 * Drives the engine's handling of each radio delivery while a sent record awaits its answer.
 * FirstRecordSent builds a run identified as a 720 with its first record out and the sent list
 * cleared, so each test sees only the packets its own delivery causes. The decision table checks
 * whether a delivery pumps the next packet or waits, and that the comms log shows the delivery as
 * a hex dump, for some rows followed by an event line. The other tests follow echo retries, error
 * counts and ignoreErrors, and the comms log is flushed before it is read.
 */
#include "support/EngineHarness.h"
#include "support/ScriptedRadio.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::test;

namespace {

const std::string Record = ":0400100001020304E2\r\n";  // checksum E2

// A run identified as a 720 with its first record sent; deliveries are then
// given by hand.
struct FirstRecordSent {
    FirstRecordSent()
    {
        // The three records are identical, so a resend and the next line go out as the same bytes,
        // and tests tell them apart by linesProcessed.
        h.chooseFile("720.ruf", Record + Record + Record);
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

// pumps means exactly one packet goes out in answer to the delivery; otherwise none does.
struct RowCase {
    const char* name;
    Bytes delivery;
    bool pumps;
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
    // Each delivery is logged as R> with its whole hex dump and then CR CR LF, whatever the engine
    // decides next.
    const std::string dump = hexDumpReceived(reinterpret_cast<const std::uint8_t*>(c.delivery.data()),
                                             static_cast<int>(c.delivery.size())) +
                             "\r\r\n";
    EXPECT_NE(comms.find(" R> " + dump), std::string::npos) << comms;
    if (*c.trace != '\0') {
        EXPECT_NE(comms.find(c.trace), std::string::npos) << comms;
    }
}

// The rows show these rules. READY anywhere pumps and wins over ACK, and XOFF holds even with an
// ACK after it. An echo pumps when its digits match the sent checksum E2 in either case. The E, G
// and A answers pump, while S and Z wait. A zero byte ends what is read, so READY after it goes
// unseen.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecisionTable,
    ::testing::Values(RowCase{"Ready", "xxREADYxx", true, " R> READY RESPONSE DETECTED\r\n"},
                      RowCase{"ReadyWinsOverAck", bytesOf({0x06}) + "READY", true, "READY RESPONSE DETECTED"},
                      RowCase{"Ack", bytesOf({0x06}), true, " R> Model 780 sent a ACKLOD\r\n"},
                      RowCase{"Xoff", bytesOf({0x13, 0x06}), false, " R> Model 780 sent a XOFF\r\n"},
                      RowCase{"Xon", bytesOf({0x11}), false, " R> Model 780 sent a XON\r\n"},
                      RowCase{"MatchingEcho", ":E2\r", true, ""},
                      RowCase{"LowerCaseEcho", ": e2\r", true, ""},
                      RowCase{"Refusal", "Z\r", false, ""},
                      RowCase{"EAnswerEvenWithVer", "EVER\r", true, ""},
                      RowCase{"GAnswer", "G", true, ""},
                      RowCase{"AAnswer", "A\r", true, ""},
                      RowCase{"SAnswerIgnored", "S\r", false, ""},
                      RowCase{"DspAndVerPumpsWithoutIdentifying", "xDSP VER 720", true, ""},
                      RowCase{"ZeroByteHidesTheRest", Bytes("x\0READY", 7), false,
                              "[[serial response parser  I didn't understand the response ]]"},
                      RowCase{"EmptyDelivery", "", false,
                              "[[serial response parser  I didn't understand the response ]]"},
                      RowCase{"Garbage", "?!", false,
                              "[[serial response parser  I didn't understand the response ]]"}),
    [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// An empty delivery has an empty dump, which leaves only CR CR LF after R>.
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
    s.h.engine.run().ignoreErrors = 1;
    s.h.engine.run().zzPending = 1;
    // Flushing before taking the size lets the search below look only at what this delivery added.
    s.h.engine.commsLog().flush();
    const std::size_t before = s.h.comms().size();
    s.h.deliver("Z");
    s.h.engine.commsLog().flush();
    EXPECT_EQ(s.h.link.sent.size(), 1u);
    EXPECT_EQ(s.h.engine.run().zzPending, 0);
    // Only the packet sent was traced, not the delivery.
    EXPECT_EQ(s.h.comms().substr(before).find(" R> "), std::string::npos);
}

// Each wrong echo resends the same line at once; a right echo before the fourth ends the retries
// without counting an error, so the fourth packet is the second line.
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

// The fourth wrong echo gives up on the line: one error is counted, failureFlag is set, retries go
// back to 0, and the next line goes out instead of a fourth resend.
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
    // A colon with no digits must not reuse the E2 left over from the last echo, or it would match
    // and advance the run.
    s.h.deliver(":\r");
    EXPECT_EQ(s.h.engine.run().checksumRetries, 1);
    EXPECT_EQ(s.h.engine.run().resendPending, 0);  // consumed by the repeat
    ASSERT_EQ(s.h.link.sent.size(), 1u);
    EXPECT_EQ(s.h.engine.run().linesProcessed, 2);  // repeated, not advanced
}

TEST(ReplyParser, WholeLongDeliveryIsDumped)
{
    FirstRecordSent s;
    // 300 bytes of q, which is 71 in hex: the dump must hold every byte, not a cut-down copy.
    const Bytes longReply(300, 'q');
    s.h.deliver(longReply);
    s.h.engine.commsLog().flush();
    std::string dump;
    for (int i = 0; i < 300; ++i) dump += "71 ";
    EXPECT_NE(s.h.comms().find(" R> " + dump + "\r\r\n"), std::string::npos);
}

}  // namespace
