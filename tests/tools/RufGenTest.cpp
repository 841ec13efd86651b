// ruf-gen's files: every line well formed with a valid checksum, and the
// records put together give back the image; the simulator programs them.

#include "RadioSim.h"
#include "RufWriter.h"
#include "SimTestSupport.h"
#include "support/ModelFacts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace orvane::radiosim::test {
namespace {

using rufgen::RufOptions;

// What parse recovers from a file: every line, the image bytes keyed by absolute address, each
// type 02 value in file order, and the longest data payload seen in any one record.
struct ParsedFile {
    std::vector<std::string> lines;  // without their CR LF
    // Bytes that two records give the same address collapse into one entry, so the size check in
    // the round-trip test also catches overlapping records.
    std::map<std::uint32_t, std::uint8_t> data;
    std::vector<std::uint16_t> extRecords;
    std::size_t maxRecordBytes = 0;
};

// Only uppercase digits decode; a lowercase or stray character gives -1, which fails the
// EXPECT_TRUE in parse, so generated files must use uppercase hex.
int hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a file as the radio would receive it, checking every record on the way.
ParsedFile parse(const std::string& text)
{
    ParsedFile f;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Every line, the last included, must end in CR LF; a trailing fragment without it fails
        // the test and ends parsing.
        const std::size_t end = text.find("\r\n", pos);
        EXPECT_NE(end, std::string::npos) << "line without CR LF at " << pos;
        if (end == std::string::npos) break;
        const std::string line = text.substr(pos, end - pos);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        EXPECT_LE(line.size() + 2, 254u) << line;
        f.lines.push_back(line);
        pos = end + 2;

        // Comment and directive lines (';', '#') are kept in lines for the index lookups but are
        // not decoded.
        if (line[0] != ':' && line[0] != 'S') continue;
        // An S-record has its type digit at column 1, so its hex pairs start at column 2; a ':'
        // record's start at column 1.
        const std::size_t first = line[0] == ':' ? 1 : 2;
        std::vector<std::uint8_t> b;
        EXPECT_EQ((line.size() - first) % 2, 0u) << "odd number of hex digits: " << line;
        for (std::size_t i = first; i + 1 < line.size(); i += 2) {
            const int hi = hex(line[i]);
            const int lo = hex(line[i + 1]);
            EXPECT_TRUE(hi >= 0 && lo >= 0) << line;
            b.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        unsigned sum = 0;
        for (std::uint8_t v : b) sum += v;
        if (line[0] == ':') {
            // Intel layout is count, address high, address low, type, data, checksum: at least 5
            // bytes, and exactly count + 5.
            EXPECT_GE(b.size(), 5u) << line;
            if (b.size() < 5) continue;
            EXPECT_EQ(b.size(), b[0] + 5u) << line;
            // All bytes including the checksum must sum to 0 mod 256; for ":00000001FF", 0x01 +
            // 0xFF = 0x100, low byte 0.
            EXPECT_EQ(sum & 0xFF, 0u) << "two's complement checksum: " << line;
            const std::uint8_t type = b[3];
            if (type == 0x02) {
                f.extRecords.push_back(static_cast<std::uint16_t>((b[4] << 8) | b[5]));
            } else if (type == 0x00) {
                EXPECT_FALSE(f.extRecords.empty()) << "data before any extended-address record";
                // Type 02 holds a segment: the record's 16-bit offset is added to value * 16.
                const std::uint32_t segment = f.extRecords.empty() ? 0 : f.extRecords.back();
                const std::uint32_t offset = (b[1] << 8) | b[2];
                // Example: segment 0x1000 and offset 0x0010 give 0x10000 + 0x10 = 0x10010.
                const std::uint32_t address = (segment << 4) + offset;
                // A record must end at or before offset 0x10000; a byte past that would wrap back
                // to the start of the same segment.
                EXPECT_LE(offset + b[0], 0x10000u) << "record would wrap within its segment: " << line;
                for (std::size_t i = 0; i < b[0]; ++i)
                    f.data[address + static_cast<std::uint32_t>(i)] = b[4 + i];
                f.maxRecordBytes = std::max<std::size_t>(f.maxRecordBytes, b[0]);
            }
        } else {
            EXPECT_GE(b.size(), 2u) << line;
            if (b.size() < 2) continue;
            // An S-record's count covers address, data and checksum but not itself, so the decoded
            // bytes number count + 1.
            EXPECT_EQ(b.size(), b[0] + 1u) << line;
            unsigned body = 0;
            for (std::size_t i = 0; i + 1 < b.size(); ++i) body += b[i];
            EXPECT_EQ(~body & 0xFF, b.back()) << "one's complement checksum: " << line;
            // Only S3 records (four address bytes) carry data here; other S types are checked for
            // length and checksum only.
            if (line[1] == '3') {
                const std::uint32_t address = (std::uint32_t{b[1]} << 24) | (b[2] << 16) | (b[3] << 8) | b[4];
                // Count minus four address bytes minus the checksum byte.
                const std::size_t n = b[0] - 5u;
                for (std::size_t i = 0; i < n; ++i)
                    f.data[address + static_cast<std::uint32_t>(i)] = b[5 + i];
                f.maxRecordBytes = std::max(f.maxRecordBytes, n);
            }
        }
    }
    return f;
}

// One generated file: the image size, where it starts, the largest data payload a record may
// carry, and whether S3 records are used instead of ':' records.
struct GenCase {
    const char* name;
    std::size_t size;
    std::uint32_t base;
    unsigned recordBytes;
    bool srec;
};

class RufGenRoundTrip : public ::testing::TestWithParam<GenCase> {};

TEST_P(RufGenRoundTrip, LinesAreValidAndDataReassemblesToTheImage)
{
    const GenCase& c = GetParam();
    RufOptions options;
    options.model = 740;
    options.base = c.base;
    options.recordBytes = c.recordBytes;
    options.srec = c.srec;
    options.texts = {"hello"};
    options.unlock = true;
    options.go = 0x01020304;
    // Seed 99 makes the image the same on every run.
    const auto image = rufgen::randomImage(c.size, 99);
    std::string error;
    const std::string text = rufgen::writeRuf(image, options, error);
    ASSERT_FALSE(text.empty()) << error;

    const ParsedFile f = parse(text);
    ASSERT_GE(f.lines.size(), 5u);
    EXPECT_EQ(f.lines[0][0], ';');
    // Index of the first line that starts with prefix (rfind at 0 is a starts-with test), or -1
    // when none does.
    auto index = [&](const std::string& prefix) {
        for (std::size_t i = 0; i < f.lines.size(); ++i)
            if (f.lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1L;
    };
    EXPECT_GE(index("#M740"), 0);
    EXPECT_GE(index("#VER 1.00"), 0);
    EXPECT_GE(index("#UNLOCKBOOT"), 0);
    EXPECT_GE(index("#>hello"), 0);
    EXPECT_GE(index("#G01020304"), 0);
    const long erase = index("#E");
    ASSERT_GE(erase, 0);
    // The erase directive has to come before the first data record; in the empty case the first
    // ':' line is the end record.
    EXPECT_LT(erase, index(c.srec ? "S3" : ":"));
    if (c.srec) {
        // S7 carries the base as the start address.
        char start[16];
        // "S705" plus eight hex digits is 12 characters; only those are compared, so the S7
        // checksum is left to parse.
        std::snprintf(start, sizeof start, "S705%08X", static_cast<unsigned>(c.base));
        EXPECT_EQ(f.lines.back().substr(0, 12), start);
    } else {
        EXPECT_EQ(f.lines.back(), ":00000001FF");
    }

    // The equal size together with a lookup of every image address means the file holds exactly
    // the image's addresses and nothing else.
    ASSERT_EQ(f.data.size(), image.size());
    for (std::size_t i = 0; i < image.size(); ++i) {
        const auto it = f.data.find(c.base + static_cast<std::uint32_t>(i));
        ASSERT_NE(it, f.data.end()) << i;
        ASSERT_EQ(it->second, image[i]) << i;
    }
    EXPECT_LE(f.maxRecordBytes, c.recordBytes);

    if (!c.srec) {
        // One extended segment address record per 64 KiB bank the image touches, in order.
        std::vector<std::uint16_t> segments;
        for (std::size_t i = 0; i < image.size(); ++i) {
            // Each 64 KiB bank b gives segment b << 12, i.e. (b * 0x10000) / 16; CrossesTwoBanks
            // spans 0xFFF8 to 0x322D7 and expects 0x0000, 0x1000, 0x2000, 0x3000.
            const auto segment = static_cast<std::uint16_t>(((c.base + i) >> 16) << 12);
            if (segments.empty() || segments.back() != segment) segments.push_back(segment);
        }
        EXPECT_EQ(f.extRecords, segments);
    }
}

// EndsAtOneMiB starts at 0xFFED4 with 300 bytes, so its last byte is 0xFFFFF, the highest address
// a segment plus offset can reach; LongestRecords and SRecordsLongest use the largest payload the
// writer allows.
INSTANTIATE_TEST_SUITE_P(Images, RufGenRoundTrip,
                         ::testing::Values(GenCase{"Empty", 0, 0, 16, false},
                                           GenCase{"OneByte", 1, 0, 16, false},
                                           GenCase{"OddRecordSize", 100, 0x20, 7, false},
                                           GenCase{"CrossesTwoBanks", 140000, 0xFFF8, 32, false},
                                           GenCase{"EndsAtOneMiB", 300, 0xFFED4, 16, false},
                                           GenCase{"SRecordsAboveOneMiB", 300, 0x100000, 16, true},
                                           GenCase{"LongestRecords", 1000, 0, rufgen::MaxRecordBytes, false},
                                           GenCase{"SRecords", 300, 0, 16, true},
                                           GenCase{"SRecordsLongest", 500, 0, rufgen::MaxRecordBytes, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each call must give an empty text: a payload above the maximum or of zero, a two-byte image at
// 0xFFFFFFFF that would run past 32 bits, and display text holding a line break.
TEST(RufGen, RejectsWhatTheUtilityCannotCarry)
{
    std::string error;
    RufOptions options;
    options.recordBytes = rufgen::MaxRecordBytes + 1;
    EXPECT_TRUE(rufgen::writeRuf({1, 2}, options, error).empty());
    options.recordBytes = 0;
    EXPECT_TRUE(rufgen::writeRuf({1, 2}, options, error).empty());
    options.recordBytes = 16;
    options.base = 0xFFFFFFFF;
    EXPECT_TRUE(rufgen::writeRuf({1, 2}, options, error).empty());
    options.base = 0;
    options.texts = {"two\r\nlines"};
    EXPECT_TRUE(rufgen::writeRuf({1, 2}, options, error).empty());
    options.texts.clear();

    // ':' records carry a segment (address / 16), which cannot reach 1 MiB.
    options.base = 0xFFFFF;
    // At base 0xFFFFF a one-byte image ends exactly at the last ':'-reachable address and is
    // accepted; a second byte would need 0x100000, so it is refused with a hint naming --srec,
    // which then succeeds.
    EXPECT_FALSE(rufgen::writeRuf({1}, options, error).empty()) << error;
    error.clear();
    EXPECT_TRUE(rufgen::writeRuf({1, 2}, options, error).empty());
    EXPECT_NE(error.find("--srec"), std::string::npos) << error;
    options.srec = true;
    EXPECT_FALSE(rufgen::writeRuf({1, 2}, options, error).empty()) << error;
}

TEST(RufGen, SameSeedSameImage)
{
    // The same seed must repeat the image, and a different seed must change it.
    EXPECT_EQ(rufgen::randomImage(64, 5), rufgen::randomImage(64, 5));
    EXPECT_NE(rufgen::randomImage(64, 5), rufgen::randomImage(64, 6));
}

// The generated file through the simulator: program, then verify clean.
struct SimCase {
    const char* name;
    int model;
    bool srec;
};

class RufGenThroughSim : public ::testing::TestWithParam<SimCase> {};

TEST_P(RufGenThroughSim, ProgramsTheImageAndVerifiesClean)
{
    const SimCase& c = GetParam();
    RufOptions options;
    options.model = c.model;
    // 0x3FF00 plus 700 bytes ends at 0x401BC, so the image crosses the 0x40000 boundary and an
    // extended-address packet is needed partway through.
    options.base = 0x3FF00;
    options.srec = c.srec;
    const auto image = rufgen::randomImage(700, 3);
    std::string error;
    const std::string text = rufgen::writeRuf(image, options, error);
    ASSERT_FALSE(text.empty()) << error;

    SimConfig config;
    config.model = c.model;
    RadioSim sim(config);
    std::int64_t now = 0;
    // A program pass and then a verify pass, each opened with the model's start command and its
    // READY answer.
    for (char mode : {'B', 'V'}) {
        ASSERT_EQ(exchange(sim, bytesOf(orvane::test::startCommandOf(c.model)), now), "READY\r");
        for (const FilePacket& p : packetsForFile(text, c.model, mode)) {
            const std::string reply = exchange(sim, p.bytes, now);
            // Only data packets have their echo checked here; answers to other packets are not
            // compared.
            if (p.bytes[0] == 'B' || p.bytes[0] == 'V' || p.bytes[0] == 'S') {
                EXPECT_EQ(reply, expectedEcho(p.bytes)) << mode;
            }
        }
    }
    for (std::size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(sim.flash().read(options.base + static_cast<std::uint32_t>(i)), image[i]) << i;
    // Verification has to have actually run on some record and found no mismatch.
    EXPECT_EQ(sim.stats().verifyMismatches, 0);
    EXPECT_GT(sim.stats().recordsVerified, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, RufGenThroughSim,
                         ::testing::Values(SimCase{"Astor", 710, false}, SimCase{"Model740", 740, false},
                                           SimCase{"TextLines810", 810, false},
                                           SimCase{"SRecords730", 730, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::radiosim::test
