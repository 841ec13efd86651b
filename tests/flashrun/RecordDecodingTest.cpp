/*
 * Checks the functions that turn a file line into a radio packet without sending it. Intel HEX and
 * S-record lines become a packet or a named malformed reason, and the field readers parse a record
 * of any count without building a packet. Erase and G directives become six- and seven-byte
 * packets, and readDecimalAt reads the numbers in a version reply. Decoded packets are compared as
 * hex text through packetHex, and each checksum is checked both as computed and as written, so a
 * wrong checksum shows up even though the line is still accepted.
 */
#include "flashrun/RecordDecoding.h"
#include "support/EngineHarness.h"

#include <gtest/gtest.h>

using namespace orvane;
using orvane::test::hexOf;

namespace {

// Renders only the first packetLength bytes, so whatever lies in the packet buffer past the record
// never reaches the comparison.
std::string packetHex(const DecodedRecord& d)
{
    return hexOf(std::string(reinterpret_cast<const char*>(d.packet.data()),
                             static_cast<std::size_t>(d.packetLength)));
}

// One row serves both decoders: a non-null malformed means the line must be refused with that
// reason; a null packet with no reason means an accepted record with nothing to send.
struct RecordCase {
    const char* line;
    const char* packet;     // expected hex, or nullptr when malformed or empty
    const char* malformed;  // expected reason
    // calc is the checksum the decoder computes from the fields and lineSum the one written on the
    // line; they differ only in the wrong-checksum rows.
    int calc;
    int lineSum;
};

class IntelRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(IntelRecord, DecodesToThePacketOrRefusesTheLine)
{
    const RecordCase& c = GetParam();
    // 'B' is the lead byte the decoder puts first, which is why every expected Intel packet starts
    // with 42.
    const DecodedRecord d = decodeIntelRecord(c.line, 'B');
    if (c.malformed != nullptr) {
        ASSERT_NE(d.malformed, nullptr);
        EXPECT_STREQ(d.malformed, c.malformed);
        // A refused line leaves nothing to send.
        EXPECT_EQ(d.packetLength, 0);
        return;
    }
    ASSERT_EQ(d.malformed, nullptr) << d.malformed;
    // Among the rows below, only end records (count 00, type 01) take this branch.
    if (c.packet == nullptr) {
        EXPECT_TRUE(d.emptyRecord);
        return;
    }
    EXPECT_EQ(packetHex(d), c.packet);
    EXPECT_EQ(d.calcChecksum, c.calc);
    EXPECT_EQ(d.lineChecksum, c.lineSum);
}

// A packet is the lead byte, count, two address bytes, type, data, checksum and a CR, so it is
// count plus seven bytes long. In the first row the checksum is the two's complement of
// 04+00+10+00+01+02+03+04 = 1E, which gives E2. A line that ends before the fields it needs is
// short; characters there that are not hex digits, such as CR LF, are not-hex.
INSTANTIATE_TEST_SUITE_P(
    Lines, IntelRecord,
    ::testing::Values(
        RecordCase{":0400100001020304E2\r\n", "42 04 00 10 00 01 02 03 04 e2 0d ", nullptr, 0xE2, 0xE2},
        RecordCase{":0400100001020304e2\r\n", "42 04 00 10 00 01 02 03 04 e2 0d ", nullptr, 0xE2, 0xE2},
        // A wrong checksum byte still goes out as written.
        RecordCase{":0400100001020304FF\r\n", "42 04 00 10 00 01 02 03 04 ff 0d ", nullptr, 0xE2, 0xFF},
        RecordCase{":020000020001FB\r\n", "42 02 00 00 02 00 01 fb 0d ", nullptr, 0xFB, 0xFB},
        RecordCase{":00000001FF\r\n", nullptr, nullptr, 0, 0},
        // Blanks after the checksum are allowed; anything else is another
        // record run into the line, or damage.
        RecordCase{":0400100001020304E2 \t\r\n", "42 04 00 10 00 01 02 03 04 e2 0d ", nullptr, 0xE2, 0xE2},
        RecordCase{":0400100001020304E2", "42 04 00 10 00 01 02 03 04 e2 0d ", nullptr, 0xE2, 0xE2},
        RecordCase{":0400100001020304E2:0400200005060708C2\r\n", nullptr, MalformedTrailingText, 0, 0},
        RecordCase{":0400100001020304E2x\r\n", nullptr, MalformedTrailingText, 0, 0},
        RecordCase{":0400100001020304E2 ; comment\r\n", nullptr, MalformedTrailingText, 0, 0},
        // The end record is whole too, though nothing of it is sent.
        RecordCase{":00000001FF:0400100001020304E2\r\n", nullptr, MalformedTrailingText, 0, 0},
        RecordCase{":00000001FF  \r\n", nullptr, nullptr, 0, 0},
        RecordCase{":00", nullptr, MalformedShort, 0, 0},
        RecordCase{":00\r\n", nullptr, MalformedNotHex, 0, 0},
        // Byte count beyond the line, non-hex digits, counts above 7F.
        RecordCase{":10001000010203", nullptr, MalformedShort, 0, 0},
        RecordCase{":04001000010203\r\n", nullptr, MalformedNotHex, 0,
                   0},  // CR LF where the checksum belongs
        RecordCase{":0400100001020304E", nullptr, MalformedShort, 0, 0},
        RecordCase{":0400100001G20304E2\r\n", nullptr, MalformedNotHex, 0, 0},
        RecordCase{":G400100001020304E2\r\n", nullptr, MalformedNotHex, 0, 0},
        RecordCase{":", nullptr, MalformedShort, 0, 0},
        RecordCase{":80001000", nullptr, MalformedCountTooBig, 0, 0},
        RecordCase{":FF001000", nullptr, MalformedCountTooBig, 0, 0}));

TEST(IntelRecord, LargestCountFillsThePacketExactly)
{
    // Builds a record with the largest accepted count, 7F, whose packet of 7F + 7 bytes fills
    // PacketCapacity; the address and type are zero, so the sum covers only the count and 7F bytes
    // of A5.
    std::string line = ":7F000000";
    unsigned sum = 0x7F;
    for (int i = 0; i < 0x7F; ++i) {
        line += "A5";
        sum += 0xA5;
    }
    char checksum[3];
    // (-sum) & 0xFF is the two's complement of the sum's low byte, the Intel HEX checksum; three
    // chars hold the two hex digits and the terminator.
    std::snprintf(checksum, sizeof checksum, "%02X", (-sum) & 0xFF);
    line += checksum;
    // 'V' as the lead byte shows that the caller's choice lands in the first packet byte.
    const DecodedRecord d = decodeIntelRecord(line, 'V');
    ASSERT_EQ(d.malformed, nullptr);
    EXPECT_EQ(d.packetLength, PacketCapacity);
    EXPECT_EQ(d.packet[0], 'V');
    EXPECT_EQ(d.packet[PacketCapacity - 1], 0x0D);
    EXPECT_EQ(d.calcChecksum, d.lineChecksum);
}

TEST(IntelRecord, ExtendedAddressIsReadFromTheData)
{
    // Type 02 with data AB CD, read high byte first as the bank address; 84 = -(02+00+00+02+AB+CD)
    // = -17C, low byte.
    const DecodedRecord d = decodeIntelRecord(":02000002ABCD84\r\n", 'B');
    ASSERT_EQ(d.malformed, nullptr);
    EXPECT_EQ(d.recordType, 2);
    EXPECT_EQ(d.extAddress, 0xABCD);
}

class SRecord : public ::testing::TestWithParam<RecordCase> {};

TEST_P(SRecord, DecodesToThePacketOrRefusesTheLine)
{
    const RecordCase& c = GetParam();
    // S-records take no lead-byte argument; their packets start with 53, the letter S.
    const DecodedRecord d = decodeSRecord(c.line);
    if (c.malformed != nullptr) {
        ASSERT_NE(d.malformed, nullptr);
        EXPECT_STREQ(d.malformed, c.malformed);
        return;
    }
    ASSERT_EQ(d.malformed, nullptr) << d.malformed;
    EXPECT_EQ(packetHex(d), c.packet);
    EXPECT_EQ(d.calcChecksum, c.calc);
    EXPECT_EQ(d.lineChecksum, c.lineSum);
}

// S-record checksums are the ones' complement of the low byte of count, address and data:
// 07+00+00+10+00+AA+BB = 17C, and FF - 7C = 83. The S1 row has a two-byte address, and
// 05+00+10+AA+BB = 17A gives 85. A packet is 53, the count, the bytes after the count and a CR.
INSTANTIATE_TEST_SUITE_P(
    Lines, SRecord,
    ::testing::Values(
        // S3: count 07 = four address bytes, two data bytes, checksum.
        RecordCase{"S30700001000AABB83\r\n", "53 07 00 00 10 00 aa bb 83 0d ", nullptr, 0x83, 0x83},
        RecordCase{"S30700001000AABB00\r\n", "53 07 00 00 10 00 aa bb 00 0d ", nullptr, 0x83, 0x00},
        RecordCase{"S1050010AABB85\r\n", "53 05 00 10 aa bb 85 0d ", nullptr, 0x85, 0x85},
        RecordCase{"S3FF", nullptr, MalformedCountTooBig, 0, 0},
        RecordCase{"S30700001000AA\r\n", nullptr, MalformedNotHex, 0, 0},
        RecordCase{"S30700001000AA", nullptr, MalformedShort, 0, 0},
        RecordCase{"SX07", nullptr, MalformedNotHex, 0, 0}, RecordCase{"S", nullptr, MalformedShort, 0, 0},
        RecordCase{"S30700001000AABB83 \r\n", "53 07 00 00 10 00 aa bb 83 0d ", nullptr, 0x83, 0x83},
        RecordCase{"S30700001000AABB83S30700001002CCDD3D\r\n", nullptr, MalformedTrailingText, 0, 0},
        RecordCase{"S30700001000AABB83;\r\n", nullptr, MalformedTrailingText, 0, 0}));

TEST(RecordFields, AnyCountAndTheEndOfTheLine)
{
    // Text-line models send records of any count: their fields are read
    // whole all the same, and the line must end after the checksum.
    std::string line = ":FF000000";
    // Count FF is beyond what decodeIntelRecord accepts, yet the field reader takes it; each 01
    // byte adds one to the sum.
    unsigned sum = 0xFF;
    for (int i = 0; i < 0xFF; ++i) {
        line += "01";
        sum += 1;
    }
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (-sum) & 0xFF);
    IntelRecordFields f = readIntelRecordFields(line + checksum + "\r\n");
    ASSERT_EQ(f.malformed, nullptr) << f.malformed;
    EXPECT_EQ(f.byteCount, 0xFF);
    EXPECT_EQ(f.calcChecksum, f.lineChecksum);
    // Two extra hex digits after a correct checksum are trailing text, and the line without its
    // checksum is short.
    EXPECT_STREQ(readIntelRecordFields(line + checksum + "00\r\n").malformed, MalformedTrailingText);
    EXPECT_STREQ(readIntelRecordFields(line).malformed, MalformedShort);

