// radio-sim: a simulated radio on a pseudo-terminal or UDP, for trying the
// utility without hardware. The radio logic lives in RadioSim; this file only
// moves bytes and keeps time.

#include "CommandLine.h"
#include "RadioSim.h"
#include "files/SafeFile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

using namespace orvane::radiosim;

namespace {

int wakeWrite = -1;

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeWrite, &byte, 1);
}

// Microseconds since radio-sim started, so the log's time stamps read as elapsed time.
std::int64_t nowUs()
{
    using namespace std::chrono;
    static const auto start = steady_clock::now();
    return duration_cast<microseconds>(steady_clock::now() - start).count();
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    [[nodiscard]] int get() const { return fd_; }
    // Used where nobody can be told (a move, the destructor); close() says it.
    void reset() { (void)close(); }
    // 0, or -1 with errno set; a file's last write error can show up only here.
    int close()
    {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;  // never retried: the descriptor is gone either way
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

ssize_t retryRead(int fd, void* buffer, std::size_t size)
{
    ssize_t n;
    do n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Nobody reads the terminal (the utility is between runs): the bytes are lost on the wire.
            std::fprintf(stderr, "radio-sim: %zu byte(s) not delivered: %s\n", bytes.size() - done,
                         n < 0 ? std::strerror(errno) : "short write");
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int pollTimeoutMs(const RadioSim& sim)
{
    const auto next = sim.nextDeadlineUs();
    if (!next) return -1;
    const std::int64_t waitUs = *next - nowUs();
    if (waitUs <= 0) return 0;
    return static_cast<int>(std::min<std::int64_t>((waitUs + 999) / 1000, 60'000));
}

// The utility marks the terminal exclusive while it has it open and clears
// the mark when it closes. A utility that dies leaves the mark behind, and
// since radio-sim keeps the terminal open the mark would lock out the next
// run. The utility also holds an advisory lock while the port is open, which
// the system drops when the process dies: an exclusive mark without that lock
// is stale.
void clearStaleExclusiveMark(int slave, bool log)
{
    int exclusive = 0;
    if (::ioctl(slave, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
    if (::flock(slave, LOCK_EX | LOCK_NB) != 0) return;  // still held: the utility is there
    ::ioctl(slave, TIOCNXCL);
    ::flock(slave, LOCK_UN);
    if (log) std::fprintf(stderr, "cleared the exclusive mark a closed program left on the terminal\n");
}

constexpr std::int64_t StaleMarkCheckUs = 1'000'000;

int servePty(RadioSim& sim, int wakeRead, bool log)
{
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.get() < 0 || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
        std::fprintf(stderr, "radio-sim: cannot make a pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const char* slavePath = ::ptsname(master.get());
    // Holding the slave open keeps the master readable while the utility
    // closes and reopens its end between runs.
    Fd slave(slavePath ? ::open(slavePath, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1);
    if (slave.get() < 0) {
        std::fprintf(stderr, "radio-sim: cannot open %s: %s\n", slavePath ? slavePath : "the pty slave",
                     std::strerror(errno));
        return 1;
    }
    termios tio{};
    if (::tcgetattr(slave.get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetspeed(&tio, B57600);
        ::tcsetattr(slave.get(), TCSANOW, &tio);
    }
    ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
    std::printf("PTY %s\n", slavePath);
    std::fflush(stdout);

    std::uint8_t buffer[4096];
    std::int64_t nextMarkCheckUs = nowUs() + StaleMarkCheckUs;
    for (;;) {
        pollfd fds[2] = {{master.get(), POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int timeoutMs = pollTimeoutMs(sim);
        const int markWaitMs =
            static_cast<int>(std::max<std::int64_t>(0, (nextMarkCheckUs - nowUs()) / 1000));
        const int ready = ::poll(fds, 2, timeoutMs < 0 ? markWaitMs : std::min(timeoutMs, markWaitMs));
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents) break;  // SIGINT or SIGTERM
        if (fds[0].revents & POLLIN) {
            const ssize_t n = retryRead(master.get(), buffer, sizeof buffer);
            if (n > 0) sim.feed(buffer, static_cast<std::size_t>(n), nowUs());
        }
        const std::int64_t now = nowUs();
        sim.advance(now);
        const auto out = sim.takeStreamBytes(now);
        if (!out.empty()) writeAll(master.get(), out);
        if (sim.hangupRequested()) break;
        if (now >= nextMarkCheckUs) {
            clearStaleExclusiveMark(slave.get(), log);
            nextMarkCheckUs = now + StaleMarkCheckUs;
        }
    }
    return 0;
}

int serveUdp(RadioSim& sim, const Options& options, int wakeRead)
{
    Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        std::fprintf(stderr, "radio-sim: socket: %s\n", std::strerror(errno));
        return 1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(*options.udpPort));
    if (::inet_pton(AF_INET, options.bindAddress.c_str(), &local.sin_addr) != 1) {
        std::fprintf(stderr, "radio-sim: --bind %s is not an IPv4 address\n", options.bindAddress.c_str());
        return 1;
    }
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "radio-sim: bind %s:%d: %s\n", options.bindAddress.c_str(), *options.udpPort,
                     std::strerror(errno));
        return 1;
    }
    socklen_t localLength = sizeof local;
    ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&local), &localLength);
    char addressText[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &local.sin_addr, addressText, sizeof addressText);
    std::printf("UDP %s:%u\n", addressText, ntohs(local.sin_port));
    std::fflush(stdout);

    const auto passcode = static_cast<std::uint16_t>(*options.passcode);
    sockaddr_in peer{};
    bool havePeer = false;
    std::uint8_t buffer[65536];
    for (;;) {
        pollfd fds[2] = {{sock.get(), POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeoutMs(sim));
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = ::recvfrom(sock.get(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n >= 0) {
                const auto payload = payloadAfterPasscode(buffer, static_cast<std::size_t>(n), passcode);
                if (!payload) {
                    if (options.log)
                        std::fprintf(stderr, "dropped a datagram of %zd bytes: wrong passcode\n", n);
                } else {
                    peer = from;
                    havePeer = true;
                    sim.feedDatagram(payload->data(), payload->size(), nowUs());
                }
            }
        }
        const std::int64_t now = nowUs();
        for (const auto& datagram : sim.takeDatagrams(now)) {
            if (!havePeer) continue;
            ::sendto(sock.get(), datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        }
        if (sim.hangupRequested()) break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parseCommandLine(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "radio-sim: %s\n\n%s", error.c_str(), usageText());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText(), stdout);
        return 0;
    }

    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "radio-sim: cannot make the signal pipe: %s\n", std::strerror(errno));
        return 1;
    }
    wakeWrite = wake[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    (void)nowUs();  // starts the clock
    RadioSim sim(options.sim);
    if (options.log) sim.setLog([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    if (!options.flashIn.empty() && !sim.flash().loadFile(options.flashIn, options.flashBase, error)) {
        std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
        return 1;
    }
    // The output is opened before serving, so a path that cannot take the
    // image is refused at once rather than after a whole session. It is
    // emptied only when the image is written.
    Fd flashOut;
    if (!options.flashOut.empty()) {
        orvane::files::FileFault fault;
        flashOut = Fd(orvane::files::openRegularForWriting(options.flashOut, fault));
        if (flashOut.get() < 0) {
            std::fprintf(stderr, "radio-sim: cannot write %s: %s\n", options.flashOut.c_str(),
                         fault.words().c_str());
            return 1;
        }
    }

    int result = options.udpPort ? serveUdp(sim, options, wake[0]) : servePty(sim, wake[0], options.log);

    if (flashOut.get() >= 0) {
        bool saved = sim.flash().saveTo(flashOut.get(), options.flashOut, options.flashBase, error);
        if (saved && flashOut.close() != 0) {
            error = "cannot write " + options.flashOut + ": " + std::strerror(errno);
            saved = false;
        }
        if (!saved) {
            std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
            result = 1;
        }
    }
    if (options.stats) std::fputs(formatStats(sim.stats()).c_str(), stderr);
    return result;
}
