// SerialDevice on a pseudo-terminal pair: open and exclusivity, probe,
// reads in both modes, writes bounded by their time-outs, purge, the line
// configuration, a far end that goes away, and a device that leaves.

#include "links/serial/SerialDevice.h"
#include "support/PtyPair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace orvane;
using namespace orvane::serial;
using orvane::testing::msSince;
using orvane::testing::PtyPair;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Each test gets a pseudo-terminal pair and an unopened SerialDevice; members are destroyed in
// reverse order, so the device goes before the pair it may still hold open.
class SerialDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp skips only the body; fixtures deriving from this one must check
        // IsSkipped themselves, as SerialWriteTimeoutTest does.
        if (!pty.failure().empty()) GTEST_SKIP() << pty.failure();
    }

    // Reads the line settings through the pair's own slave descriptor, so the check sees what the
    // line really carries; if tcgetattr fails, the expectation fails and a zeroed struct is
    // returned.
    termios slaveSettings() const
    {
        termios t{};
        EXPECT_EQ(::tcgetattr(pty.slaveFd(), &t), 0);
        return t;
    }

    std::string readAll(std::size_t length)
    {
        std::string buffer(length, '\0');
        // Preset to 99 so a read that never sets the count shows up; the buffer is then cut down
        // to the count actually read.
        std::size_t count = 99;
        EXPECT_EQ(device.read(buffer.data(), length, &count), Success);
        buffer.resize(count);
        return buffer;
    }

    PtyPair pty;
    SerialDevice device;
};

TEST_F(SerialDeviceTest, OpenGivesRawLineDefaultMaskAndNonBlockingReads)
{
    ASSERT_EQ(device.open(pty.slavePath(), 2048, 2048), Success);
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.getEventMask(), DefaultEventMask);

    const termios t = slaveSettings();
    // Raw line: canonical input, echo and signal characters off, no output processing, no CR-to-NL
    // or XON/XOFF output control on input, and CLOCAL set so modem status lines are ignored.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);

    const auto start = SteadyClock::now();
    char buffer[16];
    std::size_t count = 99;
    // In the default mode a read with nothing pending returns at once with count 0 instead of
    // waiting; the 500 ms bound checks that.
    EXPECT_EQ(device.read(buffer, sizeof buffer, &count), Success);
    EXPECT_EQ(count, 0u);
    EXPECT_LT(msSince(start), 500);
}

TEST_F(SerialDeviceTest, BytesPassUnchangedBothWays)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    const std::string all = [] {
        std::string s;
        // All 256 byte values, including NUL, CR and the XON/XOFF codes, must pass both ways with
        // no translation.
        for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
        return s;
    }();
    std::size_t written = 0;
    EXPECT_EQ(device.write(all.data(), all.size(), &written), Success);
    EXPECT_EQ(written, all.size());
    EXPECT_EQ(pty.receive(all.size(), 2000), all);

    pty.send(all);
    // The test waits until all bytes are pending on the slave, because a read in the default mode
    // takes only what has already arrived.
    ASSERT_TRUE(pty.waitPendingOnSlave(static_cast<int>(all.size()), 2000));
    EXPECT_EQ(readAll(all.size()), all);
}

TEST_F(SerialDeviceTest, WriteTextLeavesOutTheTerminator)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    std::size_t written = 0;
    // The C-string overload writes the text without its terminating NUL: three bytes, and receive,
    // asked for up to 4, gets exactly 3.
    EXPECT_EQ(device.write("?V\r", &written), Success);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(pty.receive(4, 200), "?V\r");
}

TEST_F(SerialDeviceTest, OpenOnAnOpenObjectGives1247AndKeepsTheDevice)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    // A second open fails without touching the first; even a path that does not exist returns the
    // same code, so the already-open check comes before any attempt to open.
    EXPECT_EQ(device.open(pty.slavePath()), ErrorAlreadyInitialized);
    EXPECT_EQ(device.lastError(), ErrorAlreadyInitialized);
    EXPECT_EQ(device.open("/dev/does-not-exist"), ErrorAlreadyInitialized);
    ASSERT_TRUE(device.isOpen());

    EXPECT_EQ(device.write("ok", nullptr), Success);
    EXPECT_EQ(pty.receive(2, 2000), "ok");
}

