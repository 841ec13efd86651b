// The pure parts of the serial component: port names to device paths, the
// registered message number, and the line codes as termios flags.

#include "links/serial/LineSettings.h"
#include "links/serial/RegisteredMessage.h"
#include "links/serial/SerialCodes.h"
#include "links/serial/SerialDevicePath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;
using namespace orvane::serial;

namespace {

// Pairs a port name with the device path serialDevicePath must return for it; an empty expected
// string means the name is refused.
struct PathCase {
    const char* name;
    const char* expected;
};

class SerialDevicePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SerialDevicePathTest, MapsPortNames)
{
    EXPECT_EQ(serialDevicePath(GetParam().name), GetParam().expected) << "port name " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Names, SerialDevicePathTest,
                         ::testing::Values(PathCase{"COM1", "/dev/ttyS0"}, PathCase{"COM3", "/dev/ttyS2"},
                                           PathCase{"com15", "/dev/ttyS14"}, PathCase{"CoM10", "/dev/ttyS9"},
                                           PathCase{"\\\\.\\COM3", "/dev/ttyS2"},
                                           PathCase{"/dev/ttyUSB0", "/dev/ttyUSB0"},
                                           PathCase{"/dev/serial/by-id/usb-x", "/dev/serial/by-id/usb-x"},
                                           PathCase{"/dev/pts/7", "/dev/pts/7"}, PathCase{"COM0", ""},
                                           PathCase{"COM", ""}, PathCase{"COMx", ""}, PathCase{"COM3x", ""},
                                           PathCase{"COM03", ""}, PathCase{"COM-1", ""}, PathCase{"", ""},
                                           PathCase{"LPT1", ""}, PathCase{"ttyS0", ""}));

// Registered numbers start at 0xC000. The name is matched without regard to case, different names
// get different numbers, and defaultComMessage returns the number registered for the default name.
TEST(RegisteredMessage, SameNameSameNumberInAnyCaseAndFromAnyThread)
{
    const unsigned number = registerMessage("CSerialWnd_DefaultComMsg");
    EXPECT_GE(number, 0xC000u);
    EXPECT_EQ(defaultComMessage(), number);
    EXPECT_EQ(registerMessage("cserialwnd_defaultcommsg"), number);

    const unsigned other = registerMessage("SomeOtherMessageName");
    EXPECT_GE(other, 0xC000u);
    EXPECT_NE(other, number);

    // Eight threads register the same new name at once; every thread must get one shared number,
    // and it must differ from both names registered above.
    std::vector<unsigned> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = registerMessage("RegisteredFromManyThreads"); });
    }
    for (auto& t : threads) t.join();
    for (unsigned n : seen) EXPECT_EQ(n, seen[0]);
    EXPECT_NE(seen[0], number);
    EXPECT_NE(seen[0], other);
}

// Raw mode at 9600 baud, the common starting point that each line-settings case then overwrites.
termios plainSettings()
{
    termios t{};
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    return t;
}

// One accepted combination of codes, with the speed constant and the control flags it must
// produce. Each field must also be read back unchanged by the matching accessor.
struct LineCase {
    std::uint32_t baud;
    int dataBits;
    int parity;
    int stopBits;
    speed_t speed;
    tcflag_t cflagSet;   // flags that must be set (within the watched ones)
    bool parityChecked;  // INPCK
};

// Only these bits are compared, so other c_cflag bits left by cfmakeraw or set by the code under
// test do not affect the result.
constexpr tcflag_t Watched = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

class LineSettingsTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineSettingsTest, CodesBecomeTermiosFlagsAndReadBack)
{
    const LineCase& c = GetParam();
    termios t = plainSettings();
    // Line settings must not clear the flow-control flag, since handshaking is applied separately.
    t.c_cflag |= CRTSCTS;  // handshaking must survive
    ASSERT_EQ(applyLineSettings(t, c.baud, c.dataBits, c.parity, c.stopBits), 0);
    EXPECT_EQ(::cfgetospeed(&t), c.speed);
    EXPECT_EQ(::cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & Watched, c.cflagSet);
    EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parityChecked);
    EXPECT_NE(t.c_cflag & CRTSCTS, 0u);
    // The start and stop characters are expected to be the usual XON/XOFF characters after the
    // settings are applied.
    EXPECT_EQ(t.c_cc[VSTART], 0x11);
    EXPECT_EQ(t.c_cc[VSTOP], 0x13);

    EXPECT_EQ(baudRateOf(t), c.baud);
    EXPECT_EQ(dataBitsOf(t), c.dataBits);
    EXPECT_EQ(parityOf(t), c.parity);
    EXPECT_EQ(stopBitsOf(t), c.stopBits);
}

// Mark parity is PARENB|PARODD|CMSPAR and space parity is PARENB|CMSPAR. One and a half stop bits
// with 5 data bits sets CSTOPB, yet still reads back as StopBitsOneAndHalf. Input parity checking
// is on only when parity is not None.
INSTANTIATE_TEST_SUITE_P(
    Codes, LineSettingsTest,
    ::testing::Values(
        LineCase{57600, 8, ParityNone, StopBitsOne, B57600, CS8, false},
        LineCase{9600, 7, ParityOdd, StopBitsOne, B9600, CS7 | PARENB | PARODD, true},
        LineCase{19200, 7, ParityEven, StopBitsTwo, B19200, CS7 | PARENB | CSTOPB, true},
        LineCase{115200, 8, ParityMark, StopBitsOne, B115200, CS8 | PARENB | PARODD | CMSPAR, true},
        LineCase{4800, 6, ParitySpace, StopBitsTwo, B4800, CS6 | PARENB | CMSPAR | CSTOPB, true},
        LineCase{1200, 5, ParityNone, StopBitsOneAndHalf, B1200, CS5 | CSTOPB, false}));

