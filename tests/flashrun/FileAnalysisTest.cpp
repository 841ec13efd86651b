// The whole-file analysis: lines run into one another and files cut short,
// the verdict for a chosen personality slot, the bound on what is kept, the
// line-by-line check a run makes, and stopping the analysis early.

#include "flashrun/FileAnalysis.h"
#include "flashrun/RecordDecoding.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace orvane;

namespace {

std::string sample(const std::string& name)
{
    std::ifstream in(std::string(ORVANE_SAMPLES_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of a text, each with its CR LF.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    std::string line;
    while (nextLine(text, pos, line) != UpdateFile::Read::End) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) text += lines[i];
    return text;
}

// A ':' record of the hex fields given (count, address, type, data) with
// its checksum, and CR LF.
std::string record(const std::string& fields)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
        sum += std::stoul(fields.substr(i, 2), nullptr, 16);
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return ":" + fields + checksum + "\r\n";
}

// A ':' data record of n bytes of value at a 16-bit address.
std::string dataRecord(unsigned address, unsigned n, unsigned value = 0x5A)
{
    char head[24];
    std::snprintf(head, sizeof head, "%02X%04X00", n & 0xFF, address & 0xFFFF);
    std::string fields = head;
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", value & 0xFF);
    for (unsigned i = 0; i < n; ++i) fields += byte;
    return record(fields);
}

std::string segment(unsigned value)
{
    char fields[24];
    std::snprintf(fields, sizeof fields, "02000002%04X", value & 0xFFFF);
    return record(fields);
}

// An S3 record of n bytes at a 32-bit address.
std::string s3Record(unsigned long address, unsigned n)
{
    char head[24];
    std::snprintf(head, sizeof head, "%02X%08lX", (n + 5) & 0xFF, address & 0xFFFFFFFFul);
    std::string fields = head;
    for (unsigned i = 0; i < n; ++i) fields += "A5";
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2)
        sum += std::stoul(fields.substr(i, 2), nullptr, 16);
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", ~sum & 0xFF);
    return "S3" + fields + checksum + "\r\n";
}

const std::string End = ":00000001FF\r\n";

FileAnalysis analyse(const std::string& text, int model = 740, int slot = 0, bool forUpdate = true)
{
    UpdateFile file;
    file.openText(text);
    AnalysisOptions options;
    options.forUpdate = forUpdate;
    options.slot = slot;
    return analyseUpdateFile(file, model, options);
}

std::string findingsOf(const FileAnalysis& a)
{
    std::string text;
    for (const LineFinding& f : a.findings) text += findingLine(f) + "\n";
    return text;
}

// Every line number LineAnalyser finds in the text.
std::vector<int> flaggedLines(const std::string& text, int model, int slot = 0)
{
    LineAnalyser analyser(model, true, slot);
    UpdateFile file;
    file.openText(text);
    std::vector<int> flagged;
    std::string line;
    for (UpdateFile::Read read; (read = file.readLine(line)) != UpdateFile::Read::End;)
        if (analyser.take(line, read == UpdateFile::Read::TooLong) != nullptr)
            flagged.push_back(analyser.lines());
    return flagged;
}

TEST(WholeLines, TwoSampleRecordsJoinedOnOneLineAreFound)
{
    // Lines 7 and 8 of the sample joined: the second record would never
    // reach the radio, though its checksum and the first's are right.
    const std::vector<std::string> lines = linesOf(sample("740-sample.ruf"));
    ASSERT_GT(lines.size(), 9u);
    ASSERT_EQ(lines[6][0], ':');
    ASSERT_EQ(lines[7][0], ':');
    EXPECT_TRUE(analyse(joined(lines, lines.size())).flashable());

    std::vector<std::string> joinedLines = lines;
    std::string first = joinedLines[6];
    first.erase(first.find_last_not_of("\r\n") + 1);
    joinedLines[6] = first + joinedLines[7];
    joinedLines.erase(joinedLines.begin() + 7);
    const FileAnalysis a = analyse(joined(joinedLines, joinedLines.size()));
    ASSERT_EQ(a.findingCount, 1u) << findingsOf(a);
    EXPECT_EQ(a.findings[0].lineNumber, 7);
    EXPECT_EQ(a.findings[0].reason, MalformedTrailingText);
    EXPECT_EQ(flaggedLines(joined(joinedLines, joinedLines.size()), 740), std::vector<int>{7});
}