TEST_F(SerialDeviceTest, SecondOpenerIsRefusedAndLeftClosed)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    SerialDevice second;
    // The first opener holds the slave exclusively, so a second object gets EBUSY as a uint32 and
    // stays closed until the first one closes.
    EXPECT_EQ(second.open(pty.slavePath()), static_cast<std::uint32_t>(EBUSY));
    EXPECT_FALSE(second.isOpen());

    device.close();
    EXPECT_EQ(second.open(pty.slavePath()), Success);
}

TEST_F(SerialDeviceTest, FailedOpenLeavesTheObjectClosed)
{
    EXPECT_EQ(device.open("/dev/does-not-exist"), static_cast<std::uint32_t>(ENOENT));
    EXPECT_FALSE(device.isOpen());
    // /dev/null opens but is no terminal, so the open fails with ENOTTY and the object stays
    // closed, reusable for a good path.
    EXPECT_EQ(device.open("/dev/null"), static_cast<std::uint32_t>(ENOTTY));
    EXPECT_FALSE(device.isOpen());
    EXPECT_EQ(device.open(pty.slavePath()), Success);
}

// Every operation that needs a device gives 6 on a closed object (and on one
// closed again after use), and stores it in lastError.
TEST_F(SerialDeviceTest, OperationsOnAClosedObjectGive6)
{
    char buffer[4];
    std::size_t count = 99;
    // The two getters signal failure by returning 0, so their lambdas turn that into lastError for
    // the common check.
    const std::vector<std::pair<const char*, std::function<std::uint32_t()>>> operations = {
        {"setup", [&] { return device.setup(57600, 8, 0, 0); }},
        {"setEventChar", [&] { return device.setEventChar('\r', true); }},
        {"setMask", [&] { return device.setMask(0x82); }},
        {"waitEvent", [&] { return device.waitEvent(10); }},
        {"setupHandshaking", [&] { return device.setupHandshaking(1); }},
        {"setupReadTimeouts", [&] { return device.setupReadTimeouts(0); }},
        {"write", [&] { return device.write("x", 1, &count); }},
        {"read", [&] { return device.read(buffer, sizeof buffer, &count); }},
        {"purge", [&] { return device.purge(); }},
        {"setWriteTimeouts", [&] { return device.setWriteTimeouts(10, 10); }},
        {"getEventMask", [&] { return device.getEventMask() == 0 ? device.lastError() : 0u; }},
        {"getBaudRate", [&] { return device.getBaudRate() == 0 ? device.lastError() : 0u; }},
    };
    // Round 0 runs on a never-opened object, round 1 on one opened and closed again; closing an
    // already closed object returns Success.
    for (int round = 0; round < 2; ++round) {
        for (const auto& [name, operation] : operations) {
            count = 99;
            EXPECT_EQ(operation(), ErrorInvalidHandle) << name << " round " << round;
            EXPECT_EQ(device.lastError(), ErrorInvalidHandle) << name << " round " << round;
            if (std::string(name) == "read" || std::string(name) == "write") {
                EXPECT_EQ(count, 0u) << name;
            }
        }
        EXPECT_EQ(device.close(), Success);
        ASSERT_EQ(device.open(pty.slavePath()), Success);
        EXPECT_EQ(device.close(), Success);
    }
}

TEST_F(SerialDeviceTest, ProbeAnswersAvailableMissingHeldAndOther)
{
    // The probe answers 0 for free, 2 for held by an opener, 1 for missing (the empty path
    // included) and -1 for a node that is not a terminal.
    EXPECT_EQ(SerialDevice::probe(pty.slavePath()), 0);
    // The probe leaves nothing open: an open right after it works.
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    EXPECT_EQ(SerialDevice::probe(pty.slavePath()), 2);
    device.close();
    EXPECT_EQ(SerialDevice::probe(pty.slavePath()), 0);

    struct Case {
        const char* path;
        int expected;
    };
    for (const Case& c : {Case{"/dev/does-not-exist", 1}, Case{"", 1}, Case{"/dev/null", -1}}) {
        EXPECT_EQ(SerialDevice::probe(c.path), c.expected) << c.path;
    }
}

