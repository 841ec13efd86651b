// The pre-flight check of update files: every sample is clean, and each kind
// of fault a run would meet is found, with its line number and the reason
// the run would give.

#include "cli/FileCheck.h"
#include "flashrun/FlashRun.h"
#include "flashrun/RecordDecoding.h"
#include "flashrun/UpdateFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

namespace orvane::cli {
namespace {

using orvane::test::TempDir;

// Joins a sample's name onto ORVANE_SAMPLES_DIR, the directory the sample update files are read
// from.
std::string sample(const std::string& name) { return std::string(ORVANE_SAMPLES_DIR) + "/" + name; }

// Runs the check on path afresh and returns the text printFileCheck writes, for failure messages
// and text matches. Each call reads the file again.
std::string printed(const std::string& path)
{
    std::ostringstream out;
    printFileCheck(path, checkUpdateFile(path), out);
    return out.str();
}

// Each .ruf file in the samples directory must check clean, carry the same model in its name and
// in its #M line, and hold at least one data line.
TEST(FileCheck, EverySampleIsClean)
{
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ORVANE_SAMPLES_DIR)) {
        // Other files in the directory are skipped and not counted.
        if (entry.path().extension() != ".ruf") continue;
        ++seen;
        const std::string path = entry.path().string();
        const FileCheckReport report = checkUpdateFile(path);
        EXPECT_TRUE(report.clean()) << printed(path);
        EXPECT_EQ(report.analysis.nameModel, report.analysis.directiveModel) << path;
        EXPECT_GT(report.analysis.dataLines, 0) << path;
    }
    // Guards against a pass with nothing checked, as when the directory holds no .ruf file.
    EXPECT_GT(seen, 0) << "no samples in " << ORVANE_SAMPLES_DIR;
}

TEST(FileCheck, ReportsAddressesAndDirectivesOfASample)
{
    // 192 bytes at 0x0001FF80, running from segment 1000 into segment 2000.
    const std::string path = sample("720-slots.ruf");
    const FileAnalysis& report = checkUpdateFile(path).analysis;
    // Each type 02 record appears as a string of its type and segment, in file order.
    EXPECT_EQ(report.extendedAddresses, (std::vector<std::string>{"02:1000", "02:2000"}));
    ASSERT_EQ(report.ranges.size(), 1u);
    EXPECT_EQ(report.ranges[0].first, 0x1FF80ul);
    // last is inclusive: 0x1FF80 + 192 - 1 = 0x2003F, which the printed range below shows as
    // 0001FF80-0002003F.
    EXPECT_EQ(report.ranges[0].last, 0x1FF80ul + 192 - 1);
    const std::string text = printed(path);
    EXPECT_NE(text.find("model (name): 720\nmodel (#M): 720 (line 4)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  0001FF80-0002003F (192 bytes)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  line 4: #M720\n"), std::string::npos) << text;
    // "result: clean\n" is 14 characters long, so this checks that it is the report's last line.
    EXPECT_EQ(text.substr(text.size() - 14), "result: clean\n");

    // S-records: 160 bytes at 0x08000000 from S3 records with four address bytes.
    const FileAnalysis& srec = checkUpdateFile(sample("730-srec.ruf")).analysis;
    ASSERT_EQ(srec.ranges.size(), 1u);
    EXPECT_EQ(srec.ranges[0].first, 0x08000000ul);
    EXPECT_EQ(srec.ranges[0].last, 0x08000000ul + 160 - 1);
    // With the address held in the records themselves, the S-record sample lists no extended
    // address.
    EXPECT_TRUE(srec.extendedAddresses.empty());
}

// A good 740 file around one line that is the fault.
std::string fileAround(const std::string& faultLine)
{
    return ";test\r\n#M740\r\n#E000100\r\n:020000020000FC\r\n" + faultLine + "\r\n" +
           ":108000009485758AB65D68C9F53ADB5EF544EF98EC\r\n:00000001FF\r\n";
}