    f = readIntelRecordFields(":02010002ABCD81\r\n");  // a wrong checksum is read, not judged
    ASSERT_EQ(f.malformed, nullptr);
    EXPECT_EQ(f.address, 0x0100);
    EXPECT_EQ(f.recordType, 2);
    EXPECT_EQ(f.lineChecksum, 0x81);
    // -(02+01+00+02+AB+CD) = -17D, whose low byte is 83, while 81 is what the line carries.
    EXPECT_EQ(f.calcChecksum, 0x83);

    // S0 headers and S7 trailers are not sent, but a record run into them is found.
    EXPECT_EQ(readSRecordFields("S0030000FC\r\n").malformed, nullptr);
    EXPECT_EQ(readSRecordFields("S70500000000FA\r\n").recordType, 7);
    EXPECT_STREQ(readSRecordFields("S70500000000FAS30700001000AABB83\r\n").malformed, MalformedTrailingText);
    // With count 00 the S3 fields end right after the count, so the x that follows is trailing
    // text, while a line end alone is accepted.
    EXPECT_STREQ(readSRecordFields("S300x\r\n").malformed, MalformedTrailingText);
    EXPECT_EQ(readSRecordFields("S300\r\n").malformed, nullptr);
}

TEST(DirectivePackets, EraseWithFileBytesOrSlot)
{
    // Slot 0 takes the three bytes from the file: E is 45, and FA = -(01+02+03).
    DirectivePacket p = buildErasePacket("#E010203\r\n", 0);
    ASSERT_EQ(p.malformed, nullptr);
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(p.bytes.data()), p.length)),
              "45 01 02 03 fa 0d ");
    // Slots 1 to 6 replace the bytes with slot, 0, 0, so the checksum is 256 - slot; slot 3, for
    // example, gives FD.
    for (int slot = 1; slot <= 6; ++slot) {
        p = buildErasePacket("#E\r\n", slot);  // the file's bytes are not used with a slot
        ASSERT_EQ(p.malformed, nullptr);
        EXPECT_EQ(p.bytes[1], slot);
        EXPECT_EQ(p.bytes[2], 0);
        EXPECT_EQ(p.bytes[3], 0);
        EXPECT_EQ(p.bytes[4], 256 - slot);
        EXPECT_EQ(p.bytes[5], 0x0D);
    }
    // With slot 0 the file's bytes are needed, so fewer than three bytes, a non-hex digit, or no
    // bytes at all are refused.
    EXPECT_NE(buildErasePacket("#E0102\r\n", 0).malformed, nullptr);
    EXPECT_NE(buildErasePacket("#E01020Z\r\n", 0).malformed, nullptr);
    EXPECT_NE(buildErasePacket("#E", 0).malformed, nullptr);
}

