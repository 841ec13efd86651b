#pragma once
// The datagram that carries one packet to the radio: the passcode's high
// byte, its low byte, then the packet exactly as the serial line would carry
// it. There is no length field or checksum; the UDP length delimits the
// packet and the protocol's own echoes and retries cover loss.

#include <array>
#include <cstdint>

namespace orvane {

inline constexpr int DatagramBufferSize = 1024;
inline constexpr int PasscodeBytes = 2;
inline constexpr int MaxPacketBytes = DatagramBufferSize - PasscodeBytes;  // 1022
// The largest reply datagram taken whole; a longer one is a receive failure.
inline constexpr int MaxReplyBytes = 4096;

using DatagramBuffer = std::array<std::uint8_t, DatagramBufferSize>;

// Writes the datagram for `count` packet bytes into `out` and returns its
// length, count + 2. Only the low 16 bits of `passcode` are used. A count
// below 0 or above MaxPacketBytes returns -1 and leaves `out` untouched, so
// nothing is ever written past the buffer.
[[nodiscard]] int frameDatagram(int passcode, const std::uint8_t* packet, int count, DatagramBuffer& out);

}  // namespace orvane