TEST_F(SerialDeviceTest, ModeZeroReadsTakeWhatArrivedInOrderAtMostTheCount)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    pty.send("abcdefgh");
    ASSERT_TRUE(pty.waitPendingOnSlave(8, 2000));

    // A mode-zero read takes at most the count asked for, in arrival order: 3 gives "abc", the
    // next gives the remaining "defgh", then nothing.
    EXPECT_EQ(readAll(3), "abc");
    EXPECT_EQ(readAll(100), "defgh");
    EXPECT_EQ(readAll(100), "");
}

TEST_F(SerialDeviceTest, ModeOneReadWaitsForTheWholeCount)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setupReadTimeouts(ReadBlocking), Success);
    // The sender pauses 30 ms between "ab" and "cdef", so a blocking read of 4 bytes must gather
    // across two arrivals; the extra "ef" stay queued.
    std::thread farEnd([this] {
        pty.send("ab");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        pty.send("cdef");
    });
    char buffer[4];
    std::size_t count = 0;
    const std::uint32_t result = device.read(buffer, sizeof buffer, &count, 5000);
    farEnd.join();
    EXPECT_EQ(result, Success);
    EXPECT_EQ(std::string(buffer, count), "abcd");
}

TEST_F(SerialDeviceTest, ModeOneReadLargerThanTheInputQueueStillCompletes)
{
    // Per the test's name, 4 and 4 are the queue sizes; a blocking read of 10 bytes must still
    // collect all of them.
    ASSERT_EQ(device.open(pty.slavePath(), 4, 4), Success);
    ASSERT_EQ(device.setupReadTimeouts(ReadBlocking), Success);
    pty.send("0123456789");
    char buffer[10];
    std::size_t count = 0;
    EXPECT_EQ(device.read(buffer, sizeof buffer, &count, 5000), Success);
    EXPECT_EQ(std::string(buffer, count), "0123456789");
}

TEST_F(SerialDeviceTest, ModeOneReadTimesOutWithCountZeroAndKeepsTheBytes)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setupReadTimeouts(ReadBlocking), Success);
    pty.send("xy");
    char buffer[8];
    std::size_t count = 99;
    const auto start = SteadyClock::now();
    // The read times out after at least 50 ms with count 0, although "xy" arrived; the bytes are
    // kept and read once the mode is non-blocking again.
    EXPECT_EQ(device.read(buffer, sizeof buffer, &count, 50), ErrorTimeout);
    EXPECT_GE(msSince(start), 50);
    EXPECT_EQ(count, 0u);

    ASSERT_EQ(device.setupReadTimeouts(ReadNonBlocking), Success);
    EXPECT_EQ(readAll(8), "xy");
}

TEST_F(SerialDeviceTest, UnknownReadModeIsRefused)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    // Only modes 0 and 1 are accepted; a refused mode leaves the device in its earlier
    // non-blocking mode.
    EXPECT_EQ(device.setupReadTimeouts(2), ErrorInvalidArgument);
    EXPECT_EQ(device.lastError(), ErrorInvalidArgument);
    // Still non-blocking.
    EXPECT_EQ(readAll(8), "");
}

TEST_F(SerialDeviceTest, PurgeDropsKernelAndBufferedInput)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setupReadTimeouts(ReadBlocking), Success);
    // A read that times out leaves what it gathered in the input buffer.
    pty.send("buffered");
    char buffer[64];
    // The timed-out read leaves "buffered" in the device's own input buffer, while "kernel" then
    // waits in the terminal's queue; purge must empty both.
    EXPECT_EQ(device.read(buffer, sizeof buffer, nullptr, 50), ErrorTimeout);
    pty.send("kernel");
    ASSERT_TRUE(pty.waitPendingOnSlave(6, 2000));

    EXPECT_EQ(device.purge(), Success);
    ASSERT_EQ(device.setupReadTimeouts(ReadNonBlocking), Success);
    EXPECT_EQ(readAll(64), "");

    pty.send("fresh");
    ASSERT_TRUE(pty.waitPendingOnSlave(5, 2000));
    EXPECT_EQ(readAll(64), "fresh");
}