// Each row writes a file under its own name, must not check clean, and must show one given line of
// the printed report. The name matters because the model is also read from it.
TEST(FileCheck, EachFaultIsFoundOnItsLine)
{
    struct Case {
        const char* what;
        std::string name;
        std::string content;
        std::string expected;  // a line of the printed report
    };
    // The same record that makes the fixture clean in AGoodFileWithTheSameLinesIsClean. The rows
    // that fault only in the name or the #M line build on it.
    const std::string goodRecord = ":10801000639E035C9D71D4196DE0A0DF0CC6FC0566";
    const std::vector<Case> cases = {
        {"checksum", "740-a.ruf", fileAround(":10801000639E035C9D71D4196DE0A0DF0CC6FC0567"),
         "  line 5: checksum 67, calculated 66: :10801000639E035C9D71D4196DE0A0DF0CC6FC0567\n"},
        {"not hex", "740-a.ruf", fileAround(":10801000639E035C9D71D4196DE0A0DF0CC6FCX566"),
         std::string("  line 5: ") + MalformedNotHex + ": :10801000639E035C9D71D4196DE0A0DF0CC6FCX566\n"},
        // The line end is not a hex digit; only a last line without one ends short.
        {"cut by its line end", "740-a.ruf", fileAround(":10801000639E035C"),
         std::string("  line 5: ") + MalformedNotHex + ": :10801000639E035C\n"},
        {"short", "740-a.ruf",
         ";test\r\n#M740\r\n:108000009485758AB65D68C9F53ADB5EF544EF98EC\r\n:10801000639E035C",
         std::string("  line 4: ") + MalformedShort + ": :10801000639E035C\n"},
        {"count above 7F", "740-a.ruf", fileAround(":80801000639E035C"),
         std::string("  line 5: ") + MalformedCountTooBig + ": :80801000639E035C\n"},
        {"S-record not hex", "740-a.ruf", fileAround("S3150800004G"),
         std::string("  line 5: ") + MalformedNotHex + ": S3150800004G\n"},
        {"S1 record", "740-a.ruf", fileAround("S1050010AABB85"),
         "  line 5: S1 records are not sent to the radio, which takes S3 records: S1050010AABB85\n"},
        {"type 04 and the data under it", "740-a.ruf", fileAround(":020000040001F9"),
         "  line 6: data under the extended linear address of line 5, which is not sent to the radio"},
        {"erase", "740-a.ruf", fileAround("#E00Z100"),
         std::string("  line 5: ") + MalformedNotHex + ": #E00Z100\n"},
        {"G directive", "740-a.ruf", fileAround("#G0102"),
         std::string("  line 5: ") + MalformedNotHex + ": #G0102\n"},
        {"too long", "740-a.ruf", fileAround(":" + std::string(MaxLineLength + 10, '0')),
         std::string("  line 5: ") + MalformedTooLong + ": :" + std::string(59, '0') + "...\n"},
        {"model mismatch", "740-a.ruf", fileAround(goodRecord).replace(9, 3, "750"),
         "  line 2: #M names model 750, the file's name model 740: the file was renamed: #M750\n"},
        {"unknown model", "123-a.ruf", fileAround(goodRecord), "model (name): 123 (not a supported radio)\n"},
        {"no model in the name", "fw.ruf", fileAround(goodRecord),
         "model (name): none: the name does not begin with a model number\n"},
        {"data after the end", "730-a.ruf",
         ";t\r\n#M730\r\nS9030000FC\r\nS315080000004D434C87FC4DDB6A58C6370E468D43BEBA\r\n",
         "  line 4: data after the end record on line 3: S315080000004D434C87FC4DDB6A58C6370E468D43BEBA\n"},
        {"no data", "740-a.ruf", ";nothing\r\n#M740\r\n",
         "  the file holds no data record: the radio would be erased and left without firmware\n"},
    };
    // Each row gets its own TempDir, so no file from one row is left for the next.
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.write(c.name, c.content);
        const FileCheckReport report = checkUpdateFile(path);
        EXPECT_FALSE(report.clean()) << c.what;
        const std::string text = printed(path);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << "\n" << text;
        // A faulty file's report must not carry the clean verdict anywhere.
        EXPECT_EQ(text.find("result: clean"), std::string::npos) << c.what;
    }
}

