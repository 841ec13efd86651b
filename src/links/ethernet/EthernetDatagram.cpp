/*
 * Builds the UDP datagram for one radio packet in a fixed buffer: two passcode bytes, high first,
 * then the packet bytes copied unchanged.
 */
#include "links/ethernet/EthernetDatagram.h"

#include <cstring>

namespace orvane {

int frameDatagram(int passcode, const std::uint8_t* packet, int count, DatagramBuffer& out)
{
    if (count < 0 || count > MaxPacketBytes) return -1;
    // The high byte goes first, so passcode 0x1234 becomes 0x12, 0x34.
    out[0] = static_cast<std::uint8_t>((passcode >> 8) & 0xFF);
    out[1] = static_cast<std::uint8_t>(passcode & 0xFF);
    // An empty packet skips the copy, so `packet` may then be null.
    if (count > 0) std::memcpy(out.data() + PasscodeBytes, packet, static_cast<std::size_t>(count));
    return count + PasscodeBytes;
}

}  // namespace orvane
