#pragma once
// Texts of the radio link, in one place.

#include <cstdio>
#include <string>

namespace orvane::texts {

// One of the texts below with its blanks filled in, printf style.
template <typename... Args>
[[nodiscard]] std::string filledIn(const char* format, Args... args)
{
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

inline constexpr const char* UsingSerialColon = "Using Serial Interface: ";
inline constexpr const char* UsingSerial = "Using Serial Interface \r\n";
inline constexpr const char* UsingEthernet = "Using Ethernet Interface \r\n";
inline constexpr const char* PortNotAvailable = "That PORT is not available ";
inline constexpr const char* PortNotAvailableCaption = "I CAN'T";
inline constexpr const char* SocketCreateError = "Socket Create returned error code %d";
inline constexpr const char* SocketError = "Windows Socket Error occurred";
inline constexpr const char* LinkSource = "ethernet link";
inline constexpr const char* SocketErrorTrace = "receive failed, error %d";
inline constexpr const char* PacketTooLongLog =
    " A packet of %d bytes is longer than a datagram can carry (%d); it was not sent\r\n";
inline constexpr const char* PacketTooLongTrace = "packet of %d bytes not sent: longer than %d";

// Why a link could not be opened: one line each, without a line end, shown in
// the log pane and by the headless front end on standard error.
inline constexpr const char* AddressUnresolved = "radio address %s: the name does not resolve (%s)";
inline constexpr const char* AddressEmpty = "radio address is empty; give the radio's own address";
inline constexpr const char* AddressBroadcast =
    "radio address %s: a broadcast address, which any host can answer from; give the radio's own address";
inline constexpr const char* AddressSubnetBroadcast =
    "radio address %s: the broadcast address of the subnet of %s, which any host on it can answer from; "
    "give the radio's own address";
inline constexpr const char* AddressMulticast =
    "radio address %s: a multicast address, which any host can answer from; give the radio's own address";
inline constexpr const char* AddressNotReached = "radio address %s port %d: %s";
inline constexpr const char* UdpPortOutOfRange = "UDP port %d: outside 0 to 65535";
inline constexpr const char* PasscodeOutOfRange = "passcode %d: outside 0 to 65535";
inline constexpr const char* SocketNotMade = "UDP port %d: no socket could be made: %s";
inline constexpr const char* SerialNotOpened = "%s: could not be opened: %s";
inline constexpr const char* SerialNotSet = "%s: %s could not be set: %s";
// The serial settings a run applies, for SerialNotSet.
inline constexpr const char* LineSettingsStep =
    "the line settings (57600 baud, 8 data bits, no parity, one stop bit)";
inline constexpr const char* HandshakeStep = "hardware handshaking";
inline constexpr const char* WriteTimeoutsStep = "the write time-outs";
inline constexpr const char* EventCharStep = "the carriage return as event character";
inline constexpr const char* EventMaskStep = "the event mask";
inline constexpr const char* PurgeStep = "the purge of its buffers";

}  // namespace orvane::texts