TEST(FileCheck, AGoodFileWithTheSameLinesIsClean)
{
    // The fixture of the fault table holds no fault of its own.
    TempDir dir;
    const std::string path =
        dir.write("740-a.ruf", fileAround(":10801000639E035C9D71D4196DE0A0DF0CC6FC0566"));
    // Were this file not clean, the fault rows above could be matching a fault of the fixture
    // instead of the fault on their own line.
    EXPECT_TRUE(checkUpdateFile(path).clean()) << printed(path);
}

TEST(FileCheck, AMissingFileOrAFolderIsNotClean)
{
    // A FIFO is never opened for reading (it would wait for a writer for
    // ever); a symlink loop and a name too long for the system are reported,
    // not thrown.
    TempDir dir;
    const std::string fifo = dir.file("740-fifo.ruf");
    // mkfifo returns 0 on success. The ASSERT ends the test if the FIFO cannot be made.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string loop = dir.file("740-loop.ruf");
    // Two symlinks point at each other. loop.b is made first, pointing at loop and left dangling,
    // then loop points at loop.b, so resolving either never ends.
    std::filesystem::create_symlink(loop, loop + ".b");
    std::filesystem::create_symlink(loop + ".b", loop);
    // A single path component of 5000 characters, well beyond what common file systems allow for
    // one name.
    const std::string tooLong = dir.path() + "/740-" + std::string(5000, 'a') + ".ruf";
    // Five paths that must not be opened: a missing file, the directory itself, the FIFO, the
    // symlink loop and the overlong name. Each gives the "cannot be opened (" result, with the
    // reason inside the parentheses.
    for (const std::string& path : {dir.file("740-none.ruf"), dir.path(), fifo, loop, tooLong}) {
        const FileCheckReport report = checkUpdateFile(path);
        EXPECT_FALSE(report.opened) << path;
        EXPECT_FALSE(report.clean()) << path;
        EXPECT_NE(printed(path).find("result: the file cannot be opened ("), std::string::npos);
    }
}

// A sparse file of the size given: nothing is written to disk.
std::string sparseFile(const TempDir& dir, const std::string& name, std::size_t size)
{
    const std::string path = dir.file(name);
    // write creates the empty file and returns its path, then resize_file extends that file to
    // size. The path returned is the one dir.file gives for the same name.
    std::filesystem::resize_file(dir.write(name, ""), size);
    return path;
}

TEST(FileCheck, AFileOverTheLimitIsTooLargeNotUnopenable)
{
    // Below, at and above a limit, with a limit small enough to read.
    TempDir dir;
    struct Case {
        std::size_t size;
        bool opened;
    };
    const std::size_t limit = 4096;
    // limit - 1 and limit itself are read, and only limit + 1 is refused, so the limit is the
    // largest size allowed.
    for (const Case& c : {Case{limit - 1, true}, Case{limit, true}, Case{limit + 1, false}}) {
        SCOPED_TRACE(c.size);
        const std::string path = sparseFile(dir, "740-" + std::to_string(c.size) + ".ruf", c.size);
        FileCheckOptions options;
        options.maxBytes = limit;
        const FileCheckReport report = checkUpdateFile(path, options);
        EXPECT_EQ(report.opened, c.opened);
        std::ostringstream out;
        printFileCheck(path, report, out);
        EXPECT_EQ(out.str().find("result: the file is too large: larger than 4096 bytes") !=
                      std::string::npos,
                  !c.opened)
            << out.str();
        // A file over the limit is reported as too large, never as one that cannot be opened, at
        // all three sizes.
        EXPECT_EQ(out.str().find("cannot be opened"), std::string::npos) << out.str();
    }

    // The program's own limit: one byte over it is said at once, without
    // reading anything.
    const std::string over = sparseFile(dir, "740-over.ruf", UpdateFile::MaxFileBytes + 1);
    // The message gives UpdateFile::MaxFileBytes as 1073741824. The file is sparse, so nothing of
    // that size is written to disk.
    EXPECT_NE(printed(over).find("result: the file is too large: larger than 1073741824 bytes, more than an "
                                 "update file may hold\n"),
              std::string::npos)
        << printed(over);
}

