/*
 * Runs a UDP middle man inside a network namespace. start creates three sockets on a thread that
 * has joined the namespace, so they stay in it. The run thread then polls two of them. It forwards
 * each datagram from the utility to radio-sim on loopback at radioPort_, passing it through
 * toRadioTamper_ if one is set. It returns each radio answer to the last utility address, passing
 * it through tamper_ if one is set. stop_ is the only state shared with the destructor, which sets
 * it, joins the thread and closes the sockets.
 */
#include "UdpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::e2e {

namespace {

// Port 0 lets the system pick the port. On failure the socket is closed, whyNot gets the errno
// text, and -1 is returned.
int boundSocket(const std::string& address, int port, std::string& whyNot)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        whyNot = "cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<UdpRelay> UdpRelay::start(const test::NetNamespace& ns, int port, int radioPort,
                                          Tamper tamper, std::string& whyNot, TamperToRadio toRadio)
{
    std::unique_ptr<UdpRelay> relay(new UdpRelay);
    UdpRelay* r = relay.get();
    // Sockets made on a thread inside the namespace stay in it, whichever
    // thread uses them later.
    const bool joined = ns.runInside([&] {
        r->facing_ = boundSocket(ns.insideAddress(), port, whyNot);
        if (r->facing_ >= 0) r->other_ = boundSocket(ns.insideAddress(), 0, whyNot);
        if (r->other_ >= 0) r->toRadio_ = boundSocket("127.0.0.1", 0, whyNot);
    });
    if (!joined) whyNot = "cannot join the namespace " + ns.name();
    // Returning nullptr destroys the relay. No thread is joinable yet, so the destructor just
    // closes whichever sockets were opened.
    if (!joined || r->toRadio_ < 0) return nullptr;
    r->radioPort_ = radioPort;
    r->tamper_ = std::move(tamper);
    r->toRadioTamper_ = std::move(toRadio);
    // The thread starts only after every field is set, so run never sees a half-built relay.
    r->thread_ = std::thread([r] { r->run(); });
    return relay;
}

UdpRelay::~UdpRelay()
{
    // run re-checks stop_ after each poll, which waits at most 20 ms. The sockets are closed only
    // after the join, so the thread never uses a closed descriptor.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : {facing_, other_, toRadio_})
        if (fd >= 0) ::close(fd);
}

void UdpRelay::run()
{
    // radio-sim's address: the namespace's loopback at radioPort_.
    sockaddr_in radio{};
    radio.sin_family = AF_INET;
    radio.sin_port = htons(static_cast<std::uint16_t>(radioPort_));
    radio.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in utility{};
    // utility holds the most recent sender on facing_. Radio answers that come before the utility
    // has sent anything are dropped, because there is nowhere to send them.
    bool utilityKnown = false;
    int answers = 0;
    int requests = 0;
    char buffer[65536];
    while (!stop_) {
        pollfd fds[2] = {{facing_, POLLIN, 0}, {toRadio_, POLLIN, 0}};
        // Timeouts and poll errors just go round again, so stop_ is still checked.
        if (::poll(fds, 2, 20) <= 0) continue;
        if ((fds[0].revents & POLLIN) != 0) {
            socklen_t length = sizeof utility;
            const ssize_t n =
                ::recvfrom(facing_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&utility), &length);
            if (n >= 0) {
                utilityKnown = true;
                const std::string request(buffer, static_cast<std::size_t>(n));
                // requests is incremented only when a tamper is set, so its numbers start at 1 and
                // count the utility's datagrams.
                const std::vector<std::string> out =
                    toRadioTamper_ ? toRadioTamper_(request, ++requests) : std::vector<std::string>{request};
                for (const std::string& d : out)
                    (void)::sendto(toRadio_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&radio),
                                   sizeof radio);
            }
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t n = ::recv(toRadio_, buffer, sizeof buffer, 0);
            // A failed receive, or an answer that comes before any utility address is known, is
            // discarded.
            if (n < 0 || !utilityKnown) continue;
            const std::string answer(buffer, static_cast<std::size_t>(n));
            const std::vector<Datagram> out =
                tamper_ ? tamper_(answer, ++answers) : std::vector<Datagram>{{answer}};
            for (const Datagram& d : out)
                (void)::sendto(d.fromOtherPort ? other_ : facing_, d.bytes.data(), d.bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&utility), sizeof utility);
        }
    }
}

}  // namespace orvane::e2e
