#pragma once
// Texts of the radio link, in one place.

#include <fmt/printf.h>

#include <cstdio>
#include <string>

namespace orvane::texts {

// One of the texts below with its blanks filled in, printf style.
template <typename... Args>
[[nodiscard]] std::string filledIn(const char* format, Args... args)
{
    return fmt::sprintf(format, args...);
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
inline constexpr const char* SendErrorTrace = "send failed, error %d";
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
inline constexpr const char* AddressThisMachine =
    "radio address %s: stands for this machine, not for a radio; give the radio's own address";
inline constexpr const char* AddressLoopback =
    "radio address %s: a loopback address, which stands for this machine, not for a radio (the run would "
    "take its own packets for the radio's answers); give the radio's own address";
inline constexpr const char* AddressOwn =
    "radio address %s: an address of this machine (interface %s), not of a radio (the run would take its "
    "own packets for the radio's answers); give the radio's own address";
// Another program holds the radio (RadioLock.h), or its lock could not be taken.
inline constexpr const char* RadioInUseBy =
    "radio address %s port %d: in use by %s: one program at a time may update or verify a radio; wait until "
    "it ends, or end it";
inline constexpr const char* AnotherProgramOfThisUser = "another program of this user";
inline constexpr const char* RadioLockNotTaken =
    "radio address %s port %d: the lock that keeps other programs from this radio could not be taken: %s";
inline constexpr const char* LockFolderNotFolder = "%s: not a folder, or a symbolic link: remove it";
inline constexpr const char* LockFolderNotOwn =
    "%s: belongs to %s, not to this user, who cannot trust it: ask the administrator to remove it";
inline constexpr const char* LockFolderOpen =
    "%s: others may change it (mode %03o), so a lock there keeps nobody out: make it private (chmod 700) or "
    "remove it";
inline constexpr const char* LockFileNotFile = "%s: not a regular file of this user: remove it";
inline constexpr const char* LockFileChanging =
    "%s: removed and made again each time it was locked; try again";
// A run-time failure of the socket (a send or a receive): shown in the log
// before the "Windows Socket Error occurred" box.
inline constexpr const char* LinkFailed = "radio address %s port %d: %s";

// What to do, after the system's words for a failure ("...: <words>; <advice>").
// The socket could not be made on the port:
inline constexpr const char* PortInUseBy =
    "in use by %s: end it, or choose another UDP port for the radio and in the settings";
inline constexpr const char* PortHeldUnseenUser =
    "held by a program of user %s that cannot be seen from here: end it, or choose another UDP port for "
    "the radio and in the settings";
inline constexpr const char* PortHeldUnseen =
    "the program that holds it cannot be seen from here: end it, or choose another UDP port for the radio "
    "and in the settings";
inline constexpr const char* ThisProgram = "this program";
inline constexpr const char* PortPrivileged =
    "ports below %d are kept for the administrator: choose a UDP port from %d to 65535 for the radio and in "
    "the settings";
inline constexpr const char* PortForbidden =
    "the system's security policy keeps this program from it: ask the administrator, or choose another UDP "
    "port for the radio and in the settings";
inline constexpr const char* TooManyFiles = "too many files are open: end some programs and try again";
inline constexpr const char* ShortOfMemory = "the system is short of memory: end some programs and try again";
inline constexpr const char* NoIpv4 = "this system has no IPv4 networking: ask the administrator";
inline constexpr const char* TryAgain = "try again; if it stays so, ask the administrator";
// The socket could not be addressed to the radio:
inline constexpr const char* NoRouteToNetwork =
    "this machine has no route to that network: check the network cable and settings, and the radio's "
    "address in the settings";
inline constexpr const char* RouteUnreachable =
    "this machine's routes mark it unreachable: check the radio's address in the settings, or ask the "
    "administrator";
inline constexpr const char* RouteForbidden =
    "a firewall rule or a route of this machine forbids it: ask the administrator, or check the radio's "
    "address in the settings";
inline constexpr const char* NoSourceAddress =
    "this machine has no address to send from: check its network settings";
inline constexpr const char* CheckAddress = "check the radio's address in the settings";
// The radio's name did not resolve:
inline constexpr const char* NameServerSilent =
    "the name server did not answer: check the network, or give the radio's dotted address";
// The name server gave no answer within the time the window waits (N s):
inline constexpr const char* AddressLookupTimedOut =
    "radio address %s: the name server did not answer within %s s: check the network, or give the radio's "
    "dotted address";
inline constexpr const char* CheckName = "check the radio's name in the settings, or give its dotted address";
// A send or a receive failed during the run:
inline constexpr const char* NothingListens =
    "nothing listens on the radio's port: check that the radio is on, that it is the radio at that address, "
    "and that its UDP port is %d";
inline constexpr const char* RadioUnreachable =
    "the radio cannot be reached on the network: check that it is on and connected, and its address in the "
    "settings";
inline constexpr const char* ReplyTooLong =
    "a reply of more than %d bytes came and was dropped; a radio's replies are far shorter: check that the "
    "address is the radio's";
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
// The serial port failed during the run; the run ends at once.
inline constexpr const char* SerialHungUp =
    "%s: the serial line hung up: the radio's cable or adapter was disconnected (%s); the run ends";
inline constexpr const char* SerialFailed = "%s: the serial port failed: %s; the run ends";

}  // namespace orvane::texts
