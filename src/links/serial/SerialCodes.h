#pragma once
// Result codes, event bits and line codes of the serial-port component.
// The numbers are those the rest of the system already speaks; any other
// failure is passed through as the errno value of the system call that failed.

#include <cstdint>

namespace orvane::serial {

// Result codes.
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t ErrorInvalidHandle = 6;          // no open device
inline constexpr std::uint32_t ErrorAlreadyInitialized = 1247;  // open on an open object
inline constexpr std::uint32_t ErrorTimeout = 1460;  // a transfer ran out of time and was cancelled
inline constexpr std::uint32_t ErrorInvalidArgument =
    0x80070057;  // unknown handshaking or read time-out mode

// Time-out value meaning "no limit" for read, write and waitEvent.
inline constexpr std::uint32_t NoTimeout = 0xFFFFFFFF;

// Event bits.
inline constexpr std::uint32_t EventCharReceived = 0x0001;  // a character was received
inline constexpr std::uint32_t EventEventChar = 0x0002;     // the event character was received
inline constexpr std::uint32_t EventBreak = 0x0040;         // a break was detected
inline constexpr std::uint32_t EventLineError = 0x0080;     // framing, overrun or parity error
// The device failed while open (the far end hung up, the adapter was
// unplugged): the listener's last notification, whatever the mask.
inline constexpr std::uint32_t EventDeviceFailed = 0x8000;

// The mask every open starts with: character received, break, line error.
inline constexpr std::uint32_t DefaultEventMask = EventCharReceived | EventBreak | EventLineError;

// Line-error flags carried with a notification (high 16 bits of its first parameter).
inline constexpr std::uint32_t LineErrorInputOverflow = 0x0001;  // the driver's input buffer overflowed
inline constexpr std::uint32_t LineErrorOverrun = 0x0002;        // the UART lost characters
inline constexpr std::uint32_t LineErrorParity = 0x0004;
inline constexpr std::uint32_t LineErrorFraming = 0x0008;
inline constexpr std::uint32_t LineErrorBreak = 0x0010;

// Parity codes.
inline constexpr int ParityNone = 0;
inline constexpr int ParityOdd = 1;
inline constexpr int ParityEven = 2;
inline constexpr int ParityMark = 3;
inline constexpr int ParitySpace = 4;

// Stop-bit codes.
inline constexpr int StopBitsOne = 0;
inline constexpr int StopBitsOneAndHalf = 1;
inline constexpr int StopBitsTwo = 2;

// Handshaking modes.
inline constexpr int HandshakeNone = 0;
inline constexpr int HandshakeHardware = 1;
inline constexpr int HandshakeSoftware = 2;

// Read time-out modes.
inline constexpr int ReadNonBlocking = 0;  // a read returns at once with what has arrived
inline constexpr int ReadBlocking = 1;     // a read returns when the requested count has arrived

// The flow-control characters of software handshaking.
inline constexpr unsigned char XonChar = 0x11;
inline constexpr unsigned char XoffChar = 0x13;

}  // namespace orvane::serial
