#pragma once
// Texts of the radio link, in one place.

namespace orvane::texts {

inline constexpr const char* UsingSerialColon = "Using Serial Interface: ";
inline constexpr const char* UsingSerial = "Using Serial Interface \r\n";
inline constexpr const char* UsingEthernet = "Using Ethernet Interface \r\n";
inline constexpr const char* PortNotAvailable = "That PORT is not available ";
inline constexpr const char* PortNotAvailableCaption = "I CAN'T";
inline constexpr const char* SocketCreateError = "Socket Create returned error code %d";
inline constexpr const char* SocketError = "Windows Socket Error occurred";
inline constexpr const char* LinkSource = "ethernet link";
inline constexpr const char* SocketErrorTrace = "receive failed, error %d";
inline constexpr const char* PacketTooLongLog = " A packet of %d bytes is longer than a datagram can carry (%d); it was not sent\r\n";
inline constexpr const char* PacketTooLongTrace = "packet of %d bytes not sent: longer than %d";

}  // namespace orvane::texts
