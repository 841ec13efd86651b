// Datagrams into the Ethernet receive path over loopback: the link's socket
// on a port the system chooses, the radio's socket on another, and a third
// socket playing a stranger on the same host. Each datagram the link reads
// goes, as in the program, through RadioLink::onDatagram to the reply parser
// of a run that waits for the version reply.
//
// What must hold: every non-empty datagram from the radio that fits
// (MaxReplyBytes) is delivered once, in order, whole, with a zero byte
// behind it; an empty one delivers nothing; a longer one is a receive error
// (EMSGSIZE) and delivers nothing; nothing from the stranger is delivered.
// The input is a sequence of datagrams: a flag byte (bit 0: from the
// stranger), two length bytes, then the bytes.

#include "FuzzSupport.h"
#include "links/RadioLink.h"
#include "support/EngineHarness.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::fuzz;
using orvane::test::EngineHarness;

namespace {

constexpr int LongestDatagram = MaxReplyBytes + 200;

int loopbackSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0, std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    socklen_t length = sizeof address;
    FUZZ_CHECK(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname");
    port = ntohs(address.sin_port);
    // Room for every datagram of one input without waiting for the reader.
    const int bytes = 4 << 20;
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    return fd;
}

struct Event {
    bool error;
    int errorNumber;
    std::string bytes;
};

struct Sockets {
    PollEventLoop loop{PollEventLoop::TimeBase::Real};
    std::vector<Event> events;
    std::function<void(const std::uint8_t*, int)> forward;
    EthernetLink link{loop,
                      [this](const std::uint8_t* bytes, int count) {
                          FUZZ_CHECK(count > 0, "an empty delivery");
                          FUZZ_CHECK(bytes[count] == 0, "no zero byte behind the delivery");
                          events.push_back({false, 0,
                                            std::string(reinterpret_cast<const char*>(bytes),
                                                        static_cast<std::size_t>(count))});
                          if (forward) forward(bytes, count);
                      },
                      [this](int errorNumber) {
                          events.push_back({true, errorNumber, {}});
                      }};
    int radio = -1;
    int stranger = -1;

    Sockets()
    {
        int radioPort = 0;
        int strangerPort = 0;
        radio = loopbackSocket(radioPort);
        stranger = loopbackSocket(strangerPort);
        FUZZ_CHECK(link.create(0), "the link's socket: " + std::to_string(link.lastError()));
        FUZZ_CHECK(link.connect("127.0.0.1", radioPort), "connect: " + std::to_string(link.lastError()));
    }
    ~Sockets()
    {
        ::close(radio);
        ::close(stranger);
    }

    void sendFrom(int fd, const std::string& bytes) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(link.localPort()));
        const ssize_t n =
            ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        FUZZ_CHECK(n == static_cast<ssize_t>(bytes.size()), std::string("sendto: ") + std::strerror(errno));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Sockets sockets;
    sockets.events.clear();

    // A run waiting for the radio's version reply receives what the link delivers.
    EngineHarness h;
    RadioLink radioLink(h.loop, h.settings, h.view);
    radioLink.attach(h.parser, h.engine.commsLog());
    h.chooseFile("740-fuzz.ruf", ":0400000001020304F2\r\n:00000001FF\r\n");
    h.engine.runUpdate();
    sockets.forward = [&](const std::uint8_t* bytes, int count) { radioLink.onDatagram(bytes, count); };

    ByteReader in(data, size);
    std::vector<Event> expected;
    while (!in.empty()) {
        const std::uint8_t flags = in.take();
        const std::size_t length =
            (in.take() | (static_cast<std::size_t>(in.take()) << 8)) % (LongestDatagram + 1);
        const std::string bytes = in.bytes(length);
        const bool fromStranger = (flags & 1) != 0;
        sockets.sendFrom(fromStranger ? sockets.stranger : sockets.radio, bytes);
        // The link reads as the datagrams come, as the program does; sent all
        // at once, hundreds of them would overflow its receive buffer.
        sockets.loop.processEvents(0);
        if (fromStranger || bytes.empty()) continue;
        if (bytes.size() > static_cast<std::size_t>(MaxReplyBytes))
            expected.push_back({true, EMSGSIZE, {}});
        else
            expected.push_back({false, 0, bytes});
    }

    // Loopback delivers at once; the bound only keeps a lost datagram from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sockets.events.size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        sockets.loop.processEvents(10);
    sockets.loop.processEvents(0);  // anything more (a stranger's datagram) would show now
    sockets.forward = nullptr;

    if (std::getenv("ORVANE_FUZZ_VERBOSE") != nullptr) {
        for (const Event& e : expected)
            std::fprintf(stderr, "expected %d %d %s\n", e.error, e.errorNumber, printable(e.bytes).c_str());
        for (const Event& e : sockets.events)
            std::fprintf(stderr, "got %d %d %s\n", e.error, e.errorNumber, printable(e.bytes).c_str());
    }
    FUZZ_CHECK(sockets.events.size() == expected.size(), std::to_string(expected.size()) +
                                                             " datagrams expected, " +
                                                             std::to_string(sockets.events.size()) + " came");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Event& got = sockets.events[i];
        const Event& want = expected[i];
        FUZZ_CHECK(got.error == want.error && got.errorNumber == want.errorNumber && got.bytes == want.bytes,
                   "datagram " + std::to_string(i) + ": got " +
                       (got.error ? "error " + std::to_string(got.errorNumber) : printable(got.bytes)) +
                       ", expected " +
                       (want.error ? "error " + std::to_string(want.errorNumber) : printable(want.bytes)));
    }

    h.engine.closeCommsLog();
    checkTrace(h.comms(), h.link.sent);
    return 0;
}