// Two segments of 0x20 bytes each, both from offset 0000.
const std::string TwoSegments = "#M720\r\n#E000200\r\n:020000020000FC\r\n"
                                ":1000000000112233445566778899AABBCCDDEEFFF8\r\n"
                                ":020000021000EC\r\n"
                                ":10000000FFEEDDCCBBAA99887766554433221100F8\r\n:00000001FF\r\n";

TEST(FileCheck, TheVerdictForAPersonalitySlot)
{
    TempDir dir;
    const std::string path = dir.write("720-two.ruf", TwoSegments);
    EXPECT_TRUE(checkUpdateFile(path).clean()) << printed(path);
    for (const int slot : {1, 6}) {
        SCOPED_TRACE(slot);
        FileCheckOptions options;
        options.slot = slot;
        const FileCheckReport report = checkUpdateFile(path, options);
        EXPECT_FALSE(report.clean());
        std::ostringstream out;
        printFileCheck(path, report, out);
        const std::string text = out.str();
        EXPECT_NE(text.find("personality slot: " + std::to_string(slot) + " (type 02 records skipped"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("  line 6: in personality slot " + std::to_string(slot) +
                            " this record would land at offsets 0000-000F, on bytes of line 4"),
                  std::string::npos)
            << text;
        // The two records cover the same 16 offsets, so the slot lists one range of 16 bytes.
        EXPECT_NE(text.find("offsets in the slot:\n  00000000-0000000F (16 bytes)\n"), std::string::npos)
            << text;
        EXPECT_NE(text.find("A personality slot holds 64 KiB"), std::string::npos) << text;
        EXPECT_NE(text.find("result: not clean: 1 line(s)"), std::string::npos) << text;
    }
    // The sample for a slot fits one whatever the slot.
    for (const int slot : {1, 6}) {
        FileCheckOptions options;
        options.slot = slot;
        // The loop has no SCOPED_TRACE, so the slot number is streamed into the failure message
        // instead.
        EXPECT_TRUE(checkUpdateFile(sample("720-slots.ruf"), options).clean()) << slot;
    }
}

TEST(FileCheck, FindingsPastTheKeptOnesAreCountedAndSaidToBeMore)
{
    TempDir dir;
    std::string text = "#M740\r\n#E000100\r\n";
    // The expected text puts KeptFindings at 256: 300 bad lines, of which 256 are listed and 44
    // are only counted.
    const std::size_t bad = FileAnalysis::KeptFindings + 44;
    // The same record is repeated on each bad line. Its checksum byte FF differs from the E2 the
    // check works out, as the expected line below shows.
    for (std::size_t i = 0; i < bad; ++i) text += ":0400100001020304FF\r\n";
    // Lines 3 to 302 are bad; a good record and the end record follow.
    const std::string path = dir.write("740-bad.ruf", text + ":0400200005060708C2\r\n:00000001FF\r\n");
    const std::string report = printed(path);
    EXPECT_NE(report.find("lines the radio would not get as the file means them: 300\n"), std::string::npos);
    EXPECT_NE(report.find("  line 258: checksum FF, calculated E2"), std::string::npos);
    EXPECT_EQ(report.find("  line 259: "), std::string::npos);
    EXPECT_NE(report.find("  ... and 44 more, not listed (the first 256 are)\n"), std::string::npos)
        << report;
    // The count in the verdict includes the 44 lines that are not listed.
    EXPECT_NE(report.find("result: not clean: 300 line(s)"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cli
