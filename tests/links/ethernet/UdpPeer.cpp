/*
 * A test-side IPv4 UDP endpoint. The constructor makes and binds a datagram socket and reads back
 * the bound port, so port 0 reports the port the system chose. Any failure stores errno in error_
 * and leaves the descriptor at -1, which makes ok() false. sendTo and receive share that one
 * descriptor. waitForQueuedDatagrams counts a socket's queue by peeking, without consuming
 * anything.
 */
#include "UdpPeer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvane::test {

namespace {

sockaddr_in makeAddress(const std::string& address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    return sa;
}

}  // namespace

UdpPeer::UdpPeer(const std::string& address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error_ = errno;
        return;
    }
    const sockaddr_in local = makeAddress(address, port);
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    // getsockname is what gives port_ its real value when port 0 asked the system to choose one.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        error_ = errno;
        ::close(fd);
        return;
    }
    // fd_ is stored only after both bind and getsockname succeed, so a failed constructor leaves
    // ok() false and the destructor closes nothing.
    fd_ = fd;
    port_ = ntohs(bound.sin_port);
}

UdpPeer::~UdpPeer()
{
    if (fd_ >= 0) ::close(fd_);
}

bool UdpPeer::sendTo(const std::string& address, int port, const std::string& bytes)
{
    const sockaddr_in remote = makeAddress(address, port);
    const ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
                               sizeof remote);
    if (n < 0) error_ = errno;
    // A short send returns false but leaves error_ as it was, since only a negative result carries
    // an errno.
    return n == static_cast<ssize_t>(bytes.size());
}

std::optional<UdpPeer::Datagram> UdpPeer::receive(int timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    // A timeout (0) and a poll error (-1) both end here with nullopt.
    if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
    std::vector<char> buffer(65536);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    // MSG_DONTWAIT keeps recvfrom from blocking if the datagram poll reported is gone by now.
    const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return Datagram{std::string(buffer.data(), static_cast<std::size_t>(n)), text, ntohs(from.sin_port)};
}

bool waitForQueuedDatagrams(int fd, int count, int timeoutMs)
{
    // With a peek offset each peek looks at the next datagram in the queue,
    // so the queue can be counted without taking anything from it.
    int offset = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) != 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int seen = 0;
    char buffer[65536];
    while (seen < count) {
        // The peek offset persists, so each successful peek moves past one more datagram. A failed
        // peek means nothing new yet, and the loop retries every 1 ms until the deadline.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) {
            ++seen;
            continue;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Setting the offset to -1 turns peeking by offset off again, so later reads on fd start from
    // the queue's head.
    offset = -1;
    ::setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset);
    return seen >= count;
}

}  // namespace orvane::test
