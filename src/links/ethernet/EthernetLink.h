#pragma once
// The UDP link to the radio: one IPv4 datagram socket, bound to the
// configured port on every local address and addressed to the radio at the
// same port number. Each packet goes out as one datagram led by the
// passcode (EthernetDatagram.h); each datagram that comes back is one reply.
//
// Thread contract: every operation, and both handlers, run on the main
// thread. Readability comes from the EventLoop's fd watch, registered at
// create() and removed at close() (the loop must outlive the link).
//
// Receive path: on every readable notice the link reads the datagrams that
// are queued, at most MaxReplyBytes each, and calls the datagram handler once
// per non-empty datagram, in arrival order, with a zero byte behind the bytes
// (the bytes live only for the call). Empty datagrams deliver nothing. A
// receive failure other than would-block ends the notice and goes to the
// error handler with its errno; this includes a datagram longer than
// MaxReplyBytes (EMSGSIZE, the datagram is dropped) and ECONNREFUSED, which
// Linux reports on a connected socket after an ICMP port unreachable. Either
// handler may close or re-create the link; the notice then stops reading.
//
// Errors are errno values, available through lastError() after a failed
// call; without a socket, operations fail with ENOTSOCK.

#include "eventloop/EventLoop.h"
#include "links/ethernet/EthernetDatagram.h"

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <string>

namespace orvane {

enum class PacketSend {
    Sent,     // the whole datagram was handed to the socket layer
    TooLong,  // more than MaxPacketBytes: nothing sent, nothing written past the buffer
    Failed,   // the send failed (or count was negative); lastError() says why
};

class EthernetLink {
public:
    using DatagramHandler = std::function<void(const std::uint8_t* bytes, int count)>;
    using ErrorHandler = std::function<void(int errorNumber)>;

    EthernetLink(EventLoop& loop, DatagramHandler onDatagram, ErrorHandler onReceiveError);
    ~EthernetLink();
    EthernetLink(const EthernetLink&) = delete;
    EthernetLink& operator=(const EthernetLink&) = delete;

    // Creates a non-blocking UDP socket bound to localPort (0 to 65535; 0
    // lets the system choose) on 0.0.0.0 and starts watching it. A socket
    // that already exists is closed first. On failure no socket remains.
    [[nodiscard]] bool create(int localPort);
    // Sockets created from now on share their local port with other sockets
    // of this user that share it too (SO_REUSEPORT); each must be connected
    // to a different radio before the radios talk.
    void shareLocalPort(bool share) { shareLocalPort_ = share; }

    // Sets the destination and, with it, the only source whose datagrams are
    // delivered. `address` is a dotted IPv4 address, else a host name whose
    // first IPv4 address is taken (RadioAddress.h, resolveSingleHost). An
    // unresolvable name, an address many hosts answer from (broadcast,
    // multicast), the wildcard address or a port outside 0 to 65535 fails
    // with EINVAL, a refused connect with its errno. Any failure closes the
    // socket: a socket without a destination would take datagrams from
    // anyone, and no earlier radio keeps getting packets. Whether the
    // address is this machine is the radio link's rule (resolveRadioAddress).
    [[nodiscard]] bool connect(const std::string& address, int port);
    // connect to an address already resolved and judged (RadioAddress.h),
    // in host byte order; `text` is the address as given, for the reasons.
    [[nodiscard]] bool connectTo(std::uint32_t address, const std::string& text, int port);

    // Sends one datagram; returns the bytes sent, or -1. Waits briefly for
    // room when the socket's send buffer is full.
    [[nodiscard]] int send(const std::uint8_t* bytes, int length);

    // Reads one queued datagram of at most `capacity` bytes and returns its
    // length (0 for an empty datagram), or -1. Never waits: with nothing
    // queued it fails with EAGAIN. A longer datagram is dropped and fails
    // with EMSGSIZE. Datagrams from anyone but the destination (also those
    // queued before it was set) are dropped unread.
    [[nodiscard]] int receive(std::uint8_t* buffer, int capacity);

    // Frames the packet behind the passcode and sends it as one datagram.
    [[nodiscard]] PacketSend sendPacket(int passcode, const std::uint8_t* bytes, int count);

    // Stops watching, closes the socket and forgets it; nothing without a socket.
    void close();

    [[nodiscard]] bool hasSocket() const { return fd_ >= 0; }
    // errno of the last failed operation; 0 before any failure.
    [[nodiscard]] int lastError() const { return lastError_; }
    // Why the last create or connect failed, in the system's words and with
    // what to do (SocketReasons.h), one line without a line end; empty after
    // one succeeded.
    [[nodiscard]] const std::string& problem() const { return problem_; }
    // Why a send or a receive failed with error, naming the destination as
    // given to connect, one line without a line end (SocketReasons.h).
    [[nodiscard]] std::string failureText(int error) const;
    // The local port the socket is bound to, or -1 without a socket.
    [[nodiscard]] int localPort() const;

private:
    void onReadable();
    // Closes the socket and keeps why; always false.
    bool refuseDestination(int error, std::string problem);

    EventLoop& loop_;
    DatagramHandler onDatagram_;
    ErrorHandler onReceiveError_;
    int fd_ = -1;
    int lastError_ = 0;
    std::string problem_;
    // The destination as the socket layer holds it; sin_family is AF_UNSPEC
    // while there is none.
    sockaddr_in peer_{};
    std::string destination_;  // the address as given to connect
    int destinationPort_ = -1;
    // Changes whenever the socket is closed or replaced, so that a notice
    // whose handler did either stops reading.
    std::uint64_t generation_ = 0;
    bool shareLocalPort_ = false;
};

}  // namespace orvane
