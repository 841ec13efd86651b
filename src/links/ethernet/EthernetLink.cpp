#include "links/ethernet/EthernetLink.h"

#include "links/LinkTexts.h"
#include "links/ethernet/RadioAddress.h"
#include "links/ethernet/SocketReasons.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane {

namespace {

// A flood of datagrams must not keep the main thread in one notice; what is
// left raises the next notice (the watch is level-triggered).
constexpr int MaxDatagramsPerNotice = 64;
// How long send waits for room in a full socket send buffer.
constexpr int SendRoomWaitMs = 1000;

bool validPort(int port) { return port >= 0 && port <= 65535; }

sockaddr_in ipv4Address(in_addr address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr = address;
    return sa;
}

}  // namespace

EthernetLink::EthernetLink(EventLoop& loop, DatagramHandler onDatagram, ErrorHandler onReceiveError)
    : loop_(loop), onDatagram_(std::move(onDatagram)), onReceiveError_(std::move(onReceiveError))
{
}

EthernetLink::~EthernetLink() { close(); }

bool EthernetLink::create(int localPort)
{
    close();
    problem_.clear();
    if (!validPort(localPort)) {
        lastError_ = EINVAL;
        problem_ = texts::filledIn(texts::UdpPortOutOfRange, localPort);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        lastError_ = errno;
        problem_ = socketNotMadeText(localPort, lastError_);
        return false;
    }
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    const sockaddr_in local = ipv4Address(any, localPort);
    const int on = 1;
    if (shareLocalPort_ && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
        lastError_ = errno;
        ::close(fd);
        problem_ = socketNotMadeText(localPort, lastError_);
        return false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        lastError_ = errno;
        // Closed first, so that the search for the port's holders does not find this socket.
        ::close(fd);
        problem_ = socketNotMadeText(localPort, lastError_);
        return false;
    }
    fd_ = fd;
    peer_ = sockaddr_in{};
    ++generation_;
    loop_.watchReadable(fd_, [this] { onReadable(); });
    return true;
}

bool EthernetLink::connect(const std::string& address, int port)
{
    problem_.clear();
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        problem_ = addressNotReachedText(address, port, lastError_);
        return false;
    }
    if (!validPort(port)) return refuseDestination(EINVAL, texts::filledIn(texts::UdpPortOutOfRange, port));
    const RadioAddress host = resolveSingleHost(address, localSubnets());
    if (!host.problem.empty()) return refuseDestination(EINVAL, host.problem);
    return connectTo(host.address, address, port);
}

bool EthernetLink::connectTo(std::uint32_t address, const std::string& text, int port)
{
    problem_.clear();
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        problem_ = addressNotReachedText(text, port, lastError_);
        return false;
    }
    if (!validPort(port)) return refuseDestination(EINVAL, texts::filledIn(texts::UdpPortOutOfRange, port));
    in_addr resolved{};
    resolved.s_addr = htonl(address);
    const sockaddr_in remote = ipv4Address(resolved, port);
    socklen_t size = sizeof peer_;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0 ||
        ::getpeername(fd_, reinterpret_cast<sockaddr*>(&peer_), &size) != 0) {
        const int error = errno;
        return refuseDestination(error, addressNotReachedText(text, port, error));
    }
    destination_ = text;
    destinationPort_ = port;
    return true;
}

bool EthernetLink::refuseDestination(int error, std::string problem)
{
    // No socket is left without a destination: it would take anyone's
    // datagrams, or go on sending to the previous radio.
    close();
    lastError_ = error;
    problem_ = std::move(problem);
    return false;
}

int EthernetLink::send(const std::uint8_t* bytes, int length)
{
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        return -1;
    }
    if (length < 0) {
        lastError_ = EINVAL;
        return -1;
    }
    bool waited = false;
    for (;;) {
        const ssize_t n = ::send(fd_, bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
            // The socket is non-blocking for the receive path; a send still
            // waits, boundedly, for the socket layer to take the datagram.
            pollfd p{fd_, POLLOUT, 0};
            waited = true;
            if (::poll(&p, 1, SendRoomWaitMs) > 0) continue;
            errno = EAGAIN;
        }
        lastError_ = errno;
        return -1;
    }
}

int EthernetLink::receive(std::uint8_t* buffer, int capacity)
{
    if (fd_ < 0) {
        lastError_ = ENOTSOCK;
        return -1;
    }
    if (capacity < 0) {
        lastError_ = EINVAL;
        return -1;
    }
    for (int dropped = 0;;) {
        // MSG_TRUNC makes the kernel report the datagram's full length, so a
        // datagram longer than the buffer is noticed instead of cut short.
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer, static_cast<std::size_t>(capacity), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            lastError_ = errno;
            return -1;
        }
        // The socket layer filters once the destination is set; what came
        // before it, or without one, is not the radio's.
        if (peer_.sin_family != AF_INET || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != peer_.sin_addr.s_addr || from.sin_port != peer_.sin_port) {
            // A flood of them must not hold the caller here.
            if (++dropped < MaxDatagramsPerNotice) continue;
            lastError_ = EAGAIN;
            return -1;
        }
        if (n > capacity) {
            lastError_ = EMSGSIZE;
            return -1;
        }
        return static_cast<int>(n);
    }
}

PacketSend EthernetLink::sendPacket(int passcode, const std::uint8_t* bytes, int count)
{
    DatagramBuffer datagram;
    const int length = frameDatagram(passcode, bytes, count, datagram);
    if (length < 0) {
        lastError_ = count > MaxPacketBytes ? EMSGSIZE : EINVAL;
        return count > MaxPacketBytes ? PacketSend::TooLong : PacketSend::Failed;
    }
    return send(datagram.data(), length) == length ? PacketSend::Sent : PacketSend::Failed;
}

void EthernetLink::close()
{
    if (fd_ < 0) return;
    loop_.unwatch(fd_);
    ::close(fd_);
    fd_ = -1;
    peer_ = sockaddr_in{};
    destination_.clear();
    destinationPort_ = -1;
    ++generation_;
}

std::string EthernetLink::failureText(int error) const
{
    return linkFailedText(destination_, destinationPort_, error);
}

int EthernetLink::localPort() const
{
    if (fd_ < 0) return -1;
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return -1;
    return ntohs(local.sin_port);
}

void EthernetLink::onReadable()
{
    const std::uint64_t generation = generation_;
    // Room for the largest reply and the zero byte behind it. Each notice
    // has its own buffer: a handler that opens a modal box runs nested
    // notices while its own bytes are still in use.
    std::array<std::uint8_t, MaxReplyBytes + 1> buffer;
    for (int i = 0; i < MaxDatagramsPerNotice; ++i) {
        const int n = receive(buffer.data(), MaxReplyBytes);
        if (n < 0) {
            if (lastError_ != EAGAIN && lastError_ != EWOULDBLOCK && onReceiveError_)
                onReceiveError_(lastError_);
            return;
        }
        if (n > 0) {
            buffer[static_cast<std::size_t>(n)] = 0;
            if (onDatagram_) onDatagram_(buffer.data(), n);
        }
        if (generation != generation_) return;
    }
}

}  // namespace orvane
