#pragma once
// A plain UDP socket for the far side of link tests: bound to an IPv4
// address and port, sending to and receiving from anyone, every wait bounded.

#include <optional>
#include <string>

namespace orvane::test {

class UdpPeer {
public:
    struct Datagram {
        std::string bytes;
        std::string address;
        int port = 0;
    };

    // Binds to address:port (port 0: the system chooses); ok() tells whether it worked.
    explicit UdpPeer(const std::string& address, int port = 0);
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    [[nodiscard]] bool ok() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] int port() const { return port_; }
    // errno of the failed bind or send.
    [[nodiscard]] int error() const { return error_; }

    bool sendTo(const std::string& address, int port, const std::string& bytes);
    // The next datagram, waiting at most timeoutMs for it.
    [[nodiscard]] std::optional<Datagram> receive(int timeoutMs);

private:
    int fd_ = -1;
    int port_ = 0;
    int error_ = 0;
};

// Waits at most timeoutMs until at least `count` datagrams are queued on the
// UDP socket fd, without taking any of them.
[[nodiscard]] bool waitForQueuedDatagrams(int fd, int count, int timeoutMs);

}  // namespace orvane::test
