// The simulated radio driven in-process on made-up time: what it answers,
// what it keeps in flash, and the faults and timing it injects.

#include "RadioSim.h"
#include "CommandLine.h"
#include "SimTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace orvane::radiosim::test {
namespace {

// ---------------------------------------------------------------- version reply

struct VersionCase {
    const char* name;
    int model;
    int dsp;
    bool slots;
    // Byte expected at index 3 of the reply: '-' in the two cases where model 720 runs with slots
    // set, ' ' in every other case, including 710 and 810 with slots set.
    char offset3;
    int dspRead;    // "%d" at offset 4
    int modelRead;  // "%d" at offset 9, 0 when absent
};

class VersionReply : public ::testing::TestWithParam<VersionCase> {};

// Reads a number the way the utility does: "%d" at an offset of the text
// (bytes up to the first zero), 0 when the text ends first or holds none.
int numberAt(const std::string& text, std::size_t offset)
{
    // find returns npos when there is no zero byte, and substr(0, npos) then keeps the whole text.
    // Example: "AB 12\0 34" becomes "AB 12", so offset 3 reads 12 and offset 6 reads 0.
    const std::string visible = text.substr(0, text.find('\0'));
    // An offset at or past the end of the visible text yields 0, and no pointer past the end is
    // formed.
    if (visible.size() <= offset) return 0;
    int value = 0;
    // "%d" skips leading whitespace, so an offset that falls on a space still reads the number
    // after it. sscanf returns 1 only when a number was converted, so text with no digits there
    // also yields 0.
    return std::sscanf(visible.c_str() + offset, "%d", &value) == 1 ? value : 0;
}

TEST_P(VersionReply, ReadsAtTheOffsetsTheUtilityUses)
{
    const VersionCase& c = GetParam();
    SimConfig config;
    config.model = c.model;
    config.dspVersion = c.dsp;
    config.slots = c.slots;
    RadioSim sim(config);
    std::int64_t now = 0;
    const std::string reply = exchange(sim, bytesOf("?V\r"), now);

    // The reply must equal the helper's expected text, so the checks below test that shared text
    // against the offsets the parser reads.
    ASSERT_EQ(reply, versionReply(config));
    // At least 5 bytes, so that back(), reply[3] and the read at offset 4 all stay inside the
    // reply.
    ASSERT_GE(reply.size(), 5u);
    EXPECT_EQ(reply.back(), '\r');
    EXPECT_NE(reply.find("VER"), std::string::npos);
    EXPECT_EQ(reply.find("READY"), std::string::npos);
    EXPECT_EQ(reply.find("DSP"), std::string::npos);
    // A first byte the reply parser knows as a code would hide the "VER".
    EXPECT_EQ(std::strchr(":ZEGAS\x06\x11\x13", reply[0]), nullptr);
    // The offset-3 byte, the number at 4 and the number at 9 are read independently, so each case
    // fixes all three.
    EXPECT_EQ(reply[3], c.offset3);
    EXPECT_EQ(numberAt(reply, 4), c.dspRead);
    EXPECT_EQ(numberAt(reply, 9), c.modelRead);
    // Only model 710 is expected to have no number at offset 9. The reply may be too short to
    // reach it, or may have no digits there.
    if (c.model == 710) {
        // Astor: identified by a short reply or a missing model number.
        EXPECT_TRUE(reply.size() < 9 || numberAt(reply, 9) == 0);
    }
}

// The name lambda turns each case's name into the test name. gtest needs these to be unique
// identifiers, so a new case needs a new name made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Models, VersionReply,
                         ::testing::Values(VersionCase{"Astor", 710, 1234, false, ' ', 1234, 0},
                                           VersionCase{"AstorIgnoresSlots", 710, 77, true, ' ', 77, 0},
                                           VersionCase{"Brenna", 720, 1234, false, ' ', 1234, 720},
                                           VersionCase{"BrennaWithSlots", 720, 1234, true, '-', 1234, 720},
                                           VersionCase{"ShortDsp", 720, 5, true, '-', 5, 720},
                                           VersionCase{"Model740", 740, 9999, false, ' ', 9999, 740},
                                           VersionCase{"Model780DspZero", 780, 0, false, ' ', 0, 780},
                                           VersionCase{"SlotsOnlyFor720", 810, 1000, true, ' ', 1000, 810},
                                           VersionCase{"Unlisted", 999, 42, false, ' ', 42, 999}),
                         [](const auto& info) { return std::string(info.param.name); });

// When versionText is set, it replaces the generated reply, and only a CR is appended.
TEST(RadioSimVersion, OverrideTextIsSentWithACr)
{
    SimConfig config;
    config.versionText = "VER 1234 710";
    RadioSim sim(config);
    std::int64_t now = 0;
    EXPECT_EQ(exchange(sim, bytesOf("?V\r"), now), "VER 1234 710\r");
}

// ---------------------------------------------------------------- answers

struct AnswerCase {
    const char* name;
    int model;
    std::vector<Bytes> before;  // packets sent first; their answers are not checked
    Bytes packet;
    std::string expected;  // empty: no answer at all
};

class RadioSimAnswers : public ::testing::TestWithParam<AnswerCase> {};

