/*
 * The namespace is created once, on the first call, and every later call gets the same pointer.
 * freeUdpPort binds port 0, reads back the port the kernel chose, and closes the socket, so the
 * number is only known free at that moment.
 */
#include "UdpRadio.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace orvane::e2e {

const test::NetNamespace* sharedNamespace(std::string& whyNot)
{
    static std::string reason;
    // A function-local static is initialised once; reason keeps the first failure's text for later
    // callers.
    static const std::unique_ptr<test::NetNamespace> ns = test::NetNamespace::create(reason);
    whyNot = "cannot make a network namespace for the radio: " + reason;
    return ns.get();
}

int freeUdpPort()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // 0 stands for "no port found" whenever the socket cannot be made or bound.
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

}  // namespace orvane::e2e
