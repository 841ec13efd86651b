#pragma once
// The termios side of the line codes: pure functions from the component's
// baud rate, data-bit, parity, stop-bit and handshaking codes to termios
// flags and back. No device is touched here, so every combination can be
// checked without hardware (a pseudo-terminal keeps only some of the flags).

#include <cstdint>
#include <termios.h>

namespace orvane::serial {

// Sets speed, character size, parity (mark and space through CMSPAR), input
// parity checking exactly when parity is not none, stop bits, and the XON and
// XOFF characters; leaves the handshaking flags alone. Returns 0, or EINVAL
// with the termios untouched when a code or the baud rate is not supported.
// One and a half stop bits exist only with 5 data bits (where the UART turns
// CSTOPB into 1.5), so 1.5 with more data bits and 2 with 5 data bits are refused.
[[nodiscard]] int applyLineSettings(termios& t, std::uint32_t baudRate, int dataBits, int parity,
                                    int stopBits);

// What a handshaking mode wants of the DTR and RTS lines; applied separately
// through the modem-control calls.
struct ModemLines {
    bool dtr = false;
    bool rts = false;
};

// Sets the flow-control flags of a handshaking mode and says what the modem
// lines should be. Returns false, with the termios untouched, for a mode
// other than none, hardware or software. In software mode only the input
// side is flow-controlled (IXOFF): XON and XOFF from the other end reach the
// reader as data instead of pausing our output.
[[nodiscard]] bool applyHandshaking(termios& t, int mode, ModemLines& lines);

// Queries of the current settings, in the codes above. A speed without a
// baud number gives 0.
[[nodiscard]] std::uint32_t baudRateOf(const termios& t);
[[nodiscard]] int dataBitsOf(const termios& t);
[[nodiscard]] int parityOf(const termios& t);
[[nodiscard]] int stopBitsOf(const termios& t);
[[nodiscard]] int handshakingOf(const termios& t);

// The driver's running error counters (TIOCGICOUNT).
struct LineCounters {
    int frame = 0;
    int overrun = 0;
    int parity = 0;
    int brk = 0;
    int bufferOverrun = 0;
};

struct LineErrorReport {
    std::uint32_t events = 0;  // EventLineError and/or EventBreak
    std::uint32_t errors = 0;  // LineError* flags
};

// What happened on the line between two readings of the counters.
[[nodiscard]] LineErrorReport lineErrorsBetween(const LineCounters& before, const LineCounters& after);

}  // namespace orvane::serial