TEST(DirectivePackets, GChecksumCountsB2TwiceAndB1NotAtAll)
{
    const DirectivePacket p = buildGPacket("#G10203040\r\n");
    ASSERT_EQ(p.malformed, nullptr);
    // -(2*0x20 + 0x30 + 0x40) = -0xB0 = 0x50
    EXPECT_EQ(hexOf(std::string(reinterpret_cast<const char*>(p.bytes.data()), p.length)),
              "47 10 20 30 40 50 0d ");
    // Only three bytes, or a non-hex digit, are refused.
    EXPECT_NE(buildGPacket("#G102030\r\n").malformed, nullptr);
    EXPECT_NE(buildGPacket("#G1020304x\r\n").malformed, nullptr);
}

TEST(ReadDecimalAt, ReadsLikePercentDAndNeverPastTheEnd)
{
    // Per the rows: blanks at the offset are skipped, then an optional sign is read. No digit, or
    // an offset past the end of the text, gives 0, and an overflowing value is capped at
    // 2147483647.
    struct Case {
        const char* text;
        std::size_t offset;
        int value;
    } cases[] = {
        {"VER 1234 720\r", 4, 1234},
        {"VER 1234 720\r", 9, 720},
        {"VER-1234 720", 9, 720},
        {"VER  +42", 4, 42},
        {"VER -7", 4, -7},
        {"VER 12", 9, 0},
        {"VER 1234 x720", 9, 0},
        {"VER", 4, 0},
        {"VER 99999999999", 4, 2147483647},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readDecimalAt(c.text, c.offset), c.value) << c.text << " @" << c.offset;
}

}  // namespace