// Applying None after Mark must clear all three parity bits and INPCK, not only leave them
// untouched.
TEST(LineSettings, ParityNoneTurnsCheckingOffAgain)
{
    termios t = plainSettings();
    ASSERT_EQ(applyLineSettings(t, 9600, 8, ParityMark, StopBitsOne), 0);
    ASSERT_EQ(applyLineSettings(t, 9600, 8, ParityNone, StopBitsOne), 0);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
    EXPECT_EQ(t.c_iflag & INPCK, 0u);
}

struct BadLineCase {
    std::uint32_t baud;
    int dataBits;
    int parity;
    int stopBits;
};

class BadLineSettingsTest : public ::testing::TestWithParam<BadLineCase> {};

// A refused combination returns EINVAL and leaves the whole termios byte for byte as it was, so no
// field is half changed.
TEST_P(BadLineSettingsTest, AreRefusedWithoutChange)
{
    const BadLineCase& c = GetParam();
    termios t = plainSettings();
    const termios before = t;
    EXPECT_EQ(applyLineSettings(t, c.baud, c.dataBits, c.parity, c.stopBits), EINVAL);
    EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0);
}

// Covers a non-standard rate, a zero rate, data widths of 4 and 9, parity codes outside the range,
// and stop-bit codes the function refuses, including two paired with a particular data width.
INSTANTIATE_TEST_SUITE_P(Codes, BadLineSettingsTest,
                         ::testing::Values(BadLineCase{57601, 8, 0, 0}, BadLineCase{0, 8, 0, 0},
                                           BadLineCase{57600, 4, 0, 0}, BadLineCase{57600, 9, 0, 0},
                                           BadLineCase{57600, 8, 5, 0}, BadLineCase{57600, 8, -1, 0},
                                           BadLineCase{57600, 8, 0, 3}, BadLineCase{57600, 8, 0, 1},
                                           BadLineCase{57600, 5, 0, 2}));

struct HandshakeCase {
    int mode;
    bool crtscts;
    bool ixon;
    bool ixoff;
    bool dtrAndRts;
};

class HandshakingTest : public ::testing::TestWithParam<HandshakeCase> {};

// Each mode sets the flow flags and fills in ModemLines. IXANY is always cleared, and the mode
// must be read back by handshakingOf.
TEST_P(HandshakingTest, ModesSetFlowControlFlagsAndModemLines)
{
    const HandshakeCase& c = GetParam();
    // Start from the opposite of everything, so each flag is seen to move.
    termios t = plainSettings();
    t.c_cflag |= CRTSCTS;
    t.c_iflag |= IXON | IXOFF | IXANY;
    t.c_iflag |= INPCK;
    // The lines start opposite to the expected result, so the test can see that applyHandshaking
    // writes both of them.
    ModemLines lines{!c.dtrAndRts, !c.dtrAndRts};
    ASSERT_TRUE(applyHandshaking(t, c.mode, lines));
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff);
    EXPECT_EQ(t.c_iflag & IXANY, 0u);
    EXPECT_NE(t.c_iflag & INPCK, 0u);  // other line options stay
    EXPECT_EQ(lines.dtr, c.dtrAndRts);
    EXPECT_EQ(lines.rts, c.dtrAndRts);
    EXPECT_EQ(handshakingOf(t), c.mode);
}

// Hardware turns on CRTSCTS and raises DTR and RTS. Software sets IXOFF but not IXON. None clears
// all three flags and leaves both lines low.
INSTANTIATE_TEST_SUITE_P(Modes, HandshakingTest,
                         ::testing::Values(HandshakeCase{HandshakeNone, false, false, false, false},
                                           HandshakeCase{HandshakeHardware, true, false, false, true},
                                           HandshakeCase{HandshakeSoftware, false, false, true, false}));

TEST(Handshaking, UnknownModeChangesNothing)
{
    termios t = plainSettings();
    t.c_cflag |= CRTSCTS;
    const termios before = t;
    ModemLines lines{true, true};
    // Modes outside the three known codes return false and leave the termios exactly as it was.
    for (int mode : {-1, 3, 4}) {
        EXPECT_FALSE(applyHandshaking(t, mode, lines)) << "mode " << mode;
        EXPECT_EQ(std::memcmp(&t, &before, sizeof t), 0) << "mode " << mode;
    }
}

// lineErrorsBetween compares two counter snapshots. A framing, parity, overrun or buffer-overrun
// increase adds EventLineError along with the matching error flags, and several increases combine
// into one set of flags. A break increase gives EventBreak and LineErrorBreak instead, and equal
// snapshots give nothing.
TEST(LineErrors, CounterChangesBecomeEventsAndFlags)
{
    const LineCounters before{1, 2, 3, 4, 5};
    EXPECT_EQ(lineErrorsBetween(before, before).events, 0u);
    EXPECT_EQ(lineErrorsBetween(before, before).errors, 0u);

    LineCounters framing = before;
    ++framing.frame;
    EXPECT_EQ(lineErrorsBetween(before, framing).events, EventLineError);
    EXPECT_EQ(lineErrorsBetween(before, framing).errors, LineErrorFraming);

    LineCounters several = before;
    ++several.parity;
    ++several.overrun;
    ++several.bufferOverrun;
    EXPECT_EQ(lineErrorsBetween(before, several).events, EventLineError);
    EXPECT_EQ(lineErrorsBetween(before, several).errors,
              LineErrorParity | LineErrorOverrun | LineErrorInputOverflow);

    LineCounters brk = before;
    ++brk.brk;
    EXPECT_EQ(lineErrorsBetween(before, brk).events, EventBreak);
    EXPECT_EQ(lineErrorsBetween(before, brk).errors, LineErrorBreak);
}

}  // namespace
