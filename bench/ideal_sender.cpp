// ideal-sender: the least a host can do for one update, as the yardstick for
// orvane-flash-cli. It sends the packets the utility sends for an update file
// (the version query, the start command, the erase of the '#E' line, then
// every record) over the same kind of link, and waits for each answer before
// the next packet, as the stop-and-wait protocol requires. No trace, no log, no timers, no threads.
//
//   ideal-sender [--quiet-waits] --port PTY FILE
//   ideal-sender [--quiet-waits] --udp ADDRESS --udp-port N --passcode N FILE
//
// --quiet-waits holds a packet as the utility's quiet wait does: after the
// erase, and where the packet's answer would read like the one before's (the
// same echo), the packet goes once twice the last answer's time, at least
// 20 ms, has passed. The utility's figure against this one is its cost per
// record without the waits the protocol asks of every sender.
//
// Prints "records N" (the record packets answered) on stdout. Exits 1 when an
// answer does not come within five seconds or the link fails.

#include "flashrun/FlashRun.h"
#include "flashrun/RecordDecoding.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace {

constexpr int AnswerWaitMs = 5000;
constexpr long QuietWaitMinUs = 20000;

long microsecondsNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000L + now.tv_nsec / 1000;
}

void sleepMicroseconds(long us)
{
    timespec wait{us / 1000000L, (us % 1000000L) * 1000L};
    while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {}
}

struct Link {
    int fd = -1;
    bool udp = false;
    std::uint16_t passcode = 0;
    sockaddr_in radio{};
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "ideal-sender: %s: %s\n", what, errno != 0 ? std::strerror(errno) : "no answer");
    std::exit(1);
}

