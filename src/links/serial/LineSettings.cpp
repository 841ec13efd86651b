/*
 * Translates between numeric serial settings and termios flags in both directions, and compares
 * two snapshots of line error counters. applyLineSettings and applyHandshaking write into a
 * termios that the caller passes in. The readers that end in Of map the same flags back through
 * BaudTable and the same CSIZE, parity and CSTOPB encodings, so a setting that was written reads
 * back as given. lineErrorsBetween turns counter differences into error and event bits.
 */
#include "links/serial/LineSettings.h"

#include "links/serial/SerialCodes.h"

#include <cerrno>
#include <iterator>

namespace orvane::serial {

namespace {

struct BaudEntry {
    std::uint32_t baud;
    speed_t speed;
};

// Only rates listed here are accepted or reported; the one table serves both directions.
constexpr BaudEntry BaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// An exact match is needed: 14400 is not listed, so it fails and applyLineSettings returns EINVAL.
bool speedFor(std::uint32_t baud, speed_t& speed)
{
    for (const BaudEntry& e : BaudTable) {
        if (e.baud == baud) {
            speed = e.speed;
            return true;
        }
    }
    return false;
}

bool sizeFlagFor(int dataBits, tcflag_t& flag)
{
    switch (dataBits) {
    case 5: flag = CS5; return true;
    case 6: flag = CS6; return true;
    case 7: flag = CS7; return true;
    case 8: flag = CS8; return true;
    default: return false;
    }
}

}  // namespace

int applyLineSettings(termios& t, std::uint32_t baudRate, int dataBits, int parity, int stopBits)
{
    speed_t speed{};
    tcflag_t size{};
    // Every argument is checked before anything changes, and the changes are made on a copy that
    // is committed only at the end, so an EINVAL leaves t as it was.
    if (!speedFor(baudRate, speed) || !sizeFlagFor(dataBits, size)) return EINVAL;
    // Parity and stop-bit codes are range-checked against their first and last names.
    if (parity < ParityNone || parity > ParitySpace) return EINVAL;
    if (stopBits < StopBitsOne || stopBits > StopBitsTwo) return EINVAL;
    // CSTOPB gives 1.5 stop bits with 5 data bits and 2 with more, so each
    // of the two codes fits only one side.
    if (stopBits == StopBitsOneAndHalf && dataBits != 5) return EINVAL;
    if (stopBits == StopBitsTwo && dataBits == 5) return EINVAL;

    termios n = t;
    if (::cfsetispeed(&n, speed) != 0 || ::cfsetospeed(&n, speed) != 0) return EINVAL;
    n.c_cflag = (n.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | size;

    // All three parity flags are cleared first, so that a change from odd to even, or from mark to
    // plain, leaves no bit behind.
    n.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    switch (parity) {
    case ParityOdd: n.c_cflag |= PARENB | PARODD; break;
    case ParityEven: n.c_cflag |= PARENB; break;
    // Mark and space both use CMSPAR, and PARODD picks mark; parityOf reads the same bits back.
    case ParityMark: n.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case ParitySpace: n.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (parity != ParityNone) {
        // Input parity checking is turned on only when a parity is set.
        n.c_iflag |= INPCK;
    } else {
        n.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }

    if (stopBits == StopBitsOne) {
        n.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    } else {
        // Both 1.5 and 2 stop bits set the same CSTOPB; the data size checked above decides which
        // of the two the line uses.
        n.c_cflag |= CSTOPB;
    }

    // The start and stop characters are set whatever the handshaking, so a later switch to
    // software flow finds them in place.
    n.c_cc[VSTART] = XonChar;
    n.c_cc[VSTOP] = XoffChar;
    t = n;
    return 0;
}

bool applyHandshaking(termios& t, int mode, ModemLines& lines)
{
    constexpr tcflag_t SoftwareFlow = IXON | IXOFF | IXANY;
    // The modem lines are reported true with hardware flow and false otherwise. An unknown mode
    // returns false and leaves both t and lines untouched.
    switch (mode) {
    case HandshakeNone:
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        t.c_iflag &= ~SoftwareFlow;
        lines = {false, false};
        return true;
    case HandshakeHardware:
        // With CRTSCTS the driver holds output while CTS is low and drives RTS
        // from the room in its input buffer.
        t.c_cflag |= CRTSCTS;
        t.c_iflag &= ~SoftwareFlow;
        lines = {true, true};
        return true;
    case HandshakeSoftware:
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        // Only IXOFF is set, so this side sends XOFF when its input fills. IXON and IXANY are
        // cleared, so XON and XOFF from the other side do not pause output.
        t.c_iflag = (t.c_iflag & ~SoftwareFlow) | IXOFF;
        t.c_cc[VSTART] = XonChar;
        t.c_cc[VSTOP] = XoffChar;
        lines = {false, false};
        return true;
    default: return false;
    }
}

std::uint32_t baudRateOf(const termios& t)
{
    // Only the output speed is read; a speed not in the table gives 0.
    const speed_t speed = ::cfgetospeed(&t);
    for (const BaudEntry& e : BaudTable) {
        if (e.speed == speed) return e.baud;
    }
    return 0;
}

int dataBitsOf(const termios& t)
{
    switch (t.c_cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    // CS8, or any size bits not matched above, reads as 8.
    default: return 8;
    }
}

int parityOf(const termios& t)
{
    if ((t.c_cflag & PARENB) == 0) return ParityNone;
    const bool odd = (t.c_cflag & PARODD) != 0;
    if ((t.c_cflag & CMSPAR) != 0) return odd ? ParityMark : ParitySpace;
    return odd ? ParityOdd : ParityEven;
}

int stopBitsOf(const termios& t)
{
    if ((t.c_cflag & CSTOPB) == 0) return StopBitsOne;
    // The inverse of the stop-bit rule: CSTOPB with 5 data bits reads as one and a half.
    return (t.c_cflag & CSIZE) == CS5 ? StopBitsOneAndHalf : StopBitsTwo;
}

int handshakingOf(const termios& t)
{
    if ((t.c_cflag & CRTSCTS) != 0) return HandshakeHardware;
    // Hardware flow wins when both kinds are set; IXON or IXOFF alone reads as software.
    if ((t.c_iflag & (IXON | IXOFF)) != 0) return HandshakeSoftware;
    return HandshakeNone;
}

LineErrorReport lineErrorsBetween(const LineCounters& before, const LineCounters& after)
{
    LineErrorReport report;
    // Any difference in a counter, not only a rise, sets its bit.
    if (after.frame != before.frame) report.errors |= LineErrorFraming;
    if (after.parity != before.parity) report.errors |= LineErrorParity;
    if (after.overrun != before.overrun) report.errors |= LineErrorOverrun;
    if (after.bufferOverrun != before.bufferOverrun) report.errors |= LineErrorInputOverflow;
    if (after.brk != before.brk) {
        report.errors |= LineErrorBreak;
        report.events |= EventBreak;
    }
    // EventLineError is raised only by errors other than break. With only brk changed, errors
    // holds LineErrorBreak and events holds only EventBreak.
    if ((report.errors & ~LineErrorBreak) != 0) report.events |= EventLineError;
    return report;
}

}  // namespace orvane::serial
