/*
 * Tests CommsLog, the trace-file writer, against a FixedClock so every time stamp is known in
 * advance. The tests check the exact bytes written for each kind of line and the time-stamp
 * format. They also cover reopening and closing, moving to a name beside the file when another log
 * holds it, an unwritable path, flushing while open, and the hex-dump helpers.
 */
#include "flashrun/CommsLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace orvane;
using orvane::test::readFile;
using orvane::test::TempDir;

namespace {

// Returns whatever now holds. Left at 0, every stamp reads 00:00:00:0000, which the flush test
// relies on.
class FixedClock : public Clock {
public:
    std::int64_t utcMillis() const override { return now; }
    std::int64_t now = 0;
};

// 2026-12-12T14:03:07.095Z
constexpr std::int64_t SampleInstant = 1796997787095;

// Opening writes the "Log File Begin" header, and every line ends in CRLF. Each \n written raw
// becomes \r\n, and a \r already in the text is kept, which is why ":...FF\r\n" comes out as
// "\r\r\n".
TEST(CommsLog, WritesEveryLineKindByteExactWithCrLf)
{
    TempDir dir;
    FixedClock clock;
    clock.now = SampleInstant;
    CommsLog log(clock);
    const std::string path = dir.file("comms.txt");
    log.open(path);
    const std::uint8_t query[] = {'?', 'V', '\r'};
    log.traceSent(hexDumpSent(query, 3));
    const std::uint8_t reply[] = {':', 0xAB, 0x0D};
    log.traceReceived(hexDumpReceived(reply, 3) + "\r");
    log.traceEvent("End of Processing", "0 Checksum Errors Encountered. Total time 3 Seconds");
    log.writeRaw(" File CheckSum Error Calc Checksum E2 Line Checksum FF\n\n:0400100001020304FF\r\n\n");
    log.close();

    EXPECT_EQ(readFile(path),
              "Log File Begin\r\n"
              "14:03:07:0095 R< 3f 56 0d \r\n"
              "14:03:07:0095 R> 3A AB 0D \r\r\n"
              "14:03:07:0095[[End of Processing 0 Checksum Errors Encountered. Total time 3 Seconds]]\r\n"
              " File CheckSum Error Calc Checksum E2 Line Checksum FF\r\n\r\n"
              ":0400100001020304FF\r\r\n\r\n");
}

// The stamp is hours:minutes:seconds:milliseconds, with milliseconds padded to four digits.
// 86399999 is the last millisecond of a day, so it gives 23:59:59:0999.
TEST(CommsLog, TimeStampIsUtcTimeOfDay)
{
    EXPECT_EQ(CommsLog::timeStamp(SampleInstant), "14:03:07:0095");
    EXPECT_EQ(CommsLog::timeStamp(0), "00:00:00:0000");
    EXPECT_EQ(CommsLog::timeStamp(86399999), "23:59:59:0999");
}

// The second open empties the file, so the "first run" event is gone, and nothing is written after
// close. Only the header from the second open remains.
TEST(CommsLog, ReopeningEmptiesTheFileAndClosedLogWritesNothing)
{
    TempDir dir;
    FixedClock clock;
    CommsLog log(clock);
    const std::string path = dir.file("comms.txt");
    log.open(path);
    log.traceEvent("first", "run");
    log.open(path);
    log.close();
    log.traceEvent("after", "close");
    EXPECT_EQ(readFile(path), "Log File Begin\r\n");
}

// A trace another run is writing: the next name beside it changes the file
// name alone, whatever dots the folders or the name hold.
TEST(CommsLog, TraceHeldByAnotherRunGoesBesideItInTheSameFolder)
{
    struct BesideCase {
        const char* folder;  // made inside the scratch folder
        const char* name;
        const char* beside;
    };
    // "-2" goes before the file name's last dot, never before a dot in the folder. A name that is
    // only a leading dot plus text, such as ".comms", just gets "-2" appended.
    for (const BesideCase c :
         {BesideCase{"plain", "comms.txt", "comms-2.txt"}, BesideCase{"plain", "comms", "comms-2"},
          BesideCase{"runs.d", "comms", "comms-2"}, BesideCase{"runs.d", "comms.txt", "comms-2.txt"},
          BesideCase{"runs.d", "a.b.txt", "a.b-2.txt"}, BesideCase{"plain", ".comms", ".comms-2"},
          BesideCase{".hidden.d", ".comms", ".comms-2"}}) {
        SCOPED_TRACE(std::string(c.folder) + "/" + c.name);
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file(c.folder).c_str(), 0700), 0);
        const std::string folder = dir.file(c.folder) + "/";
        FixedClock clock;
        CommsLog holder(clock);
        // holder stays open while second opens the same path, and that is what makes the name
        // count as taken.
        ASSERT_TRUE(holder.open(folder + c.name)) << holder.failure();
        CommsLog second(clock);
        ASSERT_TRUE(second.open(folder + c.name)) << second.failure();
        EXPECT_EQ(second.openedPath(), folder + c.beside);
        EXPECT_EQ(second.besideReason(), folder + c.name + " is being written by another run");
    }
}

// A path in a missing folder leaves the log closed, and later traces are silently ignored.
TEST(CommsLog, UnwritablePathLeavesTheLogClosedWithoutComplaint)
{
    FixedClock clock;
    CommsLog log(clock);
    log.open("/nonexistent-folder/comms.txt");
    EXPECT_FALSE(log.isOpen());
    log.traceSent("00 ");  // must not crash
}

TEST(CommsLog, FlushPutsBufferedLinesOnDiskWhileOpen)
{
    TempDir dir;
    FixedClock clock;
    CommsLog log(clock);
    const std::string path = dir.file("comms.txt");
    log.open(path);
    log.traceEvent("x", "y");
    log.flush();
    // After flush, without closing, the file already holds the header and the event line.
    EXPECT_EQ(readFile(path), "Log File Begin\r\n00:00:00:0000[[x y]]\r\n");
}

TEST(HexDump, SentIsLowerCaseReceivedIsUpperCaseEveryByte)
{
    // Each byte becomes two hex digits and a space, so 300 bytes give 900 chars with no length
    // cap, and zero bytes give an empty string.
    std::vector<std::uint8_t> many(300, 0xAB);
    EXPECT_EQ(hexDumpSent(many.data(), 1), "ab ");
    EXPECT_EQ(hexDumpReceived(many.data(), 1), "AB ");
    EXPECT_EQ(hexDumpReceived(many.data(), 300).size(), 900u);
    EXPECT_EQ(hexDumpSent(many.data(), 0), "");
}

}  // namespace