class SerialWriteTimeoutTest : public SerialDeviceTest {
protected:
    void SetUp() override
    {
        SerialDeviceTest::SetUp();
        // The base SetUp may have skipped without stopping this one, so without this check the
        // open below would run on a failed pair.
        if (IsSkipped()) return;
        ASSERT_EQ(device.open(pty.slavePath()), Success);
        // The far end reads nothing: once its buffer is full, no byte more goes out.
        pty.fillSlaveOutput();
    }
};

TEST_F(SerialWriteTimeoutTest, StalledWriteEndsByTheWriteTimeOutsWithWhatWasSent)
{
    // Per-byte timeout 10 ms and constant 50 ms: for 10 bytes the write may take 10*10+50 = 150
    // ms, and it ends with Success and fewer than 10 bytes written.
    ASSERT_EQ(Success, device.setWriteTimeouts(10, 50));
    std::size_t written = 99;
    const auto start = SteadyClock::now();
    EXPECT_EQ(device.write("0123456789", 10, &written), Success);
    const long long elapsed = msSince(start);
    EXPECT_GE(elapsed, 10 * 10 + 50);
    EXPECT_LT(elapsed, 2000);
    EXPECT_LT(written, 10u);
}

TEST_F(SerialWriteTimeoutTest, ShorterCallerTimeOutCancelsWith1460AndCountZero)
{
    ASSERT_EQ(Success, device.setWriteTimeouts(100, 100));
    std::size_t written = 99;
    const auto start = SteadyClock::now();
    // The caller's 40 ms is shorter than the device's 10*100+100 = 1100 ms budget, so the write is
    // cancelled with ErrorTimeout and a count of 0, not a partial count.
    EXPECT_EQ(device.write("0123456789", 10, &written, 40), ErrorTimeout);
    const long long elapsed = msSince(start);
    EXPECT_GE(elapsed, 40);
    EXPECT_LT(elapsed, 10 * 100 + 100);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(device.lastError(), ErrorTimeout);
}

TEST_F(SerialWriteTimeoutTest, WriteGoesThroughOnceTheFarEndReads)
{
    // The budget is 10*10+2000 = 2100 ms; the far end starts draining after 30 ms, which frees
    // room, so all 10 bytes go out.
    ASSERT_EQ(Success, device.setWriteTimeouts(10, 2000));
    std::thread farEnd([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        while (pty.drain() > 0) {}
    });
    std::size_t written = 0;
    EXPECT_EQ(device.write("0123456789", 10, &written), Success);
    farEnd.join();
    EXPECT_EQ(written, 10u);
}

TEST_F(SerialDeviceTest, SetupReachesTheLineAndLeavesHandshaking)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setupHandshaking(HandshakeHardware), Success);
    // setup changes speed and stop bits but must keep the hardware handshaking chosen before it;
    // the start and stop characters are the usual XON (0x11) and XOFF (0x13).
    ASSERT_EQ(device.setup(57600, 8, ParityNone, StopBitsTwo), Success);
    termios t = slaveSettings();
    EXPECT_EQ(::cfgetospeed(&t), B57600);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    EXPECT_EQ(device.getBaudRate(), 57600u);
    EXPECT_EQ(device.getStopBits(), StopBitsTwo);
    EXPECT_EQ(device.getHandshaking(), HandshakeHardware);

    // Going back to one stop bit clears CSTOPB again.
    ASSERT_EQ(device.setup(9600, 8, ParityNone, StopBitsOne), Success);
    t = slaveSettings();
    EXPECT_EQ(::cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

TEST_F(SerialDeviceTest, RefusedSetupChangesNothing)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setup(57600, 8, ParityNone, StopBitsOne), Success);
    const termios before = slaveSettings();
    // An unsupported speed and parity value 7 both give EINVAL; memcmp of the whole termios shows
    // that no field changed.
    EXPECT_EQ(device.setup(12345, 8, ParityNone, StopBitsOne), static_cast<std::uint32_t>(EINVAL));
    EXPECT_EQ(device.setup(57600, 8, 7, StopBitsOne), static_cast<std::uint32_t>(EINVAL));
    const termios after = slaveSettings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