TEST(WholeLines, OnlyBlanksAndTheLineEndMayFollowARecord)
{
    struct Case {
        const char* what;
        int model;
        std::string line;
        bool found;
    };
    const std::string good = ":0400100001020304E2";
    const Case cases[] = {
        {"blanks", 740, good + " \t\r\n", false},
        {"a line feed alone", 740, good + "\n", false},
        {"a comment", 740, good + " ; data\r\n", true},
        {"another record", 740, good + ":0400200005060708C2\r\n", true},
        {"one character", 740, good + "0\r\n", true},
        {"a NUL", 740, good + std::string(1, '\0') + "\r\n", true},
        {"an S3 record run into", 740, "S30700001000AABB83S30700001002CCDD3D\r\n", true},
        {"an S3 record with blanks", 740, "S30700001000AABB83  \r\n", false},
        {"text after an S0 header", 740, "S0030000FCS30700001000AABB83\r\n", true},
        {"a record run into the end record", 740, ":00000001FF" + good + "\r\n", true},
        {"a text-line record run into another", 810, good + ":0400200005060708C2\r\n", true},
        {"a text-line record with blanks", 810, good + " \r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "#E000100\r\n" + c.line + record("0400300009000000") + End;
        const FileAnalysis a = analyse(text, c.model);
        EXPECT_EQ(a.findingFor(2) != nullptr, c.found) << findingsOf(a);
        if (c.found) {
            EXPECT_EQ(a.findings[0].reason, MalformedTrailingText);
            EXPECT_EQ(flaggedLines(text, c.model), std::vector<int>{2});
        }
    }
}

TEST(CutShort, EveryCutAtALineBoundaryIsFound)
{
    // head -n N of each sample: once a data record is in and the end record
    // is not, the file may be cut short; the whole file is clean.
    for (const char* name : {"740-sample.ruf", "730-srec.ruf", "810-sample.ruf", "720-slots.ruf"}) {
        const std::vector<std::string> lines = linesOf(sample(name));
        const int model = std::atoi(name);
        bool dataSeen = false;
        for (std::size_t n = 1; n <= lines.size(); ++n) {
            SCOPED_TRACE(std::string(name) + ", first " + std::to_string(n) + " lines");
            const std::string& last = lines[n - 1];
            const bool dataRecord =
                (last[0] == ':' && last.substr(7, 2) == "00" && last.substr(1, 2) != "00") ||
                last.rfind("S3", 0) == 0;
            if (dataRecord) dataSeen = true;
            const FileAnalysis a = analyse(joined(lines, n), model);
            if (n == lines.size()) {
                EXPECT_TRUE(a.flashable()) << findingsOf(a);
            } else if (dataSeen) {
                ASSERT_EQ(a.findingCount, 1u) << findingsOf(a);
                EXPECT_EQ(a.findings[0].lineNumber, 0);
                EXPECT_NE(a.findings[0].reason.find("may be cut short"), std::string::npos);
            } else {
                ASSERT_EQ(a.findingCount, 1u) << findingsOf(a);
                EXPECT_NE(a.findings[0].reason.find("no data record"), std::string::npos);
            }
        }
    }
}

TEST(CutShort, TheRecordsThatEndAFile)
{
    struct Case {
        const char* what;
        std::string last;
        const char* found;  // nullptr: clean
    };
    const std::string s3 = "#E000100\r\nS30700001000AABB83\r\nS30700001002CCDD3D\r\n";
    const Case cases[] = {
        {"':' type 01", End, nullptr},
        {"':' type 01, lower case", ":00000001ff\r\n", nullptr},
        {"S7", "S70500000000FA\r\n", nullptr},
        {"S8", "S804000000FB\r\n", nullptr},
        {"S9", "S9030000FC\r\n", nullptr},
        // S8 and S9 are sent, and the packet does not carry the record type:
        // a byte past the address would reach the radio as data.
        {"S8 one byte longer than its address", "S80500000000FA\r\n", "an S8 record longer than its address"},
        {"S9 one byte longer than its address", "S904000000FB\r\n", "an S9 record longer than its address"},
        // S7 is never sent: its length reaches nothing.
        {"S7 one byte longer than its address", "S7060000000000F9\r\n", nullptr},
        // srec_cat ends a file without start address with its S5 count.
        {"S5 counting the two records", "S5030002FA\r\n", nullptr},
        {"S5 counting one record too few", "S5030001FB\r\n", "the S5 record counts 1 data records"},
        {"S5 counting one too many", "S5030003F9\r\n", "the S5 record counts 3 data records"},
        {"S5 then S7", "S5030002FA\r\nS70500000000FA\r\n", nullptr},
        {"none", "", "may be cut short"},
        {"a count-0 data record is no end", ":0000000000\r\n", "may be cut short"},
        {"a broken end record", ":00000001\r\n", MalformedNotHex},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = c.last.empty() || c.last[0] == ':'
                                     ? "#E000100\r\n" + dataRecord(0x1000, 4) + c.last
                                     : s3 + c.last;
        const FileAnalysis a = analyse(text);
        if (c.found == nullptr) {
            EXPECT_TRUE(a.flashable()) << findingsOf(a);
            continue;
        }
        EXPECT_FALSE(a.flashable());
        EXPECT_NE(findingsOf(a).find(c.found), std::string::npos) << findingsOf(a);
    }
}

// Address records in the orders files hold them: a type 04 of 0000 changes
// nothing only while no segment is in effect; under a segment it would leave
// the data 64 KiB off where the file puts it.
TEST(AddressRecords, TheOrderOfSegmentsAndLinearAddresses)
{
    struct Case {
        const char* what;
        std::string addresses;   // from line 2, before the data record
        int flaggedAddressLine;  // the type 04 found (0: none)
        bool dataFlagged;        // the data record found under it
    };
    const Case cases[] = {
        {"04:0000 alone", record("020000040000"), 0, false},
        {"04:0001 alone", record("020000040001"), 2, true},
        {"02:1000 then 04:0000", segment(0x1000) + record("020000040000"), 3, true},
        {"04:0000 then 02:1000", record("020000040000") + segment(0x1000), 0, false},
        {"02:0000 then 04:0000", segment(0) + record("020000040000"), 0, false},
        {"02 of 0 then of 1000", segment(0) + segment(0x1000), 0, false},
        // A segment after it ends the type 04's reach: only the 04 is found.
        {"02:1000, 04:0000, then 02:2000", segment(0x1000) + record("020000040000") + segment(0x2000), 3,
         false},
        {"02:1000, 02:0000, then 04:0000", segment(0x1000) + segment(0) + record("020000040000"), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = "#E000100\r\n" + c.addresses + dataRecord(0x1000, 4) + End;
        const int dataLine = 2 + static_cast<int>(linesOf(c.addresses).size());
        const FileAnalysis a = analyse(text);
        EXPECT_EQ(a.flashable(), c.flaggedAddressLine == 0) << findingsOf(a);
        if (c.flaggedAddressLine != 0) {
            EXPECT_NE(a.findingFor(c.flaggedAddressLine), nullptr) << findingsOf(a);
        }
        EXPECT_EQ(a.findingFor(dataLine) != nullptr, c.dataFlagged) << findingsOf(a);
        if (c.dataFlagged) {
            EXPECT_NE(findingsOf(a).find("data under the extended linear address of line " +
                                         std::to_string(c.flaggedAddressLine)),
                      std::string::npos)
                << findingsOf(a);
        }
    }
}

TEST(KeptFindings, AllAreCountedTheFirstOnesKept)
{
    // Around the number kept: below, at, above, and far above it.
    const std::size_t Kept = FileAnalysis::KeptFindings;
    for (const std::size_t bad : {Kept - 1, Kept, Kept + 1, 4 * Kept}) {
        SCOPED_TRACE(bad);
        std::string text = "#E000100\r\n";
        for (std::size_t i = 0; i < bad; ++i) text += ":0400100001020304FF\r\n";  // checksum E2
        text += dataRecord(0x2000, 16);
        // No end record: the finding about the file as a whole is kept whatever the count.
        const FileAnalysis a = analyse(text);
        EXPECT_EQ(a.findingCount, bad + 1);
        ASSERT_EQ(a.findings.size(), std::min(bad, Kept) + 1);
        EXPECT_EQ(a.unkeptFindings(), bad > Kept ? bad - Kept : 0);
        EXPECT_EQ(a.findings[std::min(bad, Kept) - 1].lineNumber, static_cast<int>(std::min(bad, Kept)) + 1);
        EXPECT_EQ(a.findings.back().lineNumber, 0);
        EXPECT_NE(a.findings.back().reason.find("may be cut short"), std::string::npos);
        // The question counts them all and shows the first few.
        const std::string question = describeFindings(a);
        EXPECT_NE(question.find(std::to_string(bad + 1) + " lines of this update file"), std::string::npos);
        EXPECT_NE(question.find("... and " + std::to_string(bad + 1 - 5) + " more"), std::string::npos);

        // The line-by-line check a run makes finds every one, kept or not,
        // and never the good record after them.
        const std::vector<int> flagged = flaggedLines(text, 740);
        ASSERT_EQ(flagged.size(), bad);
        EXPECT_EQ(flagged.front(), 2);
        EXPECT_EQ(flagged.back(), static_cast<int>(bad) + 1);
    }
}

TEST(KeptFindings, ListsKeepTheirFirstItemsAndCountTheRest)
{
    std::string text = "#E000100\r\n";
    const std::size_t items = FileAnalysis::KeptListItems + 10;
    for (std::size_t i = 0; i < items; ++i) {
        text += "#Q" + std::to_string(i) + "\r\n";  // an unknown directive: a note, and a directive
        text += segment(static_cast<unsigned>(i + 1)) + dataRecord(0x0000, 1);
    }
    text += End;
    const FileAnalysis a = analyse(text);
    EXPECT_TRUE(a.flashable()) << findingsOf(a);
    EXPECT_EQ(a.directives.size(), FileAnalysis::KeptListItems);
    EXPECT_EQ(a.directiveCount, items + 1);
    EXPECT_EQ(a.notes.size(), FileAnalysis::KeptListItems);
    EXPECT_EQ(a.noteCount, items);
    EXPECT_EQ(a.extendedAddresses.size(), FileAnalysis::KeptListItems);
    EXPECT_EQ(a.extendedAddressCount, items);
    EXPECT_EQ(a.extendedAddresses.front(), "02:0001");
}

TEST(KeptFindings, RangesMergeInAnyOrderUpToTheKeptNumber)
{
    struct Case {
        const char* what;
        std::vector<unsigned> addresses;  // of 16-byte records
        std::vector<std::pair<unsigned long, unsigned long>> ranges;
    };
    const Case cases[] = {
        {"ascending", {0x100, 0x110, 0x120}, {{0x100, 0x12F}}},
        {"descending", {0x120, 0x110, 0x100}, {{0x100, 0x12F}}},
        {"a gap filled last", {0x100, 0x120, 0x110}, {{0x100, 0x12F}}},
        {"overlapping", {0x100, 0x108, 0x104}, {{0x100, 0x117}}},
        {"apart", {0x100, 0x200}, {{0x100, 0x10F}, {0x200, 0x20F}}},
        {"one byte apart", {0x100, 0x111}, {{0x100, 0x10F}, {0x111, 0x120}}},
        {"bridging two", {0x100, 0x120, 0x110, 0x300}, {{0x100, 0x12F}, {0x300, 0x30F}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "#E000100\r\n";
        for (unsigned address : c.addresses) text += dataRecord(address, 16);
        const FileAnalysis a = analyse(text + End);
        std::vector<std::pair<unsigned long, unsigned long>> got;
        for (const AddressRange& r : a.ranges) got.emplace_back(r.first, r.last);
        EXPECT_EQ(got, c.ranges);
        EXPECT_TRUE(a.rangesComplete);
    }

    // Separate ranges beyond the kept number: the first are kept, the file's
    // verdict does not change, and records that touch a kept range still merge.
    for (const std::size_t separate : {FileAnalysis::KeptRanges, FileAnalysis::KeptRanges + 1}) {
        SCOPED_TRACE(separate);
        std::string text = "#E000100\r\n";
        for (std::size_t i = 0; i < separate; ++i) {
            if (i % 4096 == 0) text += segment(static_cast<unsigned>(i / 4096 * 0x1000));
            text += dataRecord(static_cast<unsigned>(i % 4096 * 16), 1);
        }
        text += segment(0) + dataRecord(1, 1);  // grows the first range
        const FileAnalysis a = analyse(text + End);
        EXPECT_TRUE(a.flashable()) << findingsOf(a);
        ASSERT_EQ(a.ranges.size(), FileAnalysis::KeptRanges);
        EXPECT_EQ(a.rangesComplete, separate == FileAnalysis::KeptRanges);
        EXPECT_EQ(a.ranges[0].last, 1ul);
    }
}

// Two segments, 0000 and 1000, each with records from offset 0: what
// objcopy makes of a firmware image larger than 64 KiB.
std::string twoSegments(unsigned firstBytes, unsigned secondBytes)
{
    std::string text = "#M720\r\n#E000200\r\n" + segment(0x0000);
    for (unsigned at = 0; at < firstBytes; at += 16) text += dataRecord(at, 16, 0x11);
    text += segment(0x1000);
    for (unsigned at = 0; at < secondBytes; at += 16) text += dataRecord(at, 16, 0x22);
    return text + End;
}

TEST(SlotReading, RecordsOfTwoSegmentsLandOnEachOther)
{
    // 96 KiB: 64 KiB in segment 0000, 32 KiB in segment 1000.
    const std::string text = twoSegments(0x10000, 0x8000);
    const FileAnalysis none = analyse(text, 720);
    EXPECT_TRUE(none.flashable()) << findingsOf(none);
    ASSERT_EQ(none.ranges.size(), 1u);
    EXPECT_EQ(none.ranges[0].last, 0x17FFFul);

    for (const int slot : {1, 2, 6}) {
        SCOPED_TRACE(slot);
        const FileAnalysis a = analyse(text, 720, slot);
        EXPECT_EQ(a.slot, slot);
        // Every record of the second segment lands on one of the first.
        EXPECT_EQ(a.findingCount, 0x8000u / 16);
        EXPECT_EQ(a.slotFindingCount, a.findingCount);
        ASSERT_FALSE(a.findings.empty());
        const LineFinding& first = a.findings[0];
        EXPECT_EQ(first.lineNumber, 4 + 0x10000 / 16 + 1);
        EXPECT_NE(first.reason.find("in personality slot " + std::to_string(slot) +
                                    " this record would land at offsets 0000-000F, on bytes of line 4"),
                  std::string::npos)
            << first.reason;
        // Where the data land in the slot: all of it.
        ASSERT_EQ(a.ranges.size(), 1u);
        EXPECT_EQ(a.ranges[0].first, 0ul);
        EXPECT_EQ(a.ranges[0].last, 0xFFFFul);
        EXPECT_NE(describeFindings(a).find("With personality slot " + std::to_string(slot) + " chosen"),
                  std::string::npos);
        EXPECT_EQ(flaggedLines(text, 720, slot).size(), a.findingCount);
    }
    // No slot, a cancelled one, or none that exists: the file as it stands.
    for (const int slot : {0, -1, 7}) EXPECT_TRUE(analyse(text, 720, slot).flashable()) << slot;
}

TEST(SlotReading, OneSegmentOrSegmentsThatFitSideBySideAreClean)
{
    // The sample runs from FF80 in segment 1000 to 003F in segment 2000:
    // in a slot, FF80-FFFF and 0000-003F.
    const FileAnalysis slots = analyse(sample("720-slots.ruf"), 720, 3);
    EXPECT_TRUE(slots.flashable()) << findingsOf(slots);
    std::vector<std::pair<unsigned long, unsigned long>> got;
    for (const AddressRange& r : slots.ranges) got.emplace_back(r.first, r.last);
    EXPECT_EQ(got,
              (std::vector<std::pair<unsigned long, unsigned long>>{{0x0000, 0x003F}, {0xFF80, 0xFFFF}}));

    EXPECT_TRUE(analyse(twoSegments(0x10000, 0), 720, 1).flashable());
    // The first extended address 5AA5 is not sent without a slot; with one,
    // no extended address is sent at all.
    const std::string first5aa5 = "#E000100\r\n" + segment(0x5AA5) + dataRecord(0, 16) + End;
    EXPECT_FALSE(analyse(first5aa5, 720).flashable());
    EXPECT_TRUE(analyse(first5aa5, 720, 2).flashable());
}

TEST(SlotReading, TheSlotEndsAtOffsetFFFF)
{
    struct Case {
        unsigned address;
        bool inside;
    };
    // A 16-byte record ending just before, at and after the slot's last byte.
    const Case cases[] = {{0xFFEF, true}, {0xFFF0, true}, {0xFFF1, false}, {0xFFFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string text = "#E000100\r\n" + dataRecord(c.address, 16) + End;
        EXPECT_TRUE(analyse(text, 720).flashable());
        const FileAnalysis a = analyse(text, 720, 4);
        EXPECT_EQ(a.flashable(), c.inside) << findingsOf(a);
        if (!c.inside) {
            EXPECT_NE(findingsOf(a).find("outside the slot's 64 KiB (0000-FFFF)"), std::string::npos);
        }
    }
    // S3 records' addresses are offsets in the slot as well.
    const std::string fits = "#E000100\r\n" + s3Record(0xFFF0, 16) + "S70500000000FA\r\n";
    EXPECT_TRUE(analyse(fits, 720, 1).flashable());
    for (const unsigned long address : {0xFFF1ul, 0x10000ul, 0x08000000ul}) {
        const std::string beyond = "#E000100\r\n" + s3Record(address, 16) + "S70500000000FA\r\n";
        EXPECT_TRUE(analyse(beyond, 720).flashable()) << address;
        EXPECT_EQ(analyse(beyond, 720, 1).slotFindingCount, 1u) << address;
    }
}

TEST(SlotReading, ALineFoundForAnotherReasonTakesNoRoomInTheSlot)
{
    // A record with a wrong checksum is never sent: the one after it at the
    // same offset lands on nothing.
    const std::string text =
        "#E000100\r\n:0400100001020304FF\r\n" + segment(0x1000) + ":0400100001020304E2\r\n" + End;
    const FileAnalysis a = analyse(text, 720, 5);
    ASSERT_EQ(a.findingCount, 1u) << findingsOf(a);
    EXPECT_EQ(a.findings[0].lineNumber, 2);
    EXPECT_EQ(a.slotFindingCount, 0u);
}

TEST(AnalysisStop, EndsAtTheNextQuestionAndGivesNoVerdict)
{
    std::string text = "#E000100\r\n";
    for (int i = 0; i < 5 * FileAnalysis::StopCheckLines; ++i) text += ":0400100001020304FF\r\n";
    text += End;
    UpdateFile file;
    file.openText(text);

    int asked = 0;
    AnalysisOptions options;
    options.stopRequested = [&asked] { return ++asked == 2; };
    const FileAnalysis stopped = analyseUpdateFile(file, 740, options);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.flashable());
    EXPECT_EQ(asked, 2);
    // Stopped at the second question: the lines before it were analysed, no more.
    EXPECT_EQ(stopped.findingCount, static_cast<std::size_t>(2 * FileAnalysis::StopCheckLines - 2));

    // Asked and never told to stop: the same verdict as without the question.
    asked = 0;
    options.stopRequested = [&asked] {
        ++asked;
        return false;
    };
    const FileAnalysis whole = analyseUpdateFile(file, 740, options);
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(whole.findingCount, analyse(text).findingCount);
}

TEST(AnalysisStop, TheDigestOfALargeFileIsStoppedToo)
{
    // A file of one long line: the digest comes first and asks every MiB.
    UpdateFile file;
    file.openText(std::string(8u << 20, ';'));
    int asked = 0;
    AnalysisOptions options;
    options.stopRequested = [&asked] { return ++asked >= 3; };
    const FileAnalysis a = analyseUpdateFile(file, 740, options);
    EXPECT_TRUE(a.stopped);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(a.sha256.empty());
}

}  // namespace