// Each case starts from a fresh simulator of its model.
TEST_P(RadioSimAnswers, AnswersEachPacket)
{
    const AnswerCase& c = GetParam();
    SimConfig config;
    config.model = c.model;
    RadioSim sim(config);
    std::int64_t now = 0;
    // The earlier packets only move the simulator into a state, such as started or slot cancelled,
    // and their answers are thrown away.
    for (const Bytes& p : c.before) (void)exchange(sim, p, now);
    EXPECT_EQ(exchange(sim, c.packet, now), c.expected);
}

// These packets are built during static initialisation and are shared by several cases in the list
// below.
const Bytes Zz = bytesOf("ZZ\r");
const Bytes SampleRecord = recordPacket('B', 0x1234, {1, 2, 3, 4});
const Bytes SampleS3 = s3Packet(0x08000010, {0xDE, 0xAD, 0xBE, 0xEF});

// Per the cases: 710 starts on "XX" and refuses "ZZ", while the others do the reverse. Records
// sent before the start command, or after "P0", are refused with "Z\r". Erase and go packets with
// a bad checksum are refused too. UNLOCKBOOT, display text and a lone CR get no answer. Text
// records are acknowledged once the session has started.
INSTANTIATE_TEST_SUITE_P(
    Packets, RadioSimAnswers,
    ::testing::Values(
        AnswerCase{"StartCommand", 720, {}, Zz, "READY\r"},
        AnswerCase{"AstorStartCommand", 710, {}, bytesOf("XX\r"), "READY\r"},
        AnswerCase{"AstorRefusesZz", 710, {}, Zz, "Z\r"},
        AnswerCase{"OthersRefuseXx", 740, {}, bytesOf("XX\r"), "Z\r"},
        AnswerCase{"SlotCancelled", 720, {}, bytesOf("P0\r"), "Z\r"},
        AnswerCase{"RecordBeforeStart", 720, {}, SampleRecord, "Z\r"},
        AnswerCase{"RecordAfterCancel", 720, {Zz, bytesOf("P0\r")}, SampleRecord, "Z\r"},
        AnswerCase{"ProgramRecord", 720, {Zz}, SampleRecord, expectedEcho(SampleRecord)},
        AnswerCase{"ExtendedAddress", 720, {Zz}, extAddressPacket(0x0001), "A\r"},
        AnswerCase{"Erase", 720, {Zz}, erasePacket(0x00, 0x01, 0x00), "E\r"},
        AnswerCase{"SlotErase", 720, {Zz}, erasePacket(0x03, 0x00, 0x00), "E\r"},
        AnswerCase{"EraseWithBadChecksum", 720, {Zz}, Bytes{'E', 1, 2, 3, 0x00, 0x0D}, "Z\r"},
        AnswerCase{"Go", 720, {Zz}, goPacket(0x00, 0x01, 0x00, 0x00), "G\r"},
        AnswerCase{"GoWithBadChecksum", 720, {Zz}, Bytes{'G', 1, 2, 3, 4, 0x00, 0x0D}, "Z\r"},
        AnswerCase{"SRecord", 730, {Zz, erasePacket(0, 1, 0)}, SampleS3, expectedEcho(SampleS3)},
        AnswerCase{"UnlockBoot", 810, {Zz}, bytesOf("UNLOCKBOOT\r"), ""},
        AnswerCase{"DisplayText", 720, {Zz}, bytesOf("Loading firmware\r\n"), ""},
        AnswerCase{"LoneCr", 720, {Zz}, Bytes{0x0D}, ""},
        AnswerCase{"TextRecordCrLf", 810, {Zz}, bytesOf(":0400000001020304F2\r\n"), "\x06\r"},
        AnswerCase{"TextRecordCrOnly", 780, {Zz}, bytesOf(":0400000001020304F2\r"), "\x06\r"},
        AnswerCase{"TextRecordBeforeStart", 810, {}, bytesOf(":0400000001020304F2\r\n"), "Z\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- flash

class RadioSimFlash : public ::testing::Test {
protected:
    // Every packet in a fixture test runs on the same simulator and the same made-up clock.
    std::string send(const Bytes& p) { return exchange(sim, p, now); }
    // An ASSERT inside a helper only returns from the helper, so a failed start marks the test
    // failed but does not stop the test body.
    void start() { ASSERT_EQ(send(bytesOf("ZZ\r")), "READY\r"); }

    RadioSim sim{SimConfig{}};
    std::int64_t now = 0;
};

// Extended address 0x3000 is a segment, so offset 0xFFFE lands at 0x3000 * 16 + 0xFFFE = 0x3FFFE,
// and the second byte lands at 0x3FFFF.
TEST_F(RadioSimFlash, ProgramWritesAtExtendedAddressAndVerifyEchoesWhatFlashHolds)
{
    start();
    EXPECT_EQ(send(extAddressPacket(0x3000)), "A\r");
    const Bytes program = recordPacket('B', 0xFFFE, {0x11, 0x22});
    EXPECT_EQ(send(program), expectedEcho(program));
    EXPECT_EQ(sim.flash().read(0x3FFFE), 0x11);
    EXPECT_EQ(sim.flash().read(0x3FFFF), 0x22);
    // The bare offset stays erased, which shows the segment was applied and not ignored.
    EXPECT_EQ(sim.flash().read(0xFFFE), FlashImage::ErasedByte);  // not at segment 0

    start();  // a verify run starts afresh, and sends its extended address again
    EXPECT_EQ(send(extAddressPacket(0x3000)), "A\r");
    const Bytes same = recordPacket('V', 0xFFFE, {0x11, 0x22});
    EXPECT_EQ(send(same), expectedEcho(same));
    const Bytes other = recordPacket('V', 0xFFFE, {0x11, 0x23});
    // One byte differs from flash (0x23 against 0x22), so the echo must differ as well.
    EXPECT_NE(send(other), expectedEcho(other));
    EXPECT_EQ(sim.flash().read(0x3FFFF), 0x22);  // verify never writes
    // Both 'V' records are counted, and only the second one mismatches.
    EXPECT_EQ(sim.stats().recordsVerified, 2);
    EXPECT_EQ(sim.stats().verifyMismatches, 1);
}

// The data is programmed at 0x1000 * 16 = 0x10000. After the restart, the same offset is verified
// at 0x0000, which was never written.
TEST_F(RadioSimFlash, VerifyAgainstTheWrongSegmentMismatches)
{
    start();
    (void)send(extAddressPacket(0x1000));
    (void)send(recordPacket('B', 0x0000, {0xAA, 0xBB, 0xCC}));
    start();  // the start command puts the radio back at address 0
    const Bytes verify = recordPacket('V', 0x0000, {0xAA, 0xBB, 0xCC});
    EXPECT_NE(send(verify), expectedEcho(verify));
}

// Where a ':' data record lands after extended-address records, both as an
// 'A' packet (binary record models) and as ':' text lines (text-line models), the way
// Intel HEX readers place it: type 02 is a segment (value * 16) whose 16-bit
// offset wraps within the segment, type 04 the upper half of a linear address
// that does not wrap, and the latest of them counts.
struct PlacementCase {
    const char* name;
    int model;
    std::vector<std::pair<std::uint8_t, std::uint16_t>> extRecords;  // record type, value
    std::uint16_t offset;
    std::vector<std::uint32_t> expected;  // where the data bytes 0xA0, 0xA1, ... land
};

class RadioSimPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(RadioSimPlacement, DataLandsWhereIntelHexPutsIt)
{
    const PlacementCase& c = GetParam();
    SimConfig config;
    config.model = c.model;
    RadioSim sim(config);
    std::int64_t now = 0;
    // Text-line models get ':' lines, while the others get 'A' and 'B' packets. The answers
    // expected for the extended-address records differ to match.
    const bool text = takesTextLines(c.model);
    ASSERT_EQ(exchange(sim, bytesOf("ZZ\r"), now), "READY\r");
    // The erase opens a program session, so the stale address record sent next is accepted as part
    // of a real run.
    ASSERT_EQ(exchange(sim, erasePacket(0, 1, 0), now), "E\r");
    // A stale address from an earlier run must not survive the start command.
    ASSERT_EQ(exchange(sim, text ? bytesOf(intelLine(0x02, 0, {0x70, 0x00})) : extAddressPacket(0x7000), now),
              text ? "\x06\r" : "A\r");
    // A second start command must reset the address set by the stale record.
    ASSERT_EQ(exchange(sim, bytesOf("ZZ\r"), now), "READY\r");
    // Text models need a fresh erase after each start before their lines write. 'B' packets carry
    // their own mode and write without one.
    if (text) {
        ASSERT_EQ(exchange(sim, erasePacket(0, 1, 0), now), "E\r");
    }

    for (const auto& [type, value] : c.extRecords) {
        // The record value is sent high byte first as the two data bytes of the Intel line, so
        // 0x0123 becomes {0x01, 0x23}.
        const Bytes valueBytes = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        // The binary form takes only the value, not the record type. For that reason the binary
        // cases use type 02 only.
        const Bytes packet = text ? bytesOf(intelLine(type, 0, valueBytes)) : extAddressPacket(value);
        ASSERT_EQ(exchange(sim, packet, now), text ? "\x06\r" : "A\r");
    }
    Bytes data;
    // One data byte is sent per expected address, numbered 0xA0, 0xA1 and so on, so that a
    // misplaced byte can be told apart.
    for (std::size_t i = 0; i < c.expected.size(); ++i) data.push_back(static_cast<std::uint8_t>(0xA0 + i));
    // The answer is not checked here. Placement is judged only from what flash holds.
    const Bytes packet = text ? bytesOf(intelLine(0x00, c.offset, data)) : recordPacket('B', c.offset, data);
    (void)exchange(sim, packet, now);

    for (std::size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(sim.flash().read(c.expected[i]), data[i])
            << "byte " << i << " at 0x" << std::hex << c.expected[i];
    // The lowest and highest programmed addresses must equal the expected extremes, so a byte
    // written further out would widen the range and fail the test.
    const auto range = sim.flash().programmedRange();
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->first, *std::min_element(c.expected.begin(), c.expected.end()));
    EXPECT_EQ(range->second, *std::max_element(c.expected.begin(), c.expected.end()));
}

// Worked numbers: segment 0x0123 gives 0x1230, and offset 4 then lands at 0x1234. In segment
// 0x1000, offset 0xFFFF lands at 0x1FFFF, and the next byte wraps to 0x10000. Linear 0x0002 gives
// 0x20000, and 0xFFFF continues on to 0x30000 with no wrap. Segment 0xFFFF gives 0xFFFF0, and
// adding 0x20 gives 0x100010. With no extended record, the binary form continues past 0xFFFF to
// 0x10000.
INSTANTIATE_TEST_SUITE_P(
    Records, RadioSimPlacement,
    ::testing::Values(
        PlacementCase{"NoExtendedAddress", 740, {}, 0xFFFF, {0xFFFF, 0x10000}},
        PlacementCase{"SegmentIsTimesSixteen", 740, {{0x02, 0x0123}}, 0x0004, {0x1234, 0x1235}},
        PlacementCase{"SegmentOfSecondBank", 740, {{0x02, 0x1000}}, 0x0010, {0x10010}},
        PlacementCase{"OffsetWrapsWithinSegment", 740, {{0x02, 0x1000}}, 0xFFFF, {0x1FFFF, 0x10000}},
        PlacementCase{"SegmentAboveOneMiB", 740, {{0x02, 0xFFFF}}, 0x0020, {0x100010}},
        PlacementCase{"TextSegment", 810, {{0x02, 0x0123}}, 0x0004, {0x1234, 0x1235}},
        PlacementCase{"TextSegmentWraps", 780, {{0x02, 0x2000}}, 0xFFFE, {0x2FFFE, 0x2FFFF, 0x20000}},
        PlacementCase{"TextLinear", 810, {{0x04, 0x0002}}, 0xFFFF, {0x2FFFF, 0x30000}},
        PlacementCase{"TextLinearHigh", 820, {{0x04, 0x0800}}, 0x0100, {0x08000100}},
        PlacementCase{"TextLatestWinsSegment", 810, {{0x04, 0x0005}, {0x02, 0x1000}}, 0x0010, {0x10010}},
        PlacementCase{"TextLatestWinsLinear", 810, {{0x02, 0x1000}, {0x04, 0x0005}}, 0x0010, {0x50010}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RadioSimFlash, RecordWithWrongLineChecksumIsEchoedWithTheRightOne)
{
    start();
    Bytes p = recordPacket('B', 0x0100, {0x01, 0x02});
    // The correct echo is taken before the packet is spoiled, so it reflects the right checksum.
    const std::string right = expectedEcho(p);
    p[p.size() - 2] ^= 0x55;  // the file's checksum byte is wrong; the utility sends it anyway
    EXPECT_EQ(send(p), right);
    // This confirms the flipped byte really changes the expected echo. Otherwise the first check
    // would prove nothing.
    EXPECT_NE(right, expectedEcho(p));
}

// 'S' packets have no program or verify mode of their own. Whether the session began with an erase
// decides whether a packet writes or compares.
TEST_F(RadioSimFlash, SRecordsProgramAfterEraseAndCompareOtherwise)
{
    start();
    ASSERT_EQ(send(erasePacket(0, 1, 0)), "E\r");
    const Bytes program = s3Packet(0x08000100, {1, 2, 3, 4, 5});
    EXPECT_EQ(send(program), expectedEcho(program));
    EXPECT_EQ(sim.flash().read(0x08000104), 5);

    start();  // verify run: no erase, 'S' packets carry no mode
    const Bytes same = s3Packet(0x08000100, {1, 2, 3, 4, 5});
    EXPECT_EQ(send(same), expectedEcho(same));
    const Bytes other = s3Packet(0x08000100, {1, 2, 3, 4, 6});
    EXPECT_NE(send(other), expectedEcho(other));
    // The mismatching verify (6 against 5) left flash unchanged.
    EXPECT_EQ(sim.flash().read(0x08000104), 5);
}

// UNLOCKBOOT gets no answer, yet it lets the next S3 record write without an erase. The record
// writes 9, 8, 7 from 0x200, so 7 lands at 0x202.
TEST_F(RadioSimFlash, UnlockBootStartsAProgramSessionWithoutAnAnswer)
{
    start();
    EXPECT_EQ(send(bytesOf("UNLOCKBOOT\r")), "");
    EXPECT_TRUE(sim.bootUnlocked());
    const Bytes program = s3Packet(0x00000200, {9, 8, 7});
    EXPECT_EQ(send(program), expectedEcho(program));
    EXPECT_EQ(sim.flash().read(0x202), 7);
}

TEST_F(RadioSimFlash, EraseClearsFlash)
{
    start();
    (void)send(recordPacket('B', 0x0000, {0x00}));
    ASSERT_TRUE(sim.flash().programmedRange().has_value());
    // With 0x03 as the first erase argument, the erase picks personality slot 3 and empties the
    // programmed range.
    EXPECT_EQ(send(erasePacket(0x03, 0x00, 0x00)), "E\r");
    EXPECT_FALSE(sim.flash().programmedRange().has_value());
    EXPECT_EQ(sim.personalitySlot(), 3);
}

TEST_F(RadioSimFlash, TextRecordsWriteOnlyInAProgramSession)
{
    SimConfig config;
    config.model = 810;
    // The fixture's simulator is replaced by a model-810 one, so RadioSim must be assignable.
    sim = RadioSim(config);
    start();
    // No erase yet, so the line is compared against erased flash. The mismatch is counted and
    // nothing is written.
    EXPECT_EQ(send(bytesOf(":0400000001020304F2\r\n")), "\x06\r");  // no erase yet: compared
    EXPECT_EQ(sim.flash().read(0), FlashImage::ErasedByte);
    EXPECT_EQ(sim.stats().verifyMismatches, 1);

    ASSERT_EQ(send(erasePacket(0, 1, 0)), "E\r");
    // A type-02 record with value 0x2000 sets segment base 0x20000.
    EXPECT_EQ(send(bytesOf(":020000022000DC\r\n")), "\x06\r");
    // Four bytes at offset 0x0010 fill 0x20010 to 0x20013, so the last byte, 4, sits at 0x20013.
    EXPECT_EQ(send(bytesOf(":0400100001020304E2\r\n")), "\x06\r");
    EXPECT_EQ(sim.flash().read(0x20013), 4);
    // The last checksum digit differs from the line above. The line is still acknowledged, but it
    // only raises badTextRecords.
    EXPECT_EQ(send(bytesOf(":0400100001020304E3\r\n")), "\x06\r");  // bad checksum: acknowledged, not kept
    EXPECT_EQ(sim.stats().badTextRecords, 1);
}

// ---------------------------------------------------------------- record form

// A record in the form the model does not take is refused, so that a run
// (or a sample test) sending the wrong form to a radio fails instead of
// passing while testing something else.
struct LineFormatCase {
    int model;
    const char* start;
    // The expected value of takesTextLines for this model, which also picks which form is
    // accepted.
    bool textLines;
};

class RadioSimLineFormat : public ::testing::TestWithParam<LineFormatCase> {};

TEST_P(RadioSimLineFormat, TakesItsOwnRecordFormAndRefusesTheOther)
{
    const LineFormatCase& c = GetParam();
    SimConfig config;
    config.model = c.model;
    RadioSim sim(config);
    std::int64_t now = 0;
    EXPECT_EQ(takesTextLines(c.model), c.textLines);
    // Model 710 starts on "XX", and every other model starts on "ZZ".
    ASSERT_EQ(exchange(sim, bytesOf(c.start), now), "READY\r");
    ASSERT_EQ(exchange(sim, erasePacket(0, 1, 0), now), "E\r");

    // A binary record, an extended-address packet and a text line are all sent in one session
    // after the erase, and each is judged by the model's form.
    const Bytes binary = recordPacket('B', 0x0010, {1, 2, 3, 4});
    const Bytes text = bytesOf(":0400100001020304E2\r\n");
    const std::string binaryAnswer = exchange(sim, binary, now);
    const std::string extAnswer = exchange(sim, extAddressPacket(0x1000), now);
    const std::string textAnswer = exchange(sim, text, now);
    if (c.textLines) {
        EXPECT_EQ(binaryAnswer, "Z\r");
        EXPECT_EQ(extAnswer, "Z\r");
        EXPECT_EQ(textAnswer, "\x06\r");
        // The binary record and the extended-address packet are both refused as the wrong form.
        EXPECT_EQ(sim.stats().wrongLineFormat, 2);
        EXPECT_EQ(sim.stats().recordsWritten, 1);  // the text line only
    } else {
        EXPECT_EQ(binaryAnswer, expectedEcho(binary));
        EXPECT_EQ(extAnswer, "A\r");
        EXPECT_EQ(textAnswer, "Z\r");
        // Here the extended-address packet comes after the binary record, so the record is still
        // placed at segment 0.
        EXPECT_EQ(sim.stats().wrongLineFormat, 1);
        EXPECT_EQ(sim.stats().recordsWritten, 1);  // the binary record only
    }
    // The offset is 0x10, and the fourth byte lands at 0x13 in both forms.
    EXPECT_EQ(sim.flash().read(0x13), 4);  // the accepted record, at segment 0
}

INSTANTIATE_TEST_SUITE_P(
    Models, RadioSimLineFormat,
    ::testing::Values(LineFormatCase{710, "XX\r", false}, LineFormatCase{720, "ZZ\r", false},
                      LineFormatCase{780, "ZZ\r", true}, LineFormatCase{790, "ZZ\r", true},
                      LineFormatCase{810, "ZZ\r", true}, LineFormatCase{999, "ZZ\r", false}),
    [](const auto& info) { return "M" + std::to_string(info.param.model); });

TEST(RadioSimLineFormat, TextBeforeTheStartIsRefusedAsAnyPacketIsAndDisplayTextPasses)
{
    SimConfig config;
    config.model = 740;
    RadioSim sim(config);
    std::int64_t now = 0;
    // Before the start command, a text line is refused like any other packet. It is not counted as
    // a wrong line form.
    EXPECT_EQ(exchange(sim, bytesOf(":0400100001020304E2\r\n"), now), "Z\r");  // not started yet
    ASSERT_EQ(exchange(sim, bytesOf("ZZ\r"), now), "READY\r");
    EXPECT_EQ(exchange(sim, bytesOf("update starting\r\n"), now), "");  // '#>' text is not a record
    // Display text after the start gets no answer and is not counted as a wrong record form.
    EXPECT_EQ(sim.stats().wrongLineFormat, 0);
}

// ---------------------------------------------------------------- faults

struct FaultCase {
    const char* name;
    // Applied to a default SimConfig, which leaves every other fault off.
    std::function<void(SimConfig&)> configure;
    // Answers expected for: "ZZ\r", then four records, with "ok" standing for
    // the correct answer and "" for none.
    std::vector<std::string> expected;
    // The expected value of hangupRequested after all five packets.
    bool hangsUp;
};

class RadioSimFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RadioSimFaults, InjectsTheFaultAtTheRightPlace)
{
    const FaultCase& c = GetParam();
    SimConfig config;
    c.configure(config);
    RadioSim sim(config);
    std::int64_t now = 0;

    std::vector<Bytes> packets = {bytesOf("ZZ\r")};
    // Record i goes to offset i * 0x10 with data {i, 0x55}, so the four echoes all differ.
    for (std::uint16_t i = 0; i < 4; ++i)
        packets.push_back(recordPacket('B', i * 0x10, {static_cast<std::uint8_t>(i), 0x55}));
    ASSERT_EQ(c.expected.size(), packets.size());
    for (std::size_t i = 0; i < packets.size(); ++i) {
        // "ok" means "READY\r" for the start command, and for each record it means that record's
        // own echo.
        const std::string right = i == 0 ? "READY\r" : expectedEcho(packets[i]);
        const std::string got = exchange(sim, packets[i], now);
        const std::string& want = c.expected[i];
        // An expectation is "ok", or "wrong-echo" (a 4-byte answer starting with ':' that differs
        // from the right one), or else the literal answer.
        if (want == "ok")
            EXPECT_EQ(got, right) << "packet " << i;
        else if (want == "wrong-echo")
            EXPECT_TRUE(got.size() == 4 && got[0] == ':' && got != right) << "packet " << i << ": " << got;
        else
            EXPECT_EQ(got, want) << "packet " << i;
    }
    EXPECT_EQ(sim.hangupRequested(), c.hangsUp);
}

// Answer counts are 1-based over all packets, the start answer included, so dropReplies {3}
// silences the second record. Echo counts cover records only, so corruptEchoes {2} hits packet
// index 2. silentAfter 3 answers three packets and then stops. hangupAfter 3 stops answering from
// the third packet on and asks for a hangup.
INSTANTIATE_TEST_SUITE_P(
    Faults, RadioSimFaults,
    ::testing::Values(
        FaultCase{"None", [](SimConfig&) {}, {"ok", "ok", "ok", "ok", "ok"}, false},
        FaultCase{"DropThirdAnswer",
                  [](SimConfig& c) { c.dropReplies = {3}; },
                  {"ok", "ok", "", "ok", "ok"},
                  false},
        FaultCase{"DropFirstAndLast",
                  [](SimConfig& c) {
                      c.dropReplies = {1, 5};
                  },
                  {"", "ok", "ok", "ok", ""},
                  false},
        FaultCase{"CorruptSecondEcho",
                  [](SimConfig& c) { c.corruptEchoes = {2}; },
                  {"ok", "ok", "wrong-echo", "ok", "ok"},
                  false},
        // Echoes are counted among themselves, dropped ones included.
        FaultCase{"DropAnswerAndCorruptEchoCountSeparately",
                  [](SimConfig& c) {
                      c.dropReplies = {3};
                      c.corruptEchoes = {3};
                  },
                  {"ok", "ok", "", "wrong-echo", "ok"},
                  false},
        FaultCase{"GarbageFourthAnswer",
                  [](SimConfig& c) { c.garbageReplies = {4}; },
                  {"ok", "ok", "ok", "\xFE\x7F\r", "ok"},
                  false},
        FaultCase{
            "SilentAfterThree", [](SimConfig& c) { c.silentAfter = 3; }, {"ok", "ok", "ok", "", ""}, false},
        FaultCase{"HangupOnThird", [](SimConfig& c) { c.hangupAfter = 3; }, {"ok", "ok", "", "", ""}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RadioSimFaultEffects, ADroppedAnswerStillProgramsTheRecord)
{
    SimConfig config;
    // Answer 2 is the echo of the first record, which follows the start answer.
    config.dropReplies = {2};
    RadioSim sim(config);
    std::int64_t now = 0;
    (void)exchange(sim, bytesOf("ZZ\r"), now);
    // The answer is dropped, but the record is still written and counted as dropped.
    EXPECT_EQ(exchange(sim, recordPacket('B', 0x0040, {0x5A}), now), "");
    EXPECT_EQ(sim.flash().read(0x0040), 0x5A);
    EXPECT_EQ(sim.stats().dropped, 1);
}

// ---------------------------------------------------------------- timing

TEST(RadioSimTiming, PacesBothDirectionsAndAddsLatency)
{
    SimConfig config;
    config.baud = 57600;  // 173.6 us a byte
    config.latencyMs = 5;
    RadioSim sim(config);
    const Bytes query = bytesOf("?V\r");
    sim.feed(query.data(), query.size(), 0);
    // The query has arrived after 3 bytes (521 us); the answer starts 5 ms later.
    const double byteUs = 1e6 * 10 / 57600;
    const double startUs = 3 * byteUs + 5000;
    const std::string reply = versionReply(config);

    auto next = sim.nextDeadlineUs();
    ASSERT_TRUE(next.has_value());
    // The first deadline is when the first reply byte has fully gone out, one byte time after the
    // start.
    EXPECT_NEAR(static_cast<double>(*next), startUs + byteUs, 1.0);
    // At the start instant, no whole byte has been sent yet.
    EXPECT_TRUE(sim.takeStreamBytes(static_cast<std::int64_t>(startUs)).empty());
    // 2.5 byte times in, exactly two whole bytes are ready.
    EXPECT_EQ(sim.takeStreamBytes(static_cast<std::int64_t>(startUs + 2.5 * byteUs)).size(), 2u);
    // One microsecond is added to get past the truncation of the fractional end time.
    const auto endUs = static_cast<std::int64_t>(startUs + static_cast<double>(reply.size()) * byteUs) + 1;
    EXPECT_EQ(textOf(sim.takeStreamBytes(endUs)), reply.substr(2));
    // Once the reply is drained, there is no deadline left.
    EXPECT_FALSE(sim.nextDeadlineUs().has_value());
}

TEST(RadioSimTiming, EraseAndStartDelays)
{
    SimConfig config;
    config.eraseMs = 3000;
    config.startMs = 40;
    RadioSim sim(config);
    const Bytes zz = bytesOf("ZZ\r");
    sim.feed(zz.data(), zz.size(), 0);
    // startMs 40 delays "READY" to exactly 40,000 us.
    EXPECT_TRUE(sim.takeStreamBytes(39'999).empty());
    EXPECT_EQ(textOf(sim.takeStreamBytes(40'000)), "READY\r");
    const Bytes erase = erasePacket(0, 1, 0);
    // The erase is fed at 100,000 us. With eraseMs 3000, its answer is due at 3,100,000 us, not
    // before.
    sim.feed(erase.data(), erase.size(), 100'000);
    EXPECT_TRUE(sim.takeStreamBytes(3'099'999).empty());
    EXPECT_EQ(textOf(sim.takeStreamBytes(3'100'000)), "E\r");
}

TEST(RadioSimTiming, XoffAndXonSurroundTheSlowWriteOfATextRecord)
{
    SimConfig config;
    config.model = 780;
    config.xoffMs = 100;
    RadioSim sim(config);
    std::int64_t now = 0;
    (void)exchange(sim, bytesOf("ZZ\r"), now);
    const Bytes line = bytesOf(":0400000001020304F2\r");
    sim.feed(line.data(), line.size(), now);
    // The XOFF comes out at once, at the same instant the line is fed.
    EXPECT_EQ(textOf(sim.takeStreamBytes(now)), "\x13\r");
    EXPECT_TRUE(sim.takeStreamBytes(now + 99'999).empty());
    // The XON follows exactly xoffMs (100 ms) later.
    EXPECT_EQ(textOf(sim.takeStreamBytes(now + 100'000)), "\x11\r");
    // The ACK comes in a read of its own, after a pause.
    EXPECT_TRUE(sim.takeStreamBytes(now + 100'001).empty());
    EXPECT_EQ(textOf(sim.takeStreamBytes(now + 200'000)), "\x06\r");
    // The XOFF and XON are not counted as replies.
    EXPECT_EQ(sim.stats().repliesSent, 2);  // the start answer and this one
}

TEST(RadioSimTiming, TurnaroundRunsFromReplySentToNextRequest)
{
    RadioSim sim(SimConfig{});
    const Bytes zz = bytesOf("ZZ\r");
    sim.feed(zz.data(), zz.size(), 0);
    // By 1,000 us, "READY" has been taken. That take is when the answer counts as sent.
    ASSERT_FALSE(sim.takeStreamBytes(1'000).empty());
    const Bytes record = recordPacket('B', 0, {1});
    // The next request's first byte comes 750 us after the answer went out.
    sim.feed(record.data(), 2, 1'750);
    sim.feed(record.data() + 2, record.size() - 2, 9'000);
    ASSERT_EQ(sim.stats().turnaroundUs, std::vector<std::int64_t>{750});
    // Text that needs no answer, then another packet: only one sample per answer.
    (void)sim.takeStreamBytes(10'000);
    const Bytes text = bytesOf("hello\r");
    sim.feed(text.data(), text.size(), 10'300);
    sim.feed(record.data(), record.size(), 10'900);
    EXPECT_EQ(sim.stats().turnaroundUs, (std::vector<std::int64_t>{750, 300}));
}

struct PercentileCase {
    const char* name;
    std::vector<std::int64_t> samples;
    TurnaroundSummary expected;
};

std::vector<std::int64_t> oneTo(std::int64_t n)
{
    std::vector<std::int64_t> v;
    // Samples are fed in descending order, so summarize must sort them itself.
    for (std::int64_t i = n; i >= 1; --i) v.push_back(i);  // unsorted on purpose
    return v;
}

class TurnaroundPercentiles : public ::testing::TestWithParam<PercentileCase> {};

TEST_P(TurnaroundPercentiles, NearestRank)
{
    // Nearest rank is ceil(p * n). For 1000 samples, ranks 500, 990 and 999 give 500, 990 and 999.
    // For 10 samples, rank 5 gives 5, and ceil(9.9) and ceil(9.99) both give 10. An empty set
    // gives all zeros.
    const auto got = summarize(GetParam().samples);
    const auto& want = GetParam().expected;
    EXPECT_EQ(got.count, want.count);
    EXPECT_EQ(got.medianUs, want.medianUs);
    EXPECT_EQ(got.p99Us, want.p99Us);
    EXPECT_EQ(got.p999Us, want.p999Us);
    EXPECT_EQ(got.maxUs, want.maxUs);
}

INSTANTIATE_TEST_SUITE_P(Samples, TurnaroundPercentiles,
                         ::testing::Values(PercentileCase{"Empty", {}, {0, 0, 0, 0, 0}},
                                           PercentileCase{"One", {42}, {1, 42, 42, 42, 42}},
                                           PercentileCase{
                                               "Thousand", oneTo(1000), {1000, 500, 990, 999, 1000}},
                                           PercentileCase{"Ten", oneTo(10), {10, 5, 10, 10, 10}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- datagrams

TEST(RadioSimDatagrams, OneDatagramPerAnswerUnit)
{
    SimConfig config;
    config.model = 780;
    config.xoffMs = 10;
    RadioSim sim(config);
    const Bytes zz = bytesOf("ZZ\r");
    // Each answer unit is expected back as a datagram of its own.
    sim.feedDatagram(zz.data(), zz.size(), 0);
    auto replies = sim.takeDatagrams(0);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(textOf(replies[0]), "READY\r");

    // '#>' text and its lone CR come as two datagrams and get no answer.
    const Bytes text = bytesOf("Starting\r\n");
    sim.feedDatagram(text.data(), text.size(), 1'000);
    const Bytes cr = {0x0D};
    sim.feedDatagram(cr.data(), cr.size(), 1'000);
    // Neither the display text nor its lone CR produces a datagram, even after a long wait.
    EXPECT_TRUE(sim.takeDatagrams(1'000'000).empty());

    const Bytes line = bytesOf(":0400000001020304F2\r");
    sim.feedDatagram(line.data(), line.size(), 2'000'000);
    replies = sim.takeDatagrams(3'000'000);
    // XOFF, XON and the acknowledgement arrive as three separate datagrams, in that order.
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(textOf(replies[0]), "\x13\r");
    EXPECT_EQ(textOf(replies[1]), "\x11\r");
    EXPECT_EQ(textOf(replies[2]), "\x06\r");
}

struct PasscodeCase {
    const char* name;
    Bytes datagram;
    std::uint16_t passcode;
    std::optional<Bytes> payload;
};

class Passcode : public ::testing::TestWithParam<PasscodeCase> {};

TEST_P(Passcode, HighByteFirst)
{
    const auto& c = GetParam();
    // The first two bytes must equal the passcode, high byte first (200 is 0x00, 0xC8). One byte
    // is too short and gives nullopt, while exactly two matching bytes give an empty payload.
    EXPECT_EQ(payloadAfterPasscode(c.datagram.data(), c.datagram.size(), c.passcode), c.payload);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, Passcode,
    ::testing::Values(PasscodeCase{"Matches", {0x12, 0x34, '?', 'V', 0x0D}, 0x1234, Bytes{'?', 'V', 0x0D}},
                      PasscodeCase{"BelowTwoFiftySix", {0x00, 0xC8, 'X'}, 200, Bytes{'X'}},
                      PasscodeCase{"Swapped", {0x34, 0x12, 'X'}, 0x1234, std::nullopt},
                      PasscodeCase{"TooShort", {0x12}, 0x1234, std::nullopt},
                      PasscodeCase{"EmptyPacket", {0xFF, 0xFF}, 0xFFFF, Bytes{}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- command line and image files

TEST(RadioSimCommandLine, ParsesFaultListsAndRejectsBadCombinations)
{
    Options o;
    std::string error;
    // --drop-reply may repeat and take comma lists, which merge into one set. The passcode is
    // given in hex.
    ASSERT_TRUE(
        parseCommandLine({"--model", "710", "--drop-reply", "3,7", "--drop-reply", "9", "--corrupt-echo", "2",
                          "--udp", "4000", "--passcode", "0x1234", "--baud", "57600"},
                         o, error))
        << error;
    EXPECT_EQ(o.sim.model, 710);
    EXPECT_EQ(o.sim.dropReplies, (std::set<long>{3, 7, 9}));
    EXPECT_EQ(o.sim.corruptEchoes, (std::set<long>{2}));
    EXPECT_EQ(o.udpPort, 4000);
    EXPECT_EQ(o.passcode, 0x1234);
    EXPECT_EQ(o.sim.baud, 57600);

    // Each of these is rejected: --udp without --passcode, --passcode without --udp, an
    // out-of-range DSP, a reply number of 0, an empty list item, an option missing its value, and
    // an unknown option.
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--udp", "4000"},
                                                {"--passcode", "1"},
                                                {"--dsp", "10000"},
                                                {"--drop-reply", "0"},
                                                {"--drop-reply", "3,,4"},
                                                {"--model"},
                                                {"--frobnicate"}}) {
        // A fresh Options is used for each bad case, while the error string is reused.
        Options ignored;
        EXPECT_FALSE(parseCommandLine(bad, ignored, error)) << bad.front();
    }
}

TEST(RadioSimFlashFile, SaveAndLoadRoundTripAtABase)
{
    FlashImage flash;
    const Bytes data = {0x00, 0x01, 0xFF, 0x7E};
    flash.write(0x1002, data.data(), data.size());
    const std::string path = ::testing::TempDir() + "radiosim-flash.bin";
    std::string error;
    ASSERT_TRUE(flash.saveFile(path, 0x1000, error)) << error;
    // The file starts at base 0x1000, so the two unwritten bytes before 0x1002 are saved as 0xFF.
    EXPECT_EQ(readTextFile(path), std::string("\xFF\xFF\x00\x01\xFF\x7E", 6));

    FlashImage loaded;
    ASSERT_TRUE(loaded.loadFile(path, 0x1000, error)) << error;
    // The comparison runs from below the base to past the data, so the unwritten areas must also
    // match after loading.
    for (std::uint32_t a = 0xFF0; a < 0x1010; ++a) EXPECT_EQ(loaded.read(a), flash.read(a)) << a;
    // A missing file makes loadFile return false.
    EXPECT_FALSE(loaded.loadFile(path + ".missing", 0, error));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace orvane::radiosim::test