void send(const Link& link, const std::uint8_t* bytes, std::size_t count)
{
    if (link.udp) {
        std::uint8_t datagram[2 + orvane::PacketCapacity];
        datagram[0] = static_cast<std::uint8_t>(link.passcode >> 8);
        datagram[1] = static_cast<std::uint8_t>(link.passcode & 0xFF);
        std::memcpy(datagram + 2, bytes, count);
        if (::sendto(link.fd, datagram, count + 2, 0, reinterpret_cast<const sockaddr*>(&link.radio),
                     sizeof link.radio) != static_cast<ssize_t>(count + 2))
            fail("sendto");
        return;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(link.fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("write");
        done += static_cast<std::size_t>(n);
    }
}

// Waits for one answer: one datagram, or bytes up to a CR on the terminal.
// Returns the answer's text (the last one read) for the few checks below.
// One blocking read per answer: the time-out is the descriptor's own (VTIME
// on the terminal, SO_RCVTIMEO on the socket), so no poll() is needed.
std::string_view awaitAnswer(const Link& link)
{
    static char buffer[512];
    std::size_t have = 0;
    for (;;) {
        errno = 0;
        const ssize_t n = ::read(link.fd, buffer + have, sizeof buffer - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(n == 0 || errno == EAGAIN ? "waiting for an answer" : "read");
        if (link.udp) return std::string_view(buffer, static_cast<std::size_t>(n));
        const std::size_t before = have;
        have += static_cast<std::size_t>(n);
        if (std::memchr(buffer + before, '\r', have - before) != nullptr)
            return std::string_view(buffer, have);
        if (have == sizeof buffer) have = 0;  // noise without a CR: keep looking
    }
}

Link openPty(const char* path)
{
    Link link;
    link.fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (link.fd < 0) fail(path);
    termios t{};
    if (::tcgetattr(link.fd, &t) != 0) fail("tcgetattr");
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B57600);
    // A read returns as soon as a byte is there, or with nothing after the wait.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = AnswerWaitMs / 100;
    if (::tcsetattr(link.fd, TCSANOW, &t) != 0) fail("tcsetattr");
    return link;
}

// Bound on every local address at the radio's port number, as the utility's
// Ethernet link is.
Link openUdp(const char* address, int port, int passcode)
{
    Link link;
    link.udp = true;
    link.passcode = static_cast<std::uint16_t>(passcode);
    link.fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (link.fd < 0) fail("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(link.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) fail("bind");
    const timeval wait{AnswerWaitMs / 1000, 0};
    if (::setsockopt(link.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) fail("SO_RCVTIMEO");
    link.radio.sin_family = AF_INET;
    link.radio.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address, &link.radio.sin_addr) != 1) fail("address");
    return link;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: ideal-sender [--quiet-waits] --port PTY FILE\n"
                 "       ideal-sender [--quiet-waits] --udp ADDRESS --udp-port N --passcode N FILE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* port = nullptr;
    const char* udp = nullptr;
    int udpPort = 0;
    int passcode = 0;
    const char* file = nullptr;
    bool quietWaits = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--quiet-waits")
            quietWaits = true;
        else if (arg == "--port" && i + 1 < argc)
            port = argv[++i];
        else if (arg == "--udp" && i + 1 < argc)
            udp = argv[++i];
        else if (arg == "--udp-port" && i + 1 < argc)
            udpPort = std::atoi(argv[++i]);
        else if (arg == "--passcode" && i + 1 < argc)
            passcode = std::atoi(argv[++i]);
        else if (file == nullptr && !arg.starts_with("--"))
            file = argv[i];
        else
            return usage();
    }
    if (file == nullptr || (port == nullptr) == (udp == nullptr)) return usage();

    std::FILE* in = std::fopen(file, "rb");
    if (in == nullptr) fail(file);
    const Link link = port != nullptr ? openPty(port) : openUdp(udp, udpPort, passcode);

    const std::uint8_t versionQuery[] = {'?', 'V', '\r'};
    send(link, versionQuery, sizeof versionQuery);
    if (awaitAnswer(link).find("VER") == std::string_view::npos) fail("no version reply");
    const std::uint8_t start[] = {'Z', 'Z', '\r'};
    send(link, start, sizeof start);
    if (awaitAnswer(link).find("READY") == std::string_view::npos) fail("start command not accepted");

    long records = 0;
    // The answer the last packet was given ('E', 'A' or a record's checksum
    // echo), how long it took, and whether the next packet waits regardless.
    int lastAnswer = -1;
    long lastAnswerUs = 0;
    bool afterErase = false;
    const auto holdIfAlike = [&](int answer) {
        if (quietWaits && (afterErase || answer == lastAnswer))
            sleepMicroseconds(std::max(QuietWaitMinUs, 2 * lastAnswerUs));
        afterErase = false;
        lastAnswer = answer;
    };
    const auto sendAndTime = [&](const std::uint8_t* bytes, std::size_t count) {
        const long sentAt = microsecondsNow();
        send(link, bytes, count);
        const std::string_view answer = awaitAnswer(link);
        lastAnswerUs = microsecondsNow() - sentAt;
        return answer;
    };
    int extAddress = orvane::ExtAddressStart;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    while ((length = ::getline(&line, &capacity, in)) > 0) {
        const std::string_view text(line, static_cast<std::size_t>(length));
        if (text.starts_with("#E")) {
            // The erase the utility sends in a program run; not a record.
            const orvane::DirectivePacket erase = orvane::buildErasePacket(text, 0);
            if (erase.malformed != nullptr) continue;
            holdIfAlike('E');
            (void)sendAndTime(erase.bytes.data(), static_cast<std::size_t>(erase.length));
            afterErase = true;
            continue;
        }
        if (line[0] != ':') continue;
        orvane::DecodedRecord d = orvane::decodeIntelRecord(text, orvane::modeByte(orvane::RunMode::Program));
        if (d.malformed != nullptr || d.emptyRecord) continue;
        if (d.recordType == 0x02) {
            if (d.extAddress == extAddress) continue;
            extAddress = d.extAddress;
            d.packet[0] = 'A';
        } else if (d.recordType != 0x00) {
            continue;
        }
        // A record is echoed as its checksum, the byte before the CR.
        holdIfAlike(d.packet[0] == 'A' ? 'A'
                                       : 0x100 + d.packet[static_cast<std::size_t>(d.packetLength) - 2]);
        const std::string_view answer =
            sendAndTime(d.packet.data(), static_cast<std::size_t>(d.packetLength));
        if (answer.empty() || (answer[0] != ':' && answer[0] != 'A')) fail("unexpected answer");
        ++records;
    }
    std::free(line);
    std::fclose(in);
    std::printf("records %ld\n", records);
    return 0;
}