TEST_F(SerialDeviceTest, HandshakingModeThreeGivesInvalidArgumentAndChangesNothing)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setupHandshaking(HandshakeHardware), Success);
    const termios before = slaveSettings();
    // A refused mode keeps hardware handshaking both on the line and in the reported value.
    EXPECT_EQ(device.setupHandshaking(3), ErrorInvalidArgument);
    EXPECT_EQ(device.lastError(), ErrorInvalidArgument);
    const termios after = slaveSettings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(device.getHandshaking(), HandshakeHardware);
}

TEST_F(SerialDeviceTest, HandshakingModesReachTheLine)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    for (int mode : {HandshakeHardware, HandshakeSoftware, HandshakeNone}) {
        ASSERT_EQ(device.setupHandshaking(mode), Success) << "mode " << mode;
        const termios t = slaveSettings();
        // Only the hardware mode sets CRTSCTS and only the software mode sets IXOFF; IXON stays
        // off in every mode, so incoming XON/XOFF never stop output.
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, mode == HandshakeHardware) << "mode " << mode;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, mode == HandshakeSoftware) << "mode " << mode;
        EXPECT_EQ(t.c_iflag & IXON, 0u) << "mode " << mode;
        EXPECT_EQ(device.getHandshaking(), mode);
    }
}

// In software handshaking XON and XOFF from the radio are data for the reader;
// they must neither vanish nor stop our output.
TEST_F(SerialDeviceTest, SoftwareHandshakingPassesXonXoffThroughAsData)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setupHandshaking(HandshakeSoftware), Success);
    // The literal is split so each hex escape ends before the next letter, since "\x13a" would be
    // read as one escape; the data is XOFF, 'a', XON, 'b', four bytes.
    pty.send("\x13"
             "a\x11"
             "b");
    EXPECT_TRUE(pty.waitPendingOnSlave(4, 2000));
    EXPECT_EQ(readAll(16), "\x13"
                           "a\x11"
                           "b");
    // Output still goes through after the XOFF came in, because IXON is off.
    EXPECT_EQ(device.write("out", nullptr, 1000), Success);
    EXPECT_EQ(pty.receive(3, 2000), "out");
}

TEST_F(SerialDeviceTest, EventCharAndMask)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    // Passing false stores the character but keeps the mask; passing true adds EventEventChar;
    // setMask replaces the whole mask, so EventEventChar | EventLineError reads back as 0x82.
    ASSERT_EQ(device.setEventChar('\r', false), Success);
    EXPECT_EQ(device.getEventChar(), '\r');
    EXPECT_EQ(device.getEventMask(), DefaultEventMask);
    ASSERT_EQ(device.setEventChar('\r', true), Success);
    EXPECT_EQ(device.getEventMask(), DefaultEventMask | EventEventChar);
    ASSERT_EQ(device.setMask(EventEventChar | EventLineError), Success);
    EXPECT_EQ(device.getEventMask(), 0x82u);
}

TEST_F(SerialDeviceTest, WaitEventReportsTheEventCharacterOnly)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setEventChar('\r', false), Success);
    ASSERT_EQ(device.setMask(EventEventChar | EventLineError), Success);
    EXPECT_EQ(device.takeEvents(), 0u);  // the new mask ended nothing yet

    pty.send("no end");
    // Text without the event character ends the wait by timeout and records no event.
    EXPECT_EQ(device.waitEvent(100), ErrorTimeout);
    EXPECT_EQ(device.takeEvents(), 0u);

    pty.send("\r");
    EXPECT_EQ(device.waitEvent(2000), Success);
    // takeEvents returns the collected events and clears them, so a second call gives 0; waiting
    // consumes no data, and all seven bytes are still readable.
    EXPECT_EQ(device.takeEvents(), EventEventChar);
    EXPECT_EQ(device.takeEvents(), 0u);
    EXPECT_EQ(readAll(64), "no end\r");
}

TEST_F(SerialDeviceTest, CloseRestoresTheLineAsFound)
{
    // The settings are taken before open, so the comparison shows that close puts back the four
    // flag words exactly as they were found.
    const termios before = slaveSettings();
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(device.setupHandshaking(HandshakeHardware), Success);
    EXPECT_EQ(device.close(), Success);
    EXPECT_FALSE(device.isOpen());
    const termios after = slaveSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(device.close(), Success);  // closing twice is harmless
}

TEST_F(SerialDeviceTest, FarEndGoneMakesEveryTransferFail)
{
    ASSERT_EQ(device.open(pty.slavePath()), Success);
    ASSERT_EQ(Success, device.setWriteTimeouts(10, 10));
    // Closing the master makes the slave's far end disappear while the device stays open.
    pty.closeMaster();

    char buffer[8];
    std::size_t count = 99;
    const std::uint32_t readResult = device.read(buffer, sizeof buffer, &count);
    EXPECT_NE(readResult, Success);
    // The failure must come from the line, not from a closed handle, and the count is still reset
    // to 0.
    EXPECT_NE(readResult, ErrorInvalidHandle);
    EXPECT_EQ(count, 0u);
    EXPECT_NE(device.write("x", &count), Success);
    EXPECT_NE(device.waitEvent(1000), Success);
    // Failed transfers do not close the object; it stays open until close is called.
    EXPECT_TRUE(device.isOpen());
    EXPECT_EQ(device.close(), Success);
    EXPECT_FALSE(device.isOpen());
}

}  // namespace

namespace {

// An adapter that leaves the system: its descriptor reads end of file (0
// bytes) and polls as hung up, as the read end of a pipe does whose writer is
// gone. Both count as the line's failure, not as "nothing yet".
TEST(UnpluggedDevice, EndOfFileReadsAsEioAndPollsAsFailed)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0) << std::strerror(errno);
    posix::Fd reader(ends[0]);
    posix::Fd writer(ends[1]);
    // Non-blocking, so a read on the connected but empty pipe returns at once, which readNow
    // reports as 0 bytes with error 0.
    ASSERT_EQ(::fcntl(reader.get(), F_SETFL, O_NONBLOCK), 0);

    std::uint8_t buffer[8];
    // Still connected and quiet: nothing yet, no failure.
    posix::ReadOutcome quiet = posix::readNow(reader.get(), buffer, sizeof buffer);
    EXPECT_EQ(quiet.bytes, 0u);
    EXPECT_EQ(quiet.error, 0);

    ASSERT_EQ(::write(writer.get(), "ok\r", 3), 3);
    // The reads below expect end of file after this reset, so it must give up the write end here.
    writer.reset();
    // What came before the end is read first ...
    const posix::ReadOutcome last = posix::readNow(reader.get(), buffer, sizeof buffer);
    EXPECT_EQ(last.bytes, 3u);
    EXPECT_EQ(last.error, 0);
    // ... then the end reads as EIO, and the wait reports the failure at once.
    const posix::ReadOutcome gone = posix::readNow(reader.get(), buffer, sizeof buffer);
    EXPECT_EQ(gone.bytes, 0u);
    EXPECT_EQ(gone.error, EIO);
    const auto start = SteadyClock::now();
    const posix::InputReadiness ready =
        posix::waitForInput(reader.get(), true, -1, -1, posix::deadlineForTimeout(2000));
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(ready.timedOut);
    EXPECT_TRUE(ready.deviceFailed);
}

}  // namespace
